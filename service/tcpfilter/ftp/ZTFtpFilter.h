#pragma once
// CZTFtpFilter: the FTP filter of control connections, made for a rule
// whose filter is "FTP". It logs the user's commands (PASS without its
// argument), rewrites the address and port of PORT and EPRT commands and of
// 227 and 229 replies so that the data connection passes the gateway's
// address translation, and registers each announced data connection as an
// expected connection, which the engine then lets through with the
// "FTP-Data" rule.
//
// FXP is off: a PORT or EPRT command may name no other host than the client
// (and no port below 1024), and a 227 reply no other host than the server.
// A refused PORT or EPRT command is answered to the client with a 500 reply
// (an EPRT of IPv6 with a 522) and never reaches the server; a refused 227
// or 229 reply reaches the client as a 500 reply. A 229 reply names no
// address: the client connects to the one it reached the server at, so one
// whose data connection would have to go elsewhere is refused too.

#include "service/tcpfilter/ZTTcpFilterBaseT.h"
#include "service/tcpfilter/ftp/FtpLines.h"
#include "service/tcpfilter/ftp/FtpPairData.h"

class CZTFtpFilter : public CZTTcpFilterBaseT<CZTFtpFilter, CFtpPairData> {
public:
    using Base = CZTTcpFilterBaseT<CZTFtpFilter, CFtpPairData>;
    static constexpr int32_t m_EnableFXP = 2;       // FXP off
    static constexpr bool kRepliesToPartner = true; // refused PORT and EPRT lines are answered to the client

    CZTFtpFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record);
    explicit CZTFtpFilter(CZTFtpFilter* serverSide) : Base(serverSide) {}

    bool ProcessClientData() override;
    bool ProcessServerData() override;
    int32_t Notify_Error2() override;
    bool GetSecondaryRule(const CTcpHashKey& key, RuleMatchInfo& rule, const CQelString& adapter) override;

    // Registers the data connection announced at ip:port (by a PORT command,
    // or a 227 reply when passive) and gives the address and port that the
    // rewritten line carries. False when it is refused.
    bool AddMap(CFtpPairData* data, uint32_t ip, uint16_t port, bool passive, uint32_t* outIp,
                uint16_t* outPort);
    static void RemoveMap(CFtpPairData* data) { data->RemoveMap(); }

private:
    // Runs the line framing over the input with the line handler; true when input was consumed.
    template <class Handle> bool ProcessLines(Handle handle);
    void ClientLine(const char* line, int32_t length);
    void ServerLine(const char* line, int32_t length);
    void LogCommand(const CZtFtpLine& l, const char* line);
    // The socket handles of the client-facing and the server-facing side (-1 missing).
    void Handles(int32_t* client, int32_t* server);
};
