#pragma once
// CZTSmtpFilter: the SMTP filter, made for a rule whose filter is "SMTP".
// Client bytes go through the server-facing side's SMTP dialogue
// (SmtpDialogue.h): a Received line naming the gateway goes in front of the
// headers of every message of a translated, NATed or known sender, and, when
// the configuration's "Settings" say RemEscSmtpStr="yes", header lines that
// begin with ">" are dropped. The server's replies pass unchanged.

#include "service/tcpfilter/ZTTcpFilterBaseT.h"
#include "service/tcpfilter/smtp/SmtpDialogue.h"

// Whether the language file translates "Language" for "Smtp" as "Russian".
bool SmtpUsesRussianTexts();
// The SMTP filter's language switch: set once at start-up from SmtpUsesRussianTexts.
void SetSmtpRussianTexts(bool russian);

class CZTSmtpFilter : public CZTTcpFilterBaseT<CZTSmtpFilter, CZTTcpFilterBaseTPairDataSample> {
public:
    using Base = CZTTcpFilterBaseT<CZTSmtpFilter, CZTTcpFilterBaseTPairDataSample>;

    CZTSmtpFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record);
    explicit CZTSmtpFilter(CZTSmtpFilter* serverSide);

    bool ProcessClientData() override;
    // The replies pass unchanged; the server-facing side's dialogue follows them.
    bool ProcessServerData() override;
    int32_t Notify_Error2() override;

    // only the server-facing object's dialogue runs
    CSmtpDialogue m_Dialogue;
};
