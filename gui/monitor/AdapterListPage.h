#pragma once
// CAdapterListPage: every adapter and dial-up entry the service reports,
// with addresses, type and state, the driver's link speed and MTU, and under
// each adapter an optional traffic graph row (the driver's per-second byte
// counts of the last 1023 seconds, redrawn every second while the page is
// shown). Adapters that vanished stay listed as removed from the
// configuration's Adapters section, which every fill rewrites. The menu
// renews or releases a DHCP address, removes a vanished adapter, chooses
// what a graph shows and prints it. CAdapterListData holds the rows and
// draws the graphs.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "driver/ZeltraneIoctl.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/ZTSheetPages.h"

// The driver's adapter records as the page reads them; the page makes one
// while it is active (tests give fixtures).
class IZtAdapterDriver {
public:
    virtual ~IZtAdapterDriver() = default;
    virtual int32_t GetAdapterInfo(int32_t adapter, ZTAdapterInfo* record) = 0;
    virtual int32_t GetAdapterInfoLarge(int32_t adapter, ZTAdapterInfoEx* record) = 0;
};
using ZtAdapterDriverFactory = std::function<std::unique_ptr<IZtAdapterDriver>()>;
// Null: the driver's device through CZeltraneApiSml.
extern ZtAdapterDriverFactory g_ZtAdapterDriverFactory;

// The traffic counters of an extended adapter record, copied out of and into
// the packed record (its fields lie at unaligned offsets).
struct SZtTrafficRings {
    uint32_t slot = 0, position = 0;
    uint32_t rings[4][ZT_HISTORY_SLOTS] = {};
};
void ZtReadTrafficRings(const ZTAdapterInfoEx& record, SZtTrafficRings& out);
void ZtWriteTrafficRings(ZTAdapterInfoEx& record, const SZtTrafficRings& in);

// The graph's scale for a top value: unit index (1, 1024, ... 1024^4), the
// top raised to whole tenths of the step, and the grid base.
struct SZtGraphScale {
    int unit = 0;
    int64_t top = 100;
    double gridBase = 10;
};
SZtGraphScale ZtGraphScale(int64_t top);
// A value in the unit's full ("%2 KBytes/s") or number layout.
CQelString ZtGraphValueText(int64_t value, int unit, bool bytes, bool full);
// "%1 mbits/sec" and the like for a link speed in units of 100 bits/s.
CQelString ZtLinkSpeedText(uint32_t v);

class CAdapterListPage;

class CAdapterListData : public CQelMLLDataInterface {
public:
    enum : int32_t {
        eColumns = 11,
        eGraphRow = 0x1000,
        eLegend = 0x100,
        eBytes = 0x200,
        eDefaultGraph = 0x1103
    };
    enum : int32_t { eFullHeight = 0x7FFFFFFF };
    struct CData {
        CQelString name;
        int32_t adapter = -1;
        CQelString mac;
        uint32_t ip = 0, mask = 0, wanServer = 0;
        uint8_t wan = 0;
        int32_t status = 2;
        CQelString realName, destMac;
        int32_t options = 0;
        int64_t timeMark = 0;
        int32_t graphHeight = 0;
    };

    CAdapterListData();
    CQelString GetCellText(int row, int column);
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    void GetUnionRectOffset(int row, int column, int* columns, int* rows) override;
    int GetFixedRowHeight(QPainter& /*dc*/) override { return -1; }
    int GetRowHeight(QPainter& dc, int row) override;
    // The text of an adapter row's cell and DrawCell's margins with the grid
    // line, so the list measures it after its data lock; the graph column
    // says nothing (the page sizes it for the plot).
    bool GetCellWidthText(int row, int column, QString* text, int* padding) override;
    bool RemoveRow(int row);
    // Copies the other list's column count, titles and widths.
    void CopyColumns(const CAdapterListData& other);
    // Copies the other list's columns and rows (a copied graph row's height
    // cleared when clearHeight is set); the last adapter row (not a graph
    // row) of that name, -1 when none. For an adapter chooser over the page's rows.
    int CopyFrom(const CAdapterListData& other, const CQelString& name, bool clearHeight);
    // Draws one graph; true when it moved the record's time mark.
    bool DrawGraph(QPainter& dc, CData& row, QRect cell, bool selected, bool printing);

    std::vector<CData> m_Rows;
    CAdapterListPage* m_pPage = nullptr;
    // The clock of the time axis (tests fix it).
    static int64_t (*s_Now)();
};

class CAdapterListPage : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    enum : int32_t { eTemplateId = 132, eIdList = 1016, eIdUpdate = 1018, eRefreshMs = 1000 };
    enum : int32_t {
        eCmdRemove = 1002,
        eCmdCopyCell = 1020,
        eCmdShowGraphs = 1021,
        eCmdLowIn = 1030,
        eCmdLowOut = 1031,
        eCmdHighIn = 1032,
        eCmdHighOut = 1033,
        eCmdValues = 1034,
        eCmdSmall = 1035,
        eCmdMedium = 1036,
        eCmdLarge = 1037,
        eCmdBytes = 1038,
        eCmdPrint = 1040,
        eCmdRenew = 1100,
        eCmdRelease = 1101
    };
    static const uint32_t kSeriesColors[4];

    explicit CAdapterListPage(CQelXmlDocument* doc = nullptr);
    ~CAdapterListPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    void OnAdapterListChanged() override { FillList(); }
    int OnListNotify(CQelMultiLineList* list, int code) override;

    void FillList();
    void RequestNicUpdate();
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row, int column, int32_t adapterAtMenu);
    // Prints the selected row's graph; false when nothing was printed.
    bool PrintGraph();
    // The last column's width: the row as wide as a 1024-pixel plot with its label columns.
    void FitGraphColumn();

    CAdapterListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    bool GraphsShown() const { return m_bGraphs; }
    IZtAdapterDriver* Driver() const { return m_pDriver.get(); }
    const QFont& VerticalFont() const { return m_VerticalFont; }
    bool TimerRunning() const { return m_Timer.isActive(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString Tr(const char* text) const;

    CQelXmlDocument* m_pDoc;
    CAdapterListData m_Data;
    bool m_bInitialised = false;
    bool m_bGraphs = false;
    QTimer m_Timer;
    std::unique_ptr<IZtAdapterDriver> m_pDriver;
    QFont m_VerticalFont;
    QPointer<CQelMultiLineList> m_pList;
    QPointer<QPushButton> m_pUpdate;
};
