#pragma once
// CConnectionsPage: the TCP connections the service handles now, from the
// state document's TcpConnections section, refreshed three times a second
// while the page is shown (the service includes the section only then): the
// protocol, both ends or their DNS names, the user, per-side speeds and
// traffic with idle times, the rule and the shapers, and optionally a second
// row with the gateway's own processes at the local ends (their owners read
// once per refill). The menu kills a connection or sets a speed limit.
// CConnectionsListData holds the rows; CEnumConn is one connection.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "foundation/core/QelString.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"

class CQelXmlNode;

struct CEnumConn {
    struct SLocal {
        CQelString state, moduleName, modulePath;
    };
    int64_t id = 0;
    int32_t s = 0;
    int64_t startTime = 0;
    bool connected[2] = {false, false};
    int32_t userId = -1;
    int32_t owningPid = 0;
    CQelString protocol, rule, shapers[4];
    int64_t connectedTime[2] = {-1, -1};
    int64_t rcvTo[2] = {-1, -1}, sentTo[2] = {-1, -1};
    int32_t speed[4] = {};
    int64_t traffic[4] = {};
    uint32_t ipS[4] = {}, ipD[4] = {};
    int32_t portS[4] = {}, portD[4] = {};
    CQelString dnsS[4], dnsD[4];
    SLocal local[4];
    uint32_t localMask = 0;
    // the owning process's line, made once per refill
    CQelString processText;

    static CEnumConn FromElement(const CQelXmlNode& conn);
};

class CConnectionsListData : public CQelMLLDataInterface {
public:
    enum : int32_t { eColumns = 9, eLocalRow = 0x8000 };
    enum : int32_t { eOptTime = 1, eOptShaper = 2, eOptDnsNames = 4 };
    struct SRow {
        int32_t conn = 0; // index into the records, also the ordinal
        int32_t flags = 0;
    };

    CConnectionsListData();
    void SetConnections(std::vector<CEnumConn> records, bool showLocal);
    CQelString GetCellText(int row, int column) const;
    const CEnumConn* RecordOf(int row) const;
    bool IsLocalRow(int row) const;

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    void GetUnionRectOffset(int row, int column, int* columns, int* rows) override;
    int GetFixedRowHeight(QPainter& /*dc*/) override { return -1; }
    int GetRowHeight(QPainter& dc, int row) override;
    // The shown text (no carriage returns) and DrawCell's margins with the
    // grid line, so the list measures cells after its data lock.
    bool GetCellWidthText(int row, int column, QString* text, int* padding) override;

    int32_t m_nMode = 3;
    int32_t m_nOptions = eOptDnsNames;
    // the configuration's protocol colours (0x00BBGGRR) by name
    std::map<std::string, uint32_t> m_ProtocolColors;
    std::vector<CEnumConn> m_Records;
    std::vector<SRow> m_Rows;

    // The text of a process owning a local end: "PID=..(0x..) ProcessOwner=..
    // Module=..", from /proc and the user database; replaced in tests.
    static CQelString (*s_ProcessText)(int32_t pid, const CQelString& module);
    static CQelString ProcessTextFromProc(int32_t pid, const CQelString& module);
};

class CConnectionsPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 152, eIdList = 1016, eRefreshMs = 300 };
    enum : int32_t {
        eCmdKill = 1002,
        eCmdCopyCell = 1020,
        eCmdSpeed = 1041,
        eCmdTraffic = 1042,
        eCmdBoth = 1043,
        eCmdTime = 1044,
        eCmdShaper = 1045,
        eCmdDnsNames = 1047,
        eCmdLocal = 1100,
        eCmdSendSoft = 1101,
        eCmdSendHard = 1102,
        eCmdRecvSoft = 1201,
        eCmdRecvHard = 1202
    };
    CConnectionsPage();
    ~CConnectionsPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

    void FillList();
    // RetriveConnectionsInfo with "TCP" (empty: left out) and "LocalTCP".
    void RequestConnections(const char* tcp, bool local);
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row, int column);

    CConnectionsListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    bool TimerRunning() const { return m_Timer.isActive(); }
    bool ShowLocal() const { return m_bShowLocal; }
    const CQelString& LimitText() const { return m_LimitText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString Tr(const char* text) const;
    // Once, when the list first has rows and the user has not resized a
    // column since the page made them: the columns fit their titles and
    // the visible cells, the process text spanning two columns included.
    void FitColumnsOnce();

    CConnectionsListData m_Data;
    bool m_bInitialised = false;
    bool m_bShowLocal = true;
    CQelString m_LimitText = "4000";
    QTimer m_Timer;
    QPointer<CQelMultiLineList> m_pList;
    bool m_bColumnsFitted = false;
    // the widths the page set; others mean the user resized a column
    std::vector<int> m_PageWidths;
};
