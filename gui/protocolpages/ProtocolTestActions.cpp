// The congestion-control page's scripted actions of the test driver.
#include "gui/protocolpages/ProtocolTestActions.h"

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStringList>

#include "gui/framework/QelGuiStrings.h"
#include "gui/protocolpages/TcpCCServersPage.h"
#include "gui/shell/ZTSheet.h"

namespace {

// Runs the event loop until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

CTcpCCServersPage* CCPage(CZTSheet* sheet) {
    auto* page = dynamic_cast<CTcpCCServersPage*>(sheet->FindPageByClass("CTcpCCServersPage"));
    if (page != nullptr) {
        sheet->SetActivePage(page, -1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return page;
}

// Opens every branch of the grid, so that every row can be read.
void ExpandAll(CTcpCCServersPage* page) {
    for (int pass = 0; pass < 8; ++pass) {
        bool opened = false;
        for (int r = 0; r < page->Data().GetRowCount(); ++r)
            if (CQelMLLDataInterface::HTreeItem* item = page->Data().GetItem(r);
                item != nullptr && !item->expanded) {
                item->expanded = 1;
                opened = true;
            }
        if (!opened)
            return;
        page->Data().RecalcRows(true);
    }
}

// The server row of that name; -1 when none.
int ServerRow(CTcpCCServersPage* page, const QString& name) {
    ExpandAll(page);
    for (int r = 0; r < page->Data().GetRowCount(); ++r) {
        const CTcpCCServersPage::CData d = page->Data().Row(r);
        if (d.m_nKind == CTcpCCServersPage::eKindServer && QelStringToCString(d.m_Value) == name)
            return r;
    }
    return -1;
}

QString CCServer(CZTSheet* sheet, const QStringList& w) {
    CTcpCCServersPage* page = CCPage(sheet);
    if (page == nullptr || w.size() < 4)
        return "ccserver: no page or too few values";
    page->DoCommand(CTcpCCServersPage::eCmdAddServer, 0);
    page->Data().EndEdit(true);
    ExpandAll(page);
    // the new server is the last one: its address rows follow its row
    int server = -1;
    for (int r = 0; r < page->Data().GetRowCount(); ++r)
        if (page->Data().Row(r).m_nKind == CTcpCCServersPage::eKindServer)
            server = r;
    if (server < 0)
        return "ccserver: no server was added";
    const QString name = QelStringToCString(page->Data().Row(server).m_Value);
    const struct {
        const char* attribute;
        QString value;
    } rows[] = {{"ServerBridgedIpPort", w[1]},
                {"ServerBridged2Ip", QString()},
                {"ServerHostOnlyIp", w[2]},
                {"ServerHostOnlyIp2", QString()},
                {"HostOnlyServersPortRange", w[3]}};
    int set = 0;
    for (int r = server + 1; r < page->Data().GetRowCount(); ++r) {
        CTcpCCServersPage::CData d = page->Data().Row(r);
        if (d.m_nKind == CTcpCCServersPage::eKindServer)
            break;
        if (d.m_nKind != CTcpCCServersPage::eKindAddress)
            continue;
        for (const auto& row : rows)
            if (d.m_Attribute == row.attribute) {
                QLineEdit edit(row.value);
                d.CommitText(r, 1, &edit);
                page->Data().Put(r, d);
                ++set;
            }
    }
    page->SetModified(1); // as the row's editor does when it commits
    return QString("ccserver %1 %2 %3 %4 (%5 rows set)").arg(name, w[1], w[2], w[3]).arg(set);
}

// name=mark of every algorithm row under the server's row.
QString Algorithms(CTcpCCServersPage* page, int server) {
    QStringList out;
    for (int r = server + 1; r < page->Data().GetRowCount(); ++r) {
        CTcpCCServersPage::CData d = page->Data().Row(r);
        if (d.m_nKind == CTcpCCServersPage::eKindServer)
            break;
        if (d.m_nKind == CTcpCCServersPage::eKindAlgorithm)
            out << QelStringToCString(d.m_Label) + "=" + QelStringToCString(d.GetText(r, 2));
    }
    return out.join(',');
}

QString CCWait(CZTSheet* sheet, const QStringList& w) {
    CTcpCCServersPage* page = CCPage(sheet);
    if (page == nullptr || w.size() < 2)
        return "ccwait: no page or no server";
    const QString name = QStringList(w.mid(1)).join(' ');
    const bool enabled = WaitFor(
        [page, &name] {
            const int server = ServerRow(page, name);
            return server >= 0 && Algorithms(page, server).contains("=Enabled");
        },
        30000);
    const int server = ServerRow(page, name);
    if (server < 0)
        return "ccwait " + name + ": no such server";
    return QString("ccwait %1 %2%3").arg(name, Algorithms(page, server), enabled ? "" : " (none enabled)");
}

} // namespace

bool CProtocolTestActions::Run(CZTSheet* sheet, const QStringList& w, QString* report) {
    if (w[0] == "ccserver")
        *report = CCServer(sheet, w);
    else if (w[0] == "ccwait")
        *report = CCWait(sheet, w);
    else
        return false;
    return true;
}
