// The users page with 10,000 users and 10,000 logons: one repaint of the
// visible page (its live cells read the GUI's account copies and logon
// table under GuiDataLock) and the longest single hold of that lock by the
// page, beside the same page reading the logon table once per cell (the
// activity colour and the address count walking the whole table each time),
// which is what the page's one walk per repaint replaces. Targets: a repaint
// under 16 ms and a lock hold under 2 ms, so the link's thread, which needs
// the lock to refill the tables, is never held up for long.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "bench/BenchTimes.h"
#include "foundation/core/QelLockHolds.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelIp.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/userpages/UserPagesShared.h"
#include "gui/userpages/UsersPage.h"

namespace {

constexpr int kUsers = 10000;

CQelXmlDocument& Document() {
    static CQelXmlDocument doc = [] {
        std::string xml = "<ZeltraneConfig><UsersLists>";
        for (int i = 0; i < kUsers; ++i)
            xml += "<User Id=\"" + std::to_string(i) + "\" Login=\"user" + std::to_string(i) +
                   "\" FullName=\"User " + std::to_string(i) + "\"" +
                   (i % 7 == 0 ? " Disabled=\"true\"" : "") + "/>";
        xml += "</UsersLists></ZeltraneConfig>";
        CQelXmlDocument d;
        d.Parse(CQelString(xml.c_str()));
        return d;
    }();
    return doc;
}

// 10,000 logons spread over the users, the first page's users among them.
void FeedState() {
    std::string xml = "<FirewallStateInfo><LogonIps>";
    const uint32_t now = GuiTickCount();
    for (int i = 0; i < kUsers; ++i) {
        const int user = (i * 7919) % kUsers;
        xml += "<LogonIp Id=\"" + std::to_string(user) + "\" Ip=\"10." + std::to_string(i / 65536 % 256) +
               "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
               "\" LastActivityTime=\"" + std::to_string(int32_t(now - uint32_t(i) * 97)) + "\"/>";
    }
    xml += "</LogonIps><UsersStat>";
    for (int i = 0; i < kUsers; ++i)
        xml += "<UserStat Id=\"" + std::to_string(i) + "\" Balance=\"" + std::to_string(i % 500) +
               ".25\" MinBalance=\"0\" ConnX=\"" + std::to_string(i % 9) + "\" ConnMax=\"2147483647\"/>";
    xml += "</UsersStat></FirewallStateInfo>";
    CQelXmlDocument state;
    state.Parse(CQelString(xml.c_str()));
    GuiRefillUserTables(state.GetRootElement(), 0);
}

// The yardstick: the activity colour and the address count read the logon
// table once per cell, each under its own hold of the lock.
class CPerCellUsersData : public CUsersListData {
public:
    using CUsersListData::CUsersListData;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override {
        const CQelXmlNode user = GetRowNode(row);
        const int32_t id = ZtUserId(user);
        if (column == 0) {
            uint32_t best = UINT32_MAX;
            {
                CGuiDataLock hold("CUsersListData::DrawCell() - 1");
                const uint32_t now = GuiTickCount();
                for (const CLogonIp& l : GuiLogonIps)
                    if (l.m_nUserId == id)
                        best = std::min(best, now - l.m_nLastActivity);
            }
            if (best != UINT32_MAX) {
                dc.fillRect(cell, ActivityColour(best));
                dc.setPen(Qt::black);
            } else if (!selected && user.GetAttribute(CQelString("Disabled")) == "true") {
                dc.fillRect(cell, QColor(200, 200, 200));
            }
            ZtDrawListCellText(dc, cell, QString::fromUtf8(user.GetAttribute(CQelString("Login")).CStr()));
            return;
        }
        if (column == 2) {
            uint32_t first = 0;
            int32_t n = 0;
            {
                CGuiDataLock hold("CUsersListData::DrawCell() - 2");
                n = GetLogonIpsById(id, &first);
            }
            if (!selected && user.GetAttribute(CQelString("Disabled")) == "true")
                dc.fillRect(cell, QColor(200, 200, 200));
            ZtDrawListCellText(dc, cell,
                               n == 0   ? QString()
                               : n == 1 ? QString::fromLatin1(QelIpToStaticString(first))
                                        : QStringLiteral("%1 addresses").arg(n));
            return;
        }
        CUsersListData::DrawCell(dc, cell, row, column, selected);
    }
};

struct CView {
    explicit CView(bool perCell) {
        FeedState();
        page = std::make_unique<CUsersPage>(&Document());
        page->CreatePage(QRect(0, 0, 1100, 700), nullptr);
        if (perCell) {
            yardstick = std::make_unique<CPerCellUsersData>(page.get());
            for (int r = 0; r < page->Data().GetRowCount(); ++r)
                yardstick->SetRowNode(r, page->Data().GetRowNode(r));
            yardstick->SetSize(CUsersListData::eColumns, page->Data().GetRowCount());
            page->List()->SetData(yardstick.get());
        }
        page->show();
        page->List()->Tick();
    }
    ~CView() {
        page->List()->DetachData();
        GuiClearSharedData();
    }
    void Repaint() {
        page->List()->Invalidate(true);
        page->List()->Tick();
        page->List()->render(&image);
    }
    std::unique_ptr<CUsersPage> page;
    std::unique_ptr<CPerCellUsersData> yardstick;
    QImage image{1100, 700, QImage::Format_RGB32};
};

double LongestPageHoldUs() {
    uint64_t longest = 0;
    for (const CQelLockHoldFigures& f : QelLockHoldFigures())
        if (f.m_Name.rfind("CUsersListData", 0) == 0)
            longest = std::max(longest, f.m_MaxNs);
    return double(longest) / 1000.0;
}

void Repaint(benchmark::State& state, bool perCell) {
    CView view(perCell);
    view.Repaint();
    QelResetLockHolds();
    for (auto _ : state)
        view.Repaint();
    state.counters["lock_hold_max_us"] = LongestPageHoldUs();
    const CUsersListData& data = perCell ? *view.yardstick : view.page->Data();
    state.counters["walks_per_repaint"] = double(data.SummaryWalks()) / double(state.iterations() + 1);
}

void BM_UsersPageRepaint(benchmark::State& state) {
    Repaint(state, false);
}
void BM_UsersPageRepaintWalkPerCell(benchmark::State& state) {
    Repaint(state, true);
}

BENCHMARK(BM_UsersPageRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsersPageRepaintWalkPerCell)->Unit(benchmark::kMillisecond);

void PrintRatios(const CBenchTimes& t) {
    std::printf("\nusers page, one walk per repaint / one walk per cell (time; below 1 is faster):\n");
    t.PrintRatio("repaint one page", "BM_UsersPageRepaint", "BM_UsersPageRepaintWalkPerCell");
    std::printf("targets: repaint < 16 ms, GuiDataLock hold by the page < 2 ms (lock_hold_max_us)\n");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 1);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
