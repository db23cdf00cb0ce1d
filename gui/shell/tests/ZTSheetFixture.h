#pragma once
// The main sheet's test fixture: message boxes answered without a modal
// loop and recorded (with the answer the test sets), URLs recorded instead
// of opened, no tray, the shared data and the page factories emptied.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"

class CZTSheetTestEnv {
public:
    static inline std::vector<std::string> s_Urls;

    void SetUp() {
        GuiClearSharedData();
        GuiRemoveAllUsers();
        ZtClearSheetPages();
        {
            CGuiDataLock hold("ZTSheetFixture");
            GuiConfigText.Empty();
            GuiLinkCaption.Empty();
        }
        InstallRichEditMessageBox(CQelString(""));
        g_RichEditMessageBoxRunner = [this](CRichEditMessageBox& box) {
            m_Boxes.push_back(box.Control()->toPlainText().toStdString());
            m_Captions.push_back(box.windowTitle().toStdString());
            if (!m_Answers.empty()) {
                const int answer = m_Answers.front();
                m_Answers.erase(m_Answers.begin());
                return answer;
            }
            return m_nAnswer;
        };
        g_ZtTrayAvailable = [] { return false; };
        s_Urls.clear();
        g_UrlOpener = [](const QString& url) {
            s_Urls.push_back(url.toStdString());
            return true;
        };
    }
    void TearDown() {
        ZtClearSheetPages();
        g_ZtVpnAcceptKeyDialog = nullptr;
        g_ZtVpnLoginDialog = nullptr;
        GuiClearSharedData();
        GuiRemoveAllUsers();
        CGuiDataLock hold("ZTSheetFixture");
        GuiConfigText.Empty();
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& b : m_Boxes)
            n += b == text;
        return n;
    }
    static void Pump(int ms = 50) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<std::string> m_Boxes, m_Captions;
    int m_nAnswer = IDOK;
    std::vector<int> m_Answers; // the next boxes' answers, in order, before m_nAnswer
};

class ZTSheetFixture : public ::testing::Test, public CZTSheetTestEnv {
protected:
    void SetUp() override { CZTSheetTestEnv::SetUp(); }
    void TearDown() override { CZTSheetTestEnv::TearDown(); }
};
