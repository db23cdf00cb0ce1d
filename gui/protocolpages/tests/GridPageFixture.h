#pragma once
// What the option-grid pages' tests share: text helpers, the pop-up menu
// answered with g_MenuAnswer (the items it was shown kept in g_MenuShown),
// and a fixture that shows one page on its own document inside a window,
// with every branch of its tree open.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QRect>
#include <QWidget>
#include <gtest/gtest.h>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/rulepages/ListPagesHooks.h"

namespace zt_grid_test {

inline std::string Str(const CQelString& s) {
    return std::string(s.View());
}

// The tree item's parent read by value: the item is packed.
inline CQelMLLDataInterface::HTreeItem* ParentOf(const CQelMLLDataInterface::HTreeItem* item) {
    return item != nullptr ? item->parent : nullptr;
}

// The element and its subtree on one line: Name a=1 b=2 [children].
inline std::string Tree(const CQelXmlNode& e) {
    std::string out = Str(e.GetName());
    e.ForEachAttribute([&](const CQelString& n, const CQelString& v) { out += " " + Str(n) + "=" + Str(v); });
    std::string children;
    for (CQelXmlNode c = e.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
        if (c.GetName().Length() > 0)
            children += (children.empty() ? "" : ", ") + Tree(c);
    return children.empty() ? out : out + " [" + children + "]";
}

inline int32_t g_MenuAnswer = 0;
inline std::vector<CZtMenuItem> g_MenuShown;
inline int32_t AnswerMenu(QWidget*, const std::vector<CZtMenuItem>& items) {
    g_MenuShown = items;
    return g_MenuAnswer;
}

// The page (made on the fixture's document) in a window of the given size.
template <class Page> class CGridPageFixture : public ::testing::Test {
protected:
    CGridPageFixture(int width, int height) : m_nWidth(width), m_nHeight(height) {}
    void Load(const char* text) {
        m_pPage.reset();
        CQelString message;
        ASSERT_TRUE(m_Doc.Parse(CQelString(text), &message)) << Str(message);
        g_ZtPopupMenuHook = AnswerMenu;
        m_Window.resize(m_nWidth, m_nHeight);
        m_pPage = std::make_unique<Page>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, m_nWidth, m_nHeight), &m_Window);
        m_Window.show();
        m_pPage->show();
        QCoreApplication::processEvents();
        ExpandAll();
    }
    void TearDown() override {
        m_pPage.reset();
        g_ZtPopupMenuHook = nullptr;
        g_MenuAnswer = 0;
        QApplication::processEvents();
    }
    void ExpandAll() {
        for (int r = 0; r < Data().GetRowCount(); ++r)
            if (auto* item = Data().GetItem(r))
                item->expanded = 1;
        Data().RecalcRows(true);
        m_pPage->List()->Tick();
    }
    auto& Data() { return m_pPage->Data(); }
    std::string Text(int row, int column) {
        auto d = Data().Row(row);
        return Str(d.GetText(row, column));
    }

    int m_nWidth, m_nHeight;
    QWidget m_Window;
    CQelXmlDocument m_Doc;
    std::unique_ptr<Page> m_pPage;
};

} // namespace zt_grid_test
