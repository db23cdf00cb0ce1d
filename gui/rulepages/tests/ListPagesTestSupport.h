#pragma once
// What the list pages' tests share: documents from text, an element's
// attributes as one line, and the hooks of the modal steps answered from
// queues (menus, dialogs, message boxes), so no test waits in a modal loop.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/XmlTreeListData.h"

namespace zt_test {

inline std::string Str(const CQelString& s) {
    return std::string(s.CStr() == nullptr ? "" : s.CStr(), s.Length() > 0 ? s.Length() : 0);
}

inline CQelXmlDocument Parse(const char* text) {
    CQelXmlDocument doc;
    CQelString message;
    EXPECT_TRUE(doc.Parse(CQelString(text), &message)) << Str(message);
    return doc;
}

// "Name a=1 b=2": the element's name and attributes in their order.
inline std::string Attrs(const CQelXmlNode& e) {
    std::string out = Str(e.GetName());
    e.ForEachAttribute([&](const CQelString& n, const CQelString& v) { out += " " + Str(n) + "=" + Str(v); });
    return out;
}

// The element's children as Attrs lines joined by "|".
inline std::string Children(const CQelXmlNode& e) {
    std::string out;
    for (CQelXmlNode c = e.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
        out += (out.empty() ? "" : "|") + Attrs(c);
    return out;
}

inline CQelXmlNode Path(const CQelXmlDocument& doc, std::vector<const char*> names) {
    CQelXmlNode n = doc.GetRootElement();
    for (const char* name : names)
        n = n.FindChild(CQelString(name));
    return n;
}

// The row of an element shown in a tree page, -1 when it has none.
inline int RowOf(const CQelXmlNode& n) {
    auto* item = ZtNodeItem(n);
    return item != nullptr ? item->row : -1;
}

// The texts of a tree page's rows, in row order.
template <class D> std::vector<std::string> RowTexts(D& data) {
    std::vector<std::string> out;
    for (int r = 0; r < data.GetRowCount(); ++r)
        out.push_back(data.RowText(r).toStdString());
    return out;
}

// The answers of the modal steps, taken in order; a missing answer fails.
struct CModalScript {
    std::deque<std::function<int(QDialog*)>> dialogs;
    std::deque<int32_t> menus;
    std::vector<std::vector<CZtMenuItem>> menusShown;
    std::vector<std::string> messages;
    QelSystemMessageBox m_oldBox = nullptr;

    static CModalScript*& Current() {
        static CModalScript* current = nullptr;
        return current;
    }
    CModalScript() {
        Current() = this;
        g_ZtDialogHook = [](QDialog* d) {
            auto& q = Current()->dialogs;
            if (q.empty()) {
                ADD_FAILURE() << "an unexpected dialog";
                return 1;
            }
            auto f = q.front();
            q.pop_front();
            return f(d);
        };
        g_ZtPopupMenuHook = [](QWidget*, const std::vector<CZtMenuItem>& items) {
            Current()->menusShown.push_back(items);
            auto& q = Current()->menus;
            if (q.empty())
                return int32_t(0);
            const int32_t c = q.front();
            q.pop_front();
            return c;
        };
        g_MessageBoxHookQel = nullptr;
        g_MessageBoxHookWide = nullptr;
        g_MessageBoxHookAnsi = nullptr;
        m_oldBox = g_SystemMessageBox;
        g_SystemMessageBox = [](QWidget*, const QString& text, const QString&, uint32_t) {
            Current()->messages.push_back(text.toStdString());
            return int(IDOK);
        };
    }
    ~CModalScript() {
        EXPECT_TRUE(dialogs.empty()) << dialogs.size() << " dialog answers left";
        g_ZtDialogHook = nullptr;
        g_ZtPopupMenuHook = nullptr;
        g_SystemMessageBox = m_oldBox;
        Current() = nullptr;
    }
    // A dialog of type D: the action fills it, then OK (or Cancel with false).
    template <class D> void Expect(std::function<void(D&)> fill, bool ok = true) {
        dialogs.push_back([fill, ok](QDialog* d) {
            D* dialog = dynamic_cast<D*>(d);
            if (dialog == nullptr) {
                ADD_FAILURE() << "another dialog than expected";
                return 1;
            }
            fill(*dialog);
            if (!ok)
                return 1;
            dialog->OnOK();
            return dialog->result() == 0 ? 0 : 1;
        });
    }
};

// The document as written has none of the pages' side values and no raw
// control byte.
inline void ExpectCleanText(const CQelXmlDocument& doc) {
    const std::string text = Str(doc.Write());
    for (const char* side : {"Index", "HTREEITEM", "Remove"})
        EXPECT_EQ(text.find(side), std::string::npos) << side << " reached the text:\n" << text;
    for (char c : text)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r')
            << "raw control byte " << int(c);
}

} // namespace zt_test
