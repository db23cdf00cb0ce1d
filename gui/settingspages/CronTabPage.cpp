#include "gui/settingspages/CronTabPage.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCursor>
#include <QPainter>
#include <QResizeEvent>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/settingspages/CronTabInfoDlg.h"
#include "gui/settingspages/SettingsPagesHooks.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/ZTSheet.h"
#include "service/config/TrString.h"
#include "service/cron/CronTab.h"

namespace {

const char* const kModule = "crontabpage";

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

const char* const kAttributes[5] = {"Minute", "Hour", "DayOfMonth", "Month", "DayOfWeek"};

bool ReadInt(const CQelString& text, int32_t* out) {
    return text.Length() != 0 && std::sscanf(text.CStr(), "%d", out) == 1;
}

// The catch-up pass's work record: an item and the time of its missed run.
struct STmp {
    CQelXmlNode m_Item;
    int64_t m_nTime = 0;
};

} // namespace

CCronTabListData::CCronTabListData() {
    SetSize(6, 0);
    const char* titles[6] = {"Minute", "Hour", "Day of month", "Month", "Day of week", "Task"};
    for (int c = 0; c < 6; ++c)
        SetColumn(c, CStringToQelString(TrQ(titles[c])), c == 5 ? 200 : 100);
}

CCronTabListData::~CCronTabListData() {
    RemoveAllRows();
}

QString CCronTabListData::CellText(const CQelXmlNode& item, int column) {
    if (column >= 0 && column < 5)
        return QelStringToCString(item.GetAttribute(kAttributes[column]));
    if (column != 5)
        return QString();
    const CQelString task = item.GetAttribute("Task");
    if (task == "BatchSetBalances")
        return TrQ("Batch set user balances");
    if (task == "CheckForUpdates")
        return TrQ("Check for updates");
    if (task == "InsertBalancesIntoConfigFile")
        return TrQ("Insert user balances into disk config file");
    return QString();
}

void CCronTabListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const CQelXmlNode item = GetItemNode(row);
    if (!selected && item.GetAttribute("Disable") == "true")
        dc.fillRect(cell, QColor(0xC8, 0xC8, 0xC8));
    cell.setBottom(cell.bottom() - 2);
    if (cell.width() <= 7)
        return;
    cell.adjust(5, 0, -2, 0);
    QelDrawText(dc, cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, CellText(item, column));
}

int CCronTabListData::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 4;
}

int32_t& CCronTabPage::IdCounter() {
    static int32_t counter = 1000000;
    return counter;
}

CCronTabPage::CCronTabPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()), m_nLastMinute(ZtPagesNow()) {
    m_Timer.setInterval(eTickMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(1); });
}

CCronTabPage::~CCronTabPage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

CQelXmlNode CCronTabPage::CronTab() const {
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    return m_pDoc->GetRootElement().FindChild("CronTab");
}

void CCronTabPage::OnInitDialog() {
    m_bInitialised = true;
    m_nStartTick = ZtPagesTick();
    if (m_nStartTick == 0)
        m_nStartTick = 1; // 0 means the catch-up pass has run
    SetTitle(TrQ("CronTab"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data);
    m_pList->SetFixedFirstColumn(true);
    resizeEvent(nullptr);
    FillList();
    m_Timer.start();
}

void CCronTabPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CCronTabPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CCronTabPage::OnHelp() {
    ZtShowHelp("#Cron_tab_page");
}

void CCronTabPage::FillList() {
    m_Data.RemoveAllRows();
    for (CQelXmlNode item = CronTab().FindChild("Item"); !item.IsNull(); item = item.NextWithSameName())
        m_Data.AddRow(item);
}

void CCronTabPage::Edited() {
    if (m_pList != nullptr) {
        m_Data.RecalcRows(false);
        m_pList->Invalidate(true);
    }
    SetModified(1);
}

int CCronTabPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueListClick(this, list, code, [this](int click, int row, int /*column*/) {
        if (click == NM_DBLCLK)
            OnDoubleClick(row);
        else
            OnContextMenu(row);
    });
}

void CCronTabPage::OnContextMenu(int row) {
    const bool onRow = row >= 0 && row < m_Data.GetRowCount();
    CQelXmlNode cron = CronTab();
    std::vector<CZtMenuItem> items{{eCmdAdd, TrQ("&Add tab")}};
    if (onRow) {
        if (m_pList != nullptr)
            m_pList->SetCurSel(row, false);
        items.push_back({0, QString()});
        items.push_back({eCmdEdit, TrQ("&Edit...")});
        items.push_back({eCmdRemove, TrQ("&Remove")});
    }
    items.push_back({0, QString()});
    items.push_back({eCmdCheckNow, TrQ("&Check for updates now")});
    switch (ZtTrackPopupMenu(this, items)) {
    case eCmdAdd: {
        if (m_pDoc == nullptr)
            return;
        CQelXmlNode item = m_pDoc->CreateElement("Item");
        item.SetAttribute("id", CQelString::Format("%d", ++IdCounter()));
        CCronTabInfoDlg dialog(item, 0, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        cron.AppendChild(item);
        m_Data.AddRow(item);
        Edited();
        return;
    }
    case eCmdEdit:
        if (onRow)
            OnDoubleClick(row);
        return;
    case eCmdRemove:
        if (!onRow)
            return;
        {
            CQelXmlNode item = m_Data.GetItemNode(row);
            m_Data.RemoveRow(row);
            item.Remove();
        }
        Edited();
        return;
    case eCmdCheckNow: {
        // the command block of the sheet's update check, sent at once
        CGuiCommand check("CheckForUpdates");
        ZtSendPageCommand(check);
        return;
    }
    default:
        return;
    }
}

void CCronTabPage::OnDoubleClick(int row) {
    // below the rows there is no item to edit
    const CQelXmlNode item = m_Data.GetItemNode(row);
    if (item.IsNull())
        return;
    CCronTabInfoDlg dialog(item, 1, this);
    if (ZtRunDialog(dialog) == 0)
        Edited();
}

void CCronTabPage::OnTimer(int32_t timer) {
    if (timer != 1)
        return;
    if (m_nStartTick != 0) {
        if (uint32_t(ZtPagesTick() - m_nStartTick) < uint32_t(eCatchUpDelayMs))
            return;
        // the pass has its own tick; the queue moves from the next one
        m_nStartTick = 0;
        CatchUp(ZtPagesNow());
        return;
    }
    const int64_t now = ZtPagesNow();
    MinutePass(now);
    Dispatch(now);
}

void CCronTabPage::CatchUp(int64_t now) {
    CQelXmlNode cron = CronTab();
    if (cron.IsNull())
        return;
    int32_t last32 = 0;
    const int64_t last = ReadInt(cron.GetAttribute("LastTime"), &last32) ? int64_t(last32) : now;
    cron.SetAttribute("LastTime", CQelString::Format("%d", int32_t(uint32_t(uint64_t(now)))));
    std::vector<STmp> missed;
    for (CQelXmlNode item = cron.FindChild("Item"); !item.IsNull(); item = item.NextWithSameName()) {
        item.RemoveAttribute("nPool");
        if (item.GetAttribute("AtStartupIfInactive") != "true" || item.GetAttribute("Disable") == "true")
            continue;
        const int64_t t = CronLastMatchTime(item, now, last);
        if (t > 0)
            missed.push_back(STmp{item, t});
    }
    std::stable_sort(missed.begin(), missed.end(),
                     [](const STmp& a, const STmp& b) { return a.m_nTime < b.m_nTime; });
    for (STmp& m : missed)
        m.m_Item.SetAttribute("nPool", CQelString::Format("%u", m_nPool++));
}

void CCronTabPage::MinutePass(int64_t now) {
    if (now == m_nLastMinute || int32_t(uint32_t(uint64_t(now))) % 60 != 0)
        return;
    m_nLastMinute = now;
    for (CQelXmlNode item = CronTab().FindChild("Item"); !item.IsNull(); item = item.NextWithSameName()) {
        if (item.GetAttribute("nPool").Length() != 0 || item.GetAttribute("Disable") == "true")
            continue;
        if (CronItemMatches(item, now))
            item.SetAttribute("nPool", CQelString::Format("%u", m_nPool++));
    }
}

void CCronTabPage::Dispatch(int64_t now) {
    CQelXmlNode cron = CronTab();
    CQelXmlNode first;
    int32_t best = 0;
    for (CQelXmlNode item = cron.FindChild("Item"); !item.IsNull(); item = item.NextWithSameName()) {
        const CQelString pool = item.GetAttribute("nPool");
        if (pool.Length() == 0)
            continue;
        int32_t n = int32_t(m_nPool);
        ReadInt(pool, &n);
        const int32_t distance = int32_t(uint32_t(n) - m_nPool);
        if (first.IsNull() || distance < best) {
            first = item;
            best = distance;
        }
    }
    if (first.IsNull())
        return;
    cron.SetAttribute("LastTime", CQelString::Format("%d", int32_t(uint32_t(uint64_t(now)))));
    first.RemoveAttribute("nPool");
    if (MainSheet != nullptr)
        MainSheet->CheckForUpdates(first.GetAttribute("Task"), 1);
}
