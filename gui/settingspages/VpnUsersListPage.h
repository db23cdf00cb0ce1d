#pragma once
// CVpnUsersListPage: the page of the main sheet that lists the VPN peers
// the service reports in the state's "VpnInfo"/"VpnUser" elements: name,
// id, VPN address and LAN ranges. Every report is merged by id: a peer that
// is no longer reported stays, drawn grey; a new id is a new row. A header
// click sorts by name, id or address (as a number). The context menu starts
// a tool for the peer's address as an argument vector (ping or ftp in a
// terminal, the web pages and the file shares through the URL opener, a
// remote-desktop client when one is installed) or copies the address, the
// name or the peer's DNS name ("<name>.vpn").

#include <cstdint>
#include <string>
#include <vector>

#include <QPointer>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/ZTSheetPages.h"

class CVpnUsersListPage;

class CVpnUsersListData : public CQelMLLDataInterface {
public:
    struct CData {
        int32_t m_nId = -1;
        uint32_t m_nIp = 0;
        CQelString m_Name;
        CQelString m_LanRanges;
        uint8_t m_bStale = 1;
    };
    static constexpr QRgb kStale = qRgb(128, 128, 128);
    static constexpr QRgb kStaleSelected = qRgb(177, 177, 177);

    explicit CVpnUsersListData(CVpnUsersListPage* page);
    ~CVpnUsersListData() override;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    void OnColumnClick(int column) override;

    // Merges the peers of the text's document, or of the state document
    // when the text is empty or does not parse.
    void Fill(const CQelString& text);
    bool GetRow(int row, CData* data) const;
    void SetRow(int row, const CData& data);
    static QString CellText(const CData& data, int column);

private:
    CVpnUsersListPage* m_pPage;
    CQelUnivHash_New<int32_t, CData> m_Rows{16};
};

// Starts a program's argument vector (g_ProcessLauncher), after writing the
// command line to the common log; a failure is logged too. True when started.
bool RunCommandLine(const std::vector<std::string>& argv);

class CVpnUsersListPage : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    enum : int32_t {
        eTemplateId = 173,
        eIdList = 1016,
        eCmdPing = 1000,
        eCmdFtp = 1001,
        eCmdWeb = 1002,
        eCmdPortal = 1003,
        eCmdShares = 1004,
        eCmdRemoteDesktop = 1005,
        eCmdCopyIp = 2000,
        eCmdCopyName = 2001,
        eCmdCopyDnsName = 2002,
    };

    CVpnUsersListPage();
    ~CVpnUsersListPage() override;

    void OnInitDialog() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnVpnUsersList(const CQelString& text) override { m_Data.Fill(text); }

    void SortByColumn(int column);
    void OnContextMenu(int row);
    void DoCommand(int32_t command, const CVpnUsersListData::CData& peer);

    CVpnUsersListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;
    CVpnUsersListData m_Data;
};
