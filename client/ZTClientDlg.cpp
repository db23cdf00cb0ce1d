// The client's dialog: the connection list, connect and disconnect, the
// posted codes of the session, Save, the tray.
#include "client/ZTClientDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSystemTrayIcon>
#include <QTimerEvent>

#include "client/AddEditConnDlg.h"
#include "client/ClientTexts.h"
#include "client/ZTHttpAuth.h"
#include "client/ZTLogin.h"
#include "client/ZTMsgUdpServ.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"

namespace {
const char* const kModule = "ZTClientDlg";

QString Tr(const char* text) {
    return QString::fromStdString(ZTTr(text, kModule));
}

class CAuthEvent : public QEvent {
public:
    explicit CAuthEvent(int32_t code) : QEvent(CZTClientDlg::kAuthEvent), m_nCode(code) {}
    int32_t m_nCode;
};
} // namespace

const QEvent::Type CZTClientDlg::kAuthEvent = QEvent::Type(QEvent::registerEventType());
std::function<int(CZTLogin&)> CZTClientDlg::s_LoginRunner = [](CZTLogin& d) { return d.DoModal(); };
std::function<int(CAddEditConnDlg&)> CZTClientDlg::s_EditRunner = [](CAddEditConnDlg& d) {
    return d.DoModal();
};

CZTClientDlg::CZTClientDlg(const std::vector<std::string>& words, QWidget* parent)
    : QDialog(parent), m_Words(words) {
    setWindowTitle(QString::fromStdString(ZTTr("Zeltrane Client", kModule)));
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pStatus = new QLineEdit(this);
    m_pStatus->setReadOnly(true);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pConnect = new QPushButton(Tr("Connect"), this);
    m_pSave = new QPushButton(Tr("Save"), this);
    m_pExit = new QPushButton(Tr("Exit"), this);
    m_pConnect->setDefault(true);
    connect(m_pConnect, &QPushButton::clicked, this, [this] { Connect(0); });
    connect(m_pSave, &QPushButton::clicked, this, [this] { SaveConfig(); });
    connect(m_pExit, &QPushButton::clicked, this, [this] { done(0); });
    resize(870, 330); // every column whole, with the list's frame and scroll bar
}

CZTClientDlg::~CZTClientDlg() {
    done(0);
    m_pList->DetachData();
}

void CZTClientDlg::ShowBox(const std::string& text, const std::string& caption) {
    // the rich-text box reads markup: every text is escaped, so that a
    // gateway's message or a file name shows as the text it is
    const CQelString escaped = EscapeRichText(CQelString(text.c_str()));
    const CQelString boxCaption =
        caption.empty() ? GetDefaultMessageBoxCaption() : CQelString(caption.c_str());
    ShowRichEditMessageBox(escaped, boxCaption, MB_OK, 0);
}

bool CZTClientDlg::InitDialog() {
    std::string message;
    const std::string path = ZTClientConfigPath();
    const CZTClientConfig::ELoad loaded = m_Config.Load(path, &message);
    if (loaded == CZTClientConfig::eParseError || loaded == CZTClientConfig::eOtherError)
        ShowBox(message);
    if (!m_Config.MakeWellFormed()) {
        ShowBox("Xml error");
        return false;
    }
    m_pList->SetData(&m_Data);
    m_Data.SetRows(m_Config.ConnectionList());
    {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        g_pClientDlg = this;
    }
    AddTrayIcon();
    m_nStatusTimer = startTimer(100);
    Layout();
    std::vector<CQelString> names;
    for (int i = 0; i < m_Data.RowCount(); i++)
        names.push_back(m_Data.Row(i).GetAttribute(CQelString("Name")));
    const int32_t row = CZTClientConfig::StartRow(m_Words, names);
    if (row >= 0) {
        SelectRow(row);
        Connect(0);
    }
    return true;
}

int CZTClientDlg::DoModal() {
    if (!InitDialog())
        return 0;
    return exec();
}

void CZTClientDlg::AddTrayIcon() {
    if (m_pTray || !QSystemTrayIcon::isSystemTrayAvailable())
        return; // without a tray, minimising only minimises
    m_pTray = new QSystemTrayIcon(windowIcon(), this);
    m_pTray->setToolTip(QStringLiteral("Zeltrane Client"));
    m_pTrayMenu = new QMenu(this);
    m_pTrayMenu->addAction(Tr("Show"), this, [this] {
        showNormal();
        activateWindow();
    });
    m_pTrayMenu->addAction(Tr("Exit"), this, [this] { done(0); });
    m_pTrayMenu->addAction(Tr("Cancel"));
    m_pTray->setContextMenu(m_pTrayMenu);
    connect(m_pTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
            showNormal();
            activateWindow();
        }
    });
    m_pTray->show();
}

void CZTClientDlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        AddTrayIcon();
        if (m_pTray)
            QMetaObject::invokeMethod(
                this, [this] { hide(); }, Qt::QueuedConnection);
    }
}

void CZTClientDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    Layout();
}

void CZTClientDlg::Layout() {
    const int w = width(), h = height(), m = 8, bh = 28, bw = 100;
    m_pList->setGeometry(m, m, w - 2 * m, h - 3 * m - bh - 26);
    m_pStatus->setGeometry(m, h - 2 * m - bh - 24, w - 2 * m, 24);
    m_pExit->setGeometry(w - m - bw, h - m - bh, bw, bh);
    m_pSave->setGeometry(w - 2 * (m + bw), h - m - bh, bw, bh);
    m_pConnect->setGeometry(w - 3 * (m + bw), h - m - bh, bw, bh);
}

void CZTClientDlg::done(int result) {
    if (!m_bDestroyed) {
        m_bDestroyed = true;
        if (m_nStatusTimer)
            killTimer(m_nStatusTimer);
        m_nStatusTimer = 0;
        Disconnect();
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        if (g_pClientDlg == this)
            g_pClientDlg = nullptr;
    }
    if (m_pTray)
        m_pTray->hide();
    QDialog::done(result);
}

void CZTClientDlg::PostAuthMessage(int32_t code) {
    QCoreApplication::postEvent(this, new CAuthEvent(code));
}

bool CZTClientDlg::event(QEvent* e) {
    if (e->type() == kAuthEvent) {
        OnAuthMessage(static_cast<CAuthEvent*>(e)->m_nCode);
        return true;
    }
    if (e->type() == QEvent::Timer && static_cast<QTimerEvent*>(e)->timerId() == m_nStatusTimer) {
        OnStatusTimer();
        return true;
    }
    return QDialog::event(e);
}

void CZTClientDlg::OnStatusTimer() {
    const std::string text = StatusText();
    if (text != m_ShownStatus) {
        m_ShownStatus = text;
        m_pStatus->setText(QString::fromStdString(text));
    }
}

bool CZTClientDlg::HasSession() {
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    return m_pSession != nullptr;
}

void CZTClientDlg::SelectRow(int32_t row) {
    m_pList->SetCurSel(row, true);
    m_Data.SetCurSel(row, true);
}

int32_t CZTClientDlg::RowOfName(const std::string& name) {
    for (int i = 0; i < m_Data.RowCount(); i++)
        if (m_Data.Row(i).GetAttribute(CQelString("Name")).View() == name)
            return i;
    return -1;
}

void CZTClientDlg::Connect(int32_t mode) {
    CQelXmlElement connection = mode == 2 ? m_Current : m_Data.Row(m_pList->GetCurSel());
    if (connection.IsNull())
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        if (m_pSession)
            m_pSession->SetQuiet();
    }
    Disconnect();
    m_Current = connection;
    m_Data.SetCurrent(connection);
    {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        m_KeyExchange = m_Config.Document().CreateElement(CQelString("Connection"));
    }
    m_pThread = new CQelSockThread();
    try {
        auto* session = new CZTHttpAuth(m_pThread, connection, mode == 2 ? 0 : mode);
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            m_pSession = session;
        }
        m_pThread->Start();
    } catch (XVRKSockErr& e) {
        e.ResetSock(); // the half-made session is gone with its constructor
        delete m_pThread;
        m_pThread = nullptr;
        ShowBox("catch(...)");
    } catch (...) {
        delete m_pThread;
        m_pThread = nullptr;
        ShowBox("catch(...)");
    }
    m_Data.Redraw();
}

void CZTClientDlg::Disconnect() {
    {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        if (m_pSession)
            m_pSession->LogoutNow();
        if (m_pReceiver)
            m_pReceiver->CloseNow();
    }
    if (m_pThread) {
        m_pThread->Wake();
        m_pThread->WaitFinished(10000);
        m_pThread->Stop(20000);
        delete m_pThread;
        m_pThread = nullptr;
    }
    m_Data.Redraw();
}

void CZTClientDlg::SaveConfig() {
    std::string error;
    if (!m_Config.Save(ZTClientConfigPath(), &error))
        ShowBox(ZTFill(ZTTr("Error: %1", kModule), {error}));
    m_Data.Redraw();
}

void CZTClientDlg::OnAuthMessage(int32_t code) {
    switch (code) {
    case eAuthKeyLoaded: {
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            if (!m_Current.IsNull() && !m_KeyExchange.IsNull())
                for (const char* name : {"n", "e"})
                    m_Current.SetAttribute(CQelString(name), m_KeyExchange.GetAttribute(CQelString(name)));
        }
        ShowBox(ZTTr("New public key is loaded", kModule));
        break;
    }
    case eAuthKeyMismatch:
        ShowBox(ZTTr("Server RSA key mismatch", kModule));
        break;
    case eAuthBadLogin: {
        if (m_Current.IsNull())
            break;
        CZTLogin login(this, m_Current);
        if (s_LoginRunner(login) == 0)
            Connect(2);
        m_Data.Redraw();
        break;
    }
    case eAuthClosed:
        ShowBox(ZTTr("Connection closed", kModule));
        m_Data.Redraw();
        break;
    case eAuthQuietEnd:
    case eAuthStateChanged:
        m_Data.Redraw();
        break;
    case eAuthMessage: {
        std::string text;
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            text = m_ServerMessage;
        }
        ShowBox(text, ZTTr("Message from server", kModule));
        break;
    }
    case eAuthOpenStartPage: {
        const CQelString page =
            m_Current.IsNull() ? CQelString() : m_Current.GetAttribute(CQelString("StartupPage"));
        if (page.Length() > 0)
            OpenUrl(page, 1);
        break;
    }
    default:
        break;
    }
}

std::vector<int32_t> CZTClientDlg::MenuCommands(int32_t row) {
    std::vector<int32_t> ids;
    if (!m_Data.Row(row).IsNull()) {
        ids = {eCmdConnect, eCmdConnectAs};
        if (!m_Current.IsNull() && m_Data.Row(row).GetId() == m_Current.GetId() && HasSession())
            ids.push_back(eCmdDisconnect);
        ids.insert(ids.end(), {eCmdUpdateKeys, eCmdEdit, eCmdRemove});
    }
    ids.push_back(eCmdAdd);
    return ids;
}

void CZTClientDlg::RunCommand(int32_t id, int32_t row) {
    CQelXmlElement e = m_Data.Row(row);
    if (!e.IsNull())
        SelectRow(row);
    switch (id) {
    case eCmdConnect:
        Connect(0);
        break;
    case eCmdConnectAs:
        if (e.IsNull())
            break;
        Disconnect();
        m_Current = e;
        m_Data.SetCurrent(e);
        PostAuthMessage(eAuthBadLogin);
        break;
    case eCmdDisconnect:
        Disconnect();
        break;
    case eCmdUpdateKeys:
        Connect(1);
        break;
    case eCmdEdit:
        if (!e.IsNull()) {
            CAddEditConnDlg dialog(this, e, true);
            if (s_EditRunner(dialog) == 0)
                m_Data.Redraw();
        }
        break;
    case eCmdRemove:
        if (!e.IsNull()) {
            if (!m_Current.IsNull() && e.GetId() == m_Current.GetId()) {
                Disconnect();
                m_Current = CQelXmlElement();
                m_Data.SetCurrent(m_Current);
            }
            m_Data.RemoveRow(row);
            m_Config.Connections().RemoveChild(e);
        }
        break;
    case eCmdAdd: {
        CQelXmlElement fresh = m_Config.NewConnection();
        CAddEditConnDlg dialog(this, fresh, false);
        if (s_EditRunner(dialog) == 0) {
            m_Config.Connections().AppendChild(fresh);
            m_Data.AddRow(fresh);
        }
        break;
    }
    default:
        break;
    }
}

int CZTClientDlg::OnListNotify(CQelMultiLineList*, int code) {
    if (code == NM_DBLCLK) {
        QMetaObject::invokeMethod(
            this, [this] { Connect(0); }, Qt::QueuedConnection);
        return 0;
    }
    if (code != NM_RCLICK)
        return 0;
    const QPoint at = m_pList->mapFromGlobal(QCursor::pos());
    int column = 0;
    const int row = m_pList->HitTest(at, &column, nullptr, nullptr);
    QMenu menu(this);
    const char* texts[] = {
        "&Add new server...",  "&Connect...", "&Edit...", "&Remove", nullptr, "&Update keys", nullptr,
        "&Connect as user...", "&Disconnect"};
    for (int32_t id : MenuCommands(row)) {
        if (id == eCmdAdd && menu.actions().size() > 0)
            menu.addSeparator();
        QAction* a = menu.addAction(Tr(texts[id - 1000]));
        a->setData(id);
    }
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen)
        RunCommand(chosen->data().toInt(), row);
    return 1;
}
