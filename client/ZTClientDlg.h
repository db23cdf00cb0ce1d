#pragma once
// CZTClientDlg: the client's one dialog. It lists the gateway connections
// of ZTClient.xml, connects the selected one (the logon session runs on a
// socket thread of its own, CZTHttpAuth), logs on as another user,
// disconnects, loads a gateway's public key ("&Update keys"), adds, edits
// and removes connections, and saves the file only when Save is pressed.
// The status line follows the session's status text on a 100 ms timer, and
// the gateway's messages are shown as the plain text they are. The session
// reaches the dialog only by posting a code (an event of its own type),
// which is handled here on the user-interface thread.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QEvent>

#include "client/ClientConfig.h"
#include "client/ClientShared.h"
#include "client/ConnectionsListData.h"
#include "gui/framework/QelMultiLineList.h"

class CQelSockThread;
class CZTLogin;
class CAddEditConnDlg;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

class CZTClientDlg : public QDialog, public IQelListOwner, public IZTClientDialog {
public:
    // The posted codes travel as events of this type.
    static const QEvent::Type kAuthEvent;
    enum : int {
        eIdStatus = 1000,
        eIdList = 1016,
        eIdSave = 1009,
        eIdExit = 1008,
        eCmdConnect = 1001,
        eCmdEdit = 1002,
        eCmdRemove = 1003,
        eCmdUpdateKeys = 1005,
        eCmdConnectAs = 1007,
        eCmdDisconnect = 1008,
        eCmdAdd = 1000,
    };

    // The words of the command line after the program's name.
    explicit CZTClientDlg(const std::vector<std::string>& words, QWidget* parent = nullptr);
    ~CZTClientDlg() override;

    // Reads the file, mends the document, fills the list, registers the
    // dialog with the session side and scans for "/start"; false when the
    // document cannot be mended ("Xml error").
    bool InitDialog();
    int DoModal();

    void PostAuthMessage(int32_t code) override;
    void OnAuthMessage(int32_t code);
    void Connect(int32_t mode);
    void Disconnect();
    void SaveConfig();
    // The context menu's command for a row (-1: none), as if chosen.
    void RunCommand(int32_t id, int32_t row);
    // The commands the context menu offers for a row, in order (separators left out).
    std::vector<int32_t> MenuCommands(int32_t row);
    void OnStatusTimer();

    int OnListNotify(CQelMultiLineList* list, int code) override;

    CQelMultiLineList* List() const { return m_pList; }
    QLineEdit* Status() const { return m_pStatus; }
    CConnectionsListData& Data() { return m_Data; }
    CZTClientConfig& Config() { return m_Config; }
    CQelXmlElement Current() const { return m_Current; }
    bool HasSession();
    void SelectRow(int32_t row);
    int32_t RowOfName(const std::string& name);

    // Runs the sub-dialogs; tests replace them to fill and press instead.
    static std::function<int(CZTLogin&)> s_LoginRunner;
    static std::function<int(CAddEditConnDlg&)> s_EditRunner;

    void done(int result) override;

protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ShowBox(const std::string& text, const std::string& caption = std::string());
    void Layout();
    void AddTrayIcon();

    std::vector<std::string> m_Words;
    CZTClientConfig m_Config;
    CConnectionsListData m_Data;
    CQelXmlElement m_Current;
    CQelSockThread* m_pThread = nullptr;
    CQelMultiLineList* m_pList = nullptr;
    QLineEdit* m_pStatus = nullptr;
    QPushButton* m_pConnect = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pExit = nullptr;
    QSystemTrayIcon* m_pTray = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    std::string m_ShownStatus;
    int m_nStatusTimer = 0;
    bool m_bDestroyed = false;
};
