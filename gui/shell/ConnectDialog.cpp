#include "gui/shell/ConnectDialog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

std::function<void()> g_ConnectSvcAttemptObserver;

namespace {

// The dialog that hears the link's words, under GuiDataLock.
CConnectSvcDlg* s_pListening = nullptr;
constexpr int kLinkNewsEvent = QEvent::User + 2030;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

// "%d" of the text: false when it does not start with a number.
bool ReadNumber(const std::string& text, int32_t* value) {
    int v = 0;
    if (std::sscanf(text.c_str(), "%d", &v) != 1)
        return false;
    *value = v;
    return true;
}

bool PortWord(const std::string& text, int32_t* port) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const int v = std::atoi(text.c_str());
    if (v < 1 || v > 65535)
        return false;
    *port = v;
    return true;
}

QString Q(const CQelString& s) {
    return QString::fromUtf8(s.CStr(), s.Length());
}

CQelString Copy(const CQelString& text) {
    CGuiDataLock hold("CConnectSvcDlg::Copy()");
    return text;
}

// The dialog's texts are translated under its own module name.
QString Tr(const char* text) {
    return QString::fromUtf8(TrString(text, "ConnectSvcDlg"));
}

} // namespace

SConnectOptions ParseConnectCommandLine(const std::vector<std::string>& words) {
    SConnectOptions o;
    bool connectSeen = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string w = Lower(words[i]);
        if (w.compare(0, 7, "/tries=") == 0)
            ReadNumber(words[i].substr(7), &o.m_nTries);
        else if (w.compare(0, 9, "/timeout=") == 0)
            ReadNumber(words[i].substr(9), &o.m_nTimeout);
        else if (w == "/minimize")
            o.m_bMinimize = true;
        else if (w == "/connect" && !connectSeen) {
            connectSeen = true;
            if (i + 1 >= words.size())
                continue;
            std::string address = words[i + 1];
            // "host:port" when what follows the last colon is a port
            const size_t colon = address.rfind(':');
            int32_t port = 0;
            if (colon != std::string::npos && colon > 0 && PortWord(address.substr(colon + 1), &port)) {
                o.m_nPort = port;
                address.resize(colon);
            } else if (i + 2 < words.size() && PortWord(words[i + 2], &port))
                o.m_nPort = port;
            o.m_Host = CQelString(address.c_str());
        }
    }
    return o;
}

CConnectSvcDlg::CConnectSvcDlg(QWidget* parent, const SConnectOptions& options, const uint8_t secret[32])
    : QDialog(parent), m_nTries(options.m_nTries), m_nTimeout(options.m_nTimeout), m_Options(options) {
    std::memcpy(m_Secret, secret, sizeof m_Secret);
    // 316 x 188 dialog units, the text 302 x 150
    resize(474, 306);
    auto* layout = new QVBoxLayout(this);
    m_pText = new QLabel(this);
    m_pText->setObjectName("ProgressText");
    m_pText->setWordWrap(true);
    m_pText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pText->setMinimumSize(453, 244);
    layout->addWidget(m_pText, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    m_pOk = new QPushButton(Tr("OK"), this);
    m_pOk->setAutoDefault(false);
    m_pOk->hide();
    m_pCancel = new QPushButton(Tr("Cancel"), this);
    m_pCancel->setAutoDefault(false);
    row->addWidget(m_pOk);
    row->addWidget(m_pCancel);
    layout->addLayout(row);
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_Timer.setInterval(kTimerMs);
    connect(&m_Timer, &QTimer::timeout, this, [this] { TimerStep(); });
    setWindowTitle(Tr("Connecting to Zeltrane firewall service..."));
    CGuiDataLock hold("CConnectSvcDlg::CConnectSvcDlg()");
    s_pListening = this;
}

void CConnectSvcDlg::LinkNews(uint32_t code) {
    // called on the link's thread, possibly with GuiDataLock held: it only posts
    if (code != eGuiNotifyLinkUp && code != eGuiNotifyLinkLost)
        return;
    CGuiDataLock hold("CConnectSvcDlg::LinkNews()");
    if (s_pListening != nullptr)
        QCoreApplication::postEvent(s_pListening, new QEvent(QEvent::Type(kLinkNewsEvent)));
}

void CConnectSvcDlg::customEvent(QEvent* event) {
    if (event->type() == QEvent::Type(kLinkNewsEvent)) {
        TimerStep();
        return;
    }
    QDialog::customEvent(event);
}

CConnectSvcDlg::~CConnectSvcDlg() {
    {
        CGuiDataLock hold("CConnectSvcDlg::~CConnectSvcDlg()");
        if (s_pListening == this)
            s_pListening = nullptr;
    }
    m_Timer.stop();
    std::memset(m_Secret, 0, sizeof m_Secret);
}

void CConnectSvcDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_bInitialised)
        Init();
}

void CConnectSvcDlg::Init() {
    m_bInitialised = true;
    bool running;
    {
        CGuiDataLock hold("CConnectSvcDlg::Init()");
        running = GuiLinkThread != nullptr;
    }
    // the modal loop is not running yet while the window is shown: the
    // dialog ends from a queued step, else the loop would never end
    if (running) {
        m_bEnded = true;
        QTimer::singleShot(0, this, [this] { done(0); });
        return;
    }
    m_nStartTime = int64_t(std::time(nullptr));
    if (m_Options.m_bMinimize)
        setWindowState(windowState() | Qt::WindowMinimized);
    m_nTimer = 1;
    m_Timer.start();
    QTimer::singleShot(0, this, [this] { TimerStep(); });
}

QString CConnectSvcDlg::ProgressText() const {
    return m_pText->text();
}

void CConnectSvcDlg::TimerStep() {
    if (m_bEnded)
        return;
    const CQelString caption = Copy(GuiLinkCaption);
    if (caption.Length() != 0)
        setWindowTitle(Tr("Connecting to Zeltrane firewall service at %1...").arg(Q(caption)));

    const CQelString error = Copy(GuiLinkErrorText);
    QString wrapped;
    if (error.Length() != 0)
        wrapped = Tr("Last connect error: %1\n\nThe Zeltrane firewall service runs as the systemd unit "
                     "ZTSvc.service: \"systemctl status ZTSvc\" shows whether it runs and \"systemctl start "
                     "ZTSvc\" (or \"ZTSvc /start\") starts it. The service does not start while the driver's "
                     "binding list Bindings.txt in the program folder binds no network interface; its log "
                     "(\"journalctl -u ZTSvc\") says why it stopped.\n")
                      .arg(Q(error));
    const int64_t left = m_nStartTime + m_nTimeout - int64_t(std::time(nullptr));
    // one pass over the format: a "%2" inside the error text stays as it is
    m_pText->setText(Tr("%1\nTry: %2 of %3, timeout %4...")
                         .arg(wrapped, QString::number(m_nGivenUp + 1), QString::number(m_nTries),
                              QString::number(qlonglong(left))));

    const int64_t now = NowMs();
    if (m_nAttemptStart == 0)
        m_nAttemptStart = now;

    bool attempting;
    {
        CGuiDataLock hold("CConnectSvcDlg::TimerStep()");
        attempting = GuiLinkThread != nullptr;
    }
    if (attempting) {
        // the link's start or end also comes as an event (LinkNews): no wait here
        if (now - m_nAttemptStart < kAttemptMs && !GuiLoginEvent.Wait(0))
            return;
        if (Copy(GuiConfigText).Length() != 0) {
            m_bEnded = true;
            m_Timer.stop();
            done(1);
            return;
        }
        GiveUpAttempt();
    }

    if (m_nGivenUp >= m_nTries ||
        (m_nGivenUp > 0 && int64_t(std::time(nullptr)) - m_nStartTime > m_nTimeout)) {
        m_bEnded = true;
        m_Timer.stop();
        done(0);
        return;
    }
    if (NowMs() - m_nAttemptStart >= kRetryMs && !StartAttempt()) {
        m_bEnded = true;
        m_Timer.stop();
        done(0);
    }
}

void CConnectSvcDlg::DropLink() {
    GuiLinkStop();
    {
        CGuiDataLock hold("CConnectSvcDlg::DropLink()");
        GuiLinkThread = nullptr;
        GuiLinkClient = nullptr;
        GuiConfigText.Empty();
    }
    GuiLoginEvent.Reset();
}

void CConnectSvcDlg::GiveUpAttempt() {
    {
        CGuiDataLock hold("CConnectSvcDlg::GiveUpAttempt()");
        // an attempt that is still waiting had no answer in time
        if (GuiLinkClient)
            GuiLinkSetFailure(eGuiLinkFailNoAnswer,
                              CQelString::Format("%S:%d", m_Options.m_Host, m_Options.m_nPort));
    }
    DropLink();
    m_nAttemptStart = NowMs();
    ++m_nGivenUp;
}

bool CConnectSvcDlg::StartAttempt() {
    if (g_ConnectSvcAttemptObserver)
        g_ConnectSvcAttemptObserver();
    CQelString error;
    if (!GuiLinkStart(m_Options.m_Host, m_Options.m_nPort, m_Secret, &error)) {
        CGuiDataLock hold("CConnectSvcDlg::StartAttempt()");
        GuiLinkErrorText = error;
        return false;
    }
    m_nAttemptStart = NowMs();
    return true;
}

void CConnectSvcDlg::OnCancel() {
    m_bCancelled = !m_bEnded;
    m_bEnded = true;
    m_Timer.stop();
    DropLink();
    done(0);
}

void CConnectSvcDlg::reject() {
    OnCancel();
}

void CConnectSvcDlg::keyPressEvent(QKeyEvent* event) {
    // Enter is the hidden OK button, which does nothing
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
