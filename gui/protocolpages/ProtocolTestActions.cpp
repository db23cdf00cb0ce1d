// The protocol pages' scripted actions of the test driver.
#include "gui/protocolpages/ProtocolTestActions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QStringList>

#include "gui/framework/QelGuiStrings.h"
#include "gui/protocolpages/FiltersDataPage.h"
#include "gui/protocolpages/HttpCacheManagementPage.h"
#include "gui/protocolpages/ShapersPage.h"
#include "gui/protocolpages/TcpCCServersPage.h"
#include "gui/shell/ZTSheet.h"

namespace {

template <class P> P* Show(CZTSheet* sheet, const char* className) {
    return dynamic_cast<P*>(ZtTestShowPage(sheet, className));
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
    auto* page = Show<CTcpCCServersPage>(sheet, "CTcpCCServersPage");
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
    auto* page = Show<CTcpCCServersPage>(sheet, "CTcpCCServersPage");
    if (page == nullptr || w.size() < 2)
        return "ccwait: no page or no server";
    const QString name = QStringList(w.mid(1)).join(' ');
    const bool enabled = ZtTestWaitFor(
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

// Types into the open cell editor and commits it, as Enter does.
bool TypeIntoEditor(QWidget* editor, const QString& text) {
    QLineEdit* line = nullptr;
    if (auto* eb = dynamic_cast<Ceb*>(editor))
        line = eb->Edit();
    else
        line = qobject_cast<QLineEdit*>(editor);
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo != nullptr && combo->isEditable()) {
        combo->setEditText(text);
        return true;
    }
    if (line == nullptr)
        return false;
    line->setText(text);
    return true;
}

QString Shaper(CZTSheet* sheet, const QStringList& w) {
    auto* page = Show<CShapersPage>(sheet, "CShapersPage");
    if (page == nullptr || w.size() < 4)
        return "shaper: no page or too few values";
    // a new top-level shaper, named in its editor
    page->DoCommand(CShapersPage::eCmdAddShaper, 0, 0);
    const int row = page->Data().EditRow();
    if (!page->Data().IsEditing() || !TypeIntoEditor(page->Data().Editor(), w[1]))
        return "shaper: no name editor";
    page->Data().EndEdit(false);
    // its receive limit, typed in the cell's editor
    if (!page->EditCell(row, 4) || !TypeIntoEditor(page->Data().Editor(), w[2]))
        return "shaper: no limit editor";
    page->Data().EndEdit(false);
    // the rule's default shaper, as the rule editor's choice writes it
    const QString ruleName = QStringList(w.mid(3)).join(' ');
    CQelXmlNode rules = sheet->m_Config.GetRootElement().FindChild(CQelString("Rules"));
    CQelXmlNode rule =
        rules.FindChildByAttribute(CQelString("Rule"), CQelString("Name"), CStringToQelString(ruleName));
    if (rule.IsNull())
        return "shaper: no rule " + ruleName;
    rule.SetAttribute(CQelString("DefaultShaper"), CStringToQelString(w[1]));
    page->SetModified(1);
    // what the page wrote
    CQelXmlNode lists = sheet->m_Config.GetRootElement().FindChild(CQelString("ShapersLists"));
    CQelXmlNode made =
        lists.FindChildByAttribute(CQelString("Shaper"), CQelString("Name"), CStringToQelString(w[1]));
    if (made.IsNull())
        return "shaper: the page wrote no shaper " + w[1];
    return QString("shaper %1 RMaxSpeed=%2 on %3")
        .arg(w[1], QelStringToCString(made.GetAttribute(CQelString("RMaxSpeed"))), ruleName);
}

// The row of the first record of that kind and value; -1 when none.
template <class D> int RowOf(D& data, int32_t kind, const QString& value) {
    for (int r = 0; r < data.GetRowCount(); ++r) {
        const auto d = data.Row(r);
        if (d.m_nKind == kind && (value.isNull() || QelStringToCString(d.m_Value) == value))
            return r;
    }
    return -1;
}

QString Cache(CZTSheet* sheet) {
    auto* page = Show<CHttpCacheManagementPage>(sheet, "CHttpCacheManagementPage");
    if (page == nullptr)
        return "cache: no page";
    auto& data = page->Data();
    page->DoCommand(CHttpCacheManagementPage::eCmdAddCache, 0);
    const int cacheRow = data.EditRow();
    data.EndEdit(false); // the proposed name
    if (cacheRow < 0)
        return "cache: no cache was added";
    const QString name = QelStringToCString(data.Row(cacheRow).m_Value);
    // the new cache's own list proposes the mask of every URL
    QString mask;
    for (int r = cacheRow + 1; r < data.GetRowCount() && mask.isNull(); ++r) {
        const auto d = data.Row(r);
        if (d.m_nKind == CHttpCacheManagementPage::eKindCache)
            break;
        if (d.m_nKind == CHttpCacheManagementPage::eKindMask)
            mask = QelStringToCString(d.m_Value);
    }
    if (mask.isNull())
        return "cache: no URL mask";
    page->SetModified(1);
    return QString("cache %1 mask %2").arg(name, mask);
}

QString CacheLink(CZTSheet* sheet, const QStringList& w) {
    if (w.size() < 3)
        return "cachelink: too few values";
    // leaving the cache page writes its caches into the document
    auto* page = Show<CFiltersDataPage>(sheet, "CFiltersDataPage");
    if (page == nullptr)
        return "cachelink: no page";
    auto& data = page->Data();
    const int entry = RowOf(data, CFiltersDataPage::eKindHttpEntry, w[1]);
    if (entry < 0)
        return "cachelink: no HTTP entry " + w[1];
    page->DoCommand(CFiltersDataPage::eCmdAddCache, entry);
    auto* combo = qobject_cast<QComboBox*>(data.Editor());
    if (combo == nullptr)
        return "cachelink: no cache chooser";
    combo->hidePopup();
    const int index = combo->findText(w[2]);
    if (index < 0)
        return "cachelink: the chooser does not offer " + w[2];
    combo->setCurrentIndex(index);
    data.EndEdit(false);
    page->SetModified(1);
    return QString("cachelink %1 %2").arg(w[1], w[2]);
}

// The cache's "Completed" statistics row as the page shows it.
QString Completed(CHttpCacheManagementPage* page, const QString& cache) {
    page->UpdateStatistics();
    auto& data = page->Data();
    const int cacheRow = RowOf(data, CHttpCacheManagementPage::eKindCache, cache);
    for (int r = cacheRow + 1; cacheRow >= 0 && r < data.GetRowCount(); ++r) {
        const auto d = data.Row(r);
        if (d.m_nKind == CHttpCacheManagementPage::eKindCache)
            break;
        if (d.m_nKind == CHttpCacheManagementPage::eKindStatCompleted)
            return QelStringToCString(d.m_Value);
    }
    return QString();
}

int CompletedCount(const QString& text) {
    bool ok = false;
    const int n = text.section(' ', 0, 0).toInt(&ok);
    return ok ? n : -1;
}

QString CacheStat(CZTSheet* sheet, const QStringList& w) {
    auto* page = Show<CHttpCacheManagementPage>(sheet, "CHttpCacheManagementPage");
    if (page == nullptr || w.size() < 2)
        return "cachestat: no page or no cache";
    const bool filled = ZtTestWaitFor([&] { return CompletedCount(Completed(page, w[1])) > 0; }, 30000);
    return QString("cachestat %1 %2%3").arg(w[1], Completed(page, w[1]), filled ? "" : " (empty)");
}

QString CacheCleanup(CZTSheet* sheet, const QStringList& w) {
    auto* page = Show<CHttpCacheManagementPage>(sheet, "CHttpCacheManagementPage");
    if (page == nullptr || w.size() < 2)
        return "cleanup: no page or no cache";
    const int cacheRow = RowOf(page->Data(), CHttpCacheManagementPage::eKindCache, w[1]);
    if (cacheRow < 0)
        return "cleanup: no cache " + w[1];
    page->DoCommand(CHttpCacheManagementPage::eCmdCleanup, cacheRow);
    const bool emptied = ZtTestWaitFor([&] { return CompletedCount(Completed(page, w[1])) == 0; }, 30000);
    return QString("cleanup %1 %2%3").arg(w[1], Completed(page, w[1]), emptied ? "" : " (not emptied)");
}

} // namespace

bool CProtocolTestActions::Run(CZTSheet* sheet, const QStringList& w, QString* report) {
    if (w[0] == "cache")
        *report = Cache(sheet);
    else if (w[0] == "cachelink")
        *report = CacheLink(sheet, w);
    else if (w[0] == "cachestat")
        *report = CacheStat(sheet, w);
    else if (w[0] == "cleanup")
        *report = CacheCleanup(sheet, w);
    else if (w[0] == "shaper")
        *report = Shaper(sheet, w);
    else if (w[0] == "ccserver")
        *report = CCServer(sheet, w);
    else if (w[0] == "ccwait")
        *report = CCWait(sheet, w);
    else
        return false;
    return true;
}
