#include "gui/userpages/UserPagesTestAction.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/XmlTreeListData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ZTSheet.h"
#include "gui/userpages/TimeTablePage.h"
#include "gui/userpages/TimeTableRecEditDlg.h"
#include "gui/userpages/UserInfoDlg.h"
#include "gui/userpages/UsersPage.h"

namespace {

// The dialog step of the running action: fills the dialog and answers 0 (OK) or 1.
std::function<int(QDialog*)> g_DialogStep;
int32_t g_MenuAnswer = 0;

template <class P> P* ShownPage(CZTSheet* sheet, const char* className) {
    PSOD_Page* page = sheet->FindPageByClass(className);
    if (page == nullptr)
        return nullptr;
    sheet->SetActivePage(page, -1);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return dynamic_cast<P*>(page);
}

int RowOfLogin(CUsersPage& page, const QString& login) {
    for (int r = 0; r < page.Data().GetRowCount(); ++r)
        if (QelStringToCString(page.Data().GetRowNode(r).GetAttribute(CQelString("Login"))) == login)
            return r;
    return -1;
}

// Runs the page's command with the step answering its dialog, and the menu
// (for the editor's address list) answering with the command given.
void WithSteps(const std::function<int(QDialog*)>& step, int32_t menu, const std::function<void()>& run) {
    g_DialogStep = step;
    g_MenuAnswer = menu;
    g_ZtDialogHook = [](QDialog* d) { return g_DialogStep ? g_DialogStep(d) : 1; };
    g_ZtPopupMenuHook = [](QWidget*, const std::vector<CZtMenuItem>&) { return g_MenuAnswer; };
    run();
    g_ZtDialogHook = nullptr;
    g_ZtPopupMenuHook = nullptr;
    g_DialogStep = nullptr;
}

} // namespace

bool CZtUserPagesTestAction::Run(CZTSheet* sheet, const QStringList& words, QString* report) {
    static const QStringList kVerbs = {"adduser",  "addbalance", "logout", "batch",
                                       "waitcell", "record",     "rows"};
    if (!kVerbs.contains(words.value(0)))
        return false;
    *report = RunLine(sheet, words.join(' '));
    return true;
}

QString CZtUserPagesTestAction::RunLine(CZTSheet* sheet, const QString& line) {
    const QStringList w = line.split(' ', Qt::SkipEmptyParts);
    const QString verb = w.value(0);
    auto* users = ShownPage<CUsersPage>(sheet, "CUsersPage");
    if (users == nullptr)
        return "no users page";
    if (verb == "adduser" && w.size() >= 3) {
        WithSteps(
            [&w](QDialog* d) {
                auto* e = dynamic_cast<CUserInfoDlg*>(d);
                if (e == nullptr)
                    return 1;
                e->m_pLogin->setText(w[1]);
                e->m_pPassword->setText(w[2]);
                if (w.size() >= 4) {
                    e->m_pBatchBox->setChecked(true);
                    e->m_pBatch->setText(w[3]);
                }
                e->OnOK();
                return e->result();
            },
            0, [users] { users->DoCommand(CUsersPage::eCmdAdd, -1); });
        return RowOfLogin(*users, w[1]) >= 0 ? "added " + w[1] : "not added " + w[1];
    }
    if ((verb == "addbalance" || verb == "logout") && w.size() >= 3) {
        const int row = RowOfLogin(*users, w[1]);
        if (row < 0)
            return "no user " + w[1];
        QString done = "not done";
        WithSteps(
            [&](QDialog* d) {
                auto* e = dynamic_cast<CUserInfoDlg*>(d);
                if (e == nullptr)
                    return 1;
                if (verb == "addbalance") {
                    e->m_pAddAmount->setText(w[2]);
                    e->OnBnClickedButton1();
                    done = "sent AddBalance " + w[2] + " for " + w[1];
                    return 1;
                }
                e->FillList();
                for (int r = 0; r < e->IpData().GetRowCount(); ++r)
                    if (e->IpData().CellText(r, 0) == w[2]) {
                        e->OnNMRclickList(r);
                        done = "sent LogoutByIp " + w[2];
                    }
                return 1;
            },
            CUserInfoDlg::eCmdLogout, [&] { users->DoCommand(CUsersPage::eCmdEdit, row); });
        return done;
    }
    if (verb == "batch") {
        const QelRichEditMessageBoxRunner before = g_RichEditMessageBoxRunner;
        const QelSystemMessageBox system = g_SystemMessageBox;
        g_RichEditMessageBoxRunner = [](CRichEditMessageBox&) { return int(IDYES); };
        g_SystemMessageBox = [](QWidget*, const QString&, const QString&, uint32_t) { return int(IDYES); };
        users->DoCommand(CUsersPage::eCmdBatch, -1);
        g_RichEditMessageBoxRunner = before;
        g_SystemMessageBox = system;
        return "asked for the batch, answered Yes";
    }
    if (verb == "waitcell" && w.size() >= 3) {
        const int column = w[2].toInt();
        const QString want = w.mid(3).join(' ');
        QString shown;
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + 30000;
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const int row = RowOfLogin(*users, w[1]);
            shown = row >= 0 ? users->Data().CellText(row, column) : QStringLiteral("(no row)");
            if (shown == want || QDateTime::currentMSecsSinceEpoch() > until)
                loop.quit();
        });
        tick.start(100);
        loop.exec();
        return (shown == want ? "shown " : "timeout ") + w[1] + " " + w[2] + " [" + shown + "]";
    }
    if (verb == "rows") {
        QStringList rows;
        for (int r = 0; r < users->Data().GetRowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 8; ++c)
                cells << users->Data().CellText(r, c);
            rows << cells.join('|');
        }
        return rows.join('\n');
    }
    if (verb == "record" && w.size() >= 8) {
        auto* tables = ShownPage<CTimeTablePage>(sheet, "CTimeTablePage");
        if (tables == nullptr)
            return "no time-table page";
        CTimeTableData& data = tables->Data();
        int list = -1, record = -1;
        for (int r = 0; r < data.GetRowCount() && record < 0; ++r) {
            const CQelXmlNode n = data.GetRowNode(r);
            if (ZtRowKind(n) == eTtRowList) {
                if (list >= 0)
                    break; // the next list: the named one has no record
                if (QelStringToCString(n.GetAttribute(CQelString("Name"))) == w[1])
                    list = r;
            } else if (list >= 0 && ZtRowKind(n) == eTtRowRecord) {
                record = r;
            }
        }
        if (list < 0)
            return "no list " + w[1];
        WithSteps(
            [&w](QDialog* d) {
                auto* e = dynamic_cast<CTimeTableRecEditDlg*>(d);
                if (e == nullptr)
                    return 1;
                for (int i = 0; i < 6; ++i)
                    e->Field(i)->setText(w[2 + i]);
                e->OnOK();
                return e->result();
            },
            0,
            [&] {
                tables->DoCommand(record >= 0 ? CTimeTablePage::eCmdEditRecord : CTimeTablePage::eCmdAddItem,
                                  record >= 0 ? record : list);
            });
        return "record of " + w[1] + ": " + w.mid(2).join(' ');
    }
    return "unknown action: " + line;
}
