#pragma once
// CZTGuiSheet: the window the GUI shows after connecting, for now a plain
// one that says whether the link is up. It hears the link's notification
// words on the user-interface thread and reports a lost link once.

#include <cstdint>

#include <QDialog>

class QLabel;

class CZTGuiSheet : public QDialog {
public:
    // hadLink: a configuration arrived, so a lost link is worth a message.
    CZTGuiSheet(QWidget* parent, bool hadLink);
    ~CZTGuiSheet() override;

    // A notification word, on the user-interface thread.
    void OnNotify(uint32_t code);
    int32_t LinkLostMessages() const { return m_nLinkLostMessages; }
    void reject() override; // Escape and the window's close: end with 1

protected:
    void customEvent(QEvent* event) override;

private:
    bool m_bHadLink;
    bool m_bLinkLost = false;
    int32_t m_nLinkLostMessages = 0;
    QLabel* m_pText = nullptr;
};
