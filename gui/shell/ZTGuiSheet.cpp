#include "gui/shell/ZTGuiSheet.h"

#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/framework/MessageBoxText.h"
#include "gui/shell/GuiSharedData.h"

namespace {

// The notification word as a posted event (window message 2024).
constexpr QEvent::Type kSheetNotify = QEvent::Type(QEvent::User + 2024);

class CSheetNotifyEvent : public QEvent {
public:
    explicit CSheetNotifyEvent(uint32_t code) : QEvent(kSheetNotify), m_nCode(code) {}
    uint32_t m_nCode;
};

std::mutex g_SheetLock;
CZTGuiSheet* g_pSheet = nullptr; // under g_SheetLock

// Called on the link's thread: only posts.
void PostToSheet(uint32_t code) {
    std::lock_guard<std::mutex> g(g_SheetLock);
    if (g_pSheet)
        QCoreApplication::postEvent(g_pSheet, new CSheetNotifyEvent(code));
}

} // namespace

CZTGuiSheet::CZTGuiSheet(QWidget* parent, bool hadLink) : QDialog(parent), m_bHadLink(hadLink) {
    setWindowTitle("Zeltrane firewall");
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    m_pText = new QLabel(hadLink ? "Connected to the Zeltrane firewall service."
                                 : "Zeltrane firewall service is not started.",
                         this);
    m_pText->setObjectName("SheetText");
    m_pText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_pText);
    {
        std::lock_guard<std::mutex> g(g_SheetLock);
        g_pSheet = this;
    }
    SetMainSheetNotifyReceiver(&PostToSheet);
}

CZTGuiSheet::~CZTGuiSheet() {
    SetMainSheetNotifyReceiver(nullptr);
    std::lock_guard<std::mutex> g(g_SheetLock);
    if (g_pSheet == this)
        g_pSheet = nullptr;
}

void CZTGuiSheet::customEvent(QEvent* event) {
    if (event->type() == kSheetNotify) {
        OnNotify(static_cast<CSheetNotifyEvent*>(event)->m_nCode);
        return;
    }
    QDialog::customEvent(event);
}

void CZTGuiSheet::OnNotify(uint32_t code) {
    // the action code is the low byte; a link that never came up is not lost
    if ((code & 0xFF) != eGuiNotifyLinkLost || !m_bHadLink || m_bLinkLost)
        return;
    m_bLinkLost = true;
    m_pText->setText("Connection to a service is lost.");
    ++m_nLinkLostMessages;
    ShowMessageBox(this, CMessageBoxText("Connection to a service is lost."), CMessageBoxText(""),
                   MB_ICONERROR);
}

void CZTGuiSheet::reject() {
    done(1);
}
