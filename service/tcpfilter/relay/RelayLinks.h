#pragma once
// The relay links of the configuration: StartCCConnections makes, keeps or
// closes one control link (CCControlConnection.h) per enabled "CCTcpServer"
// of the configuration's "CCTcpServers", at most once a minute unless forced.
// The configuration store calls it after every apply and the main object's
// timer every 500 ms, both through the store's hook (ZtConfigHooks).
//
// The service accepts relayed connections on its relay accept port: the
// "CCAcceptServerPort" attribute of the configuration's "Settings", 10007 when
// absent. A relay server's own control port is also 10007 unless it is
// configured otherwise, so a relay and the service on one computer need one
// of the two moved: the relay's control port (and the link's
// "ServerBridgedIpPort" with it), or the service's accept port by this
// setting, which the links pass to the relay as the port to connect back to.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/config/ConfigHooks.h"

class CZtFilterHost;

inline constexpr int32_t kCcDefaultAcceptPort = 10007;
inline constexpr int32_t kCcDefaultControlPort = 10007;

// The relay accept port of the current configuration (global lock taken).
int32_t CcAcceptPortSetting();
// "address[:port]" of ServerBridgedIpPort: the address (0 when it is none)
// and the port, 10007 when absent.
void ParseRelayAddress(const CQelString& text, uint32_t* ip, int32_t* port);

class CZtRelayLinks : public IZtRelayLinks {
public:
    static constexpr uint32_t kMinimumPeriodMs = 60000;

    explicit CZtRelayLinks(CZtFilterHost* host) : m_pHost(host) {}
    void StartCCConnections(bool force) override;
    // Fires timer 0 of every link and waits (up to waitMs) until all are gone;
    // later runs of StartCCConnections make no links (the host is stopping).
    void CloseAll(int32_t waitMs);

    CZtFilterHost* m_pHost;

private:
    uint32_t m_LastRun = 0;
    bool m_bRunOnce = false;
    bool m_bRunning = false;
    bool m_bClosed = false;
};

// Installs the links of the host in the configuration store's hooks (and the
// relay key pools for the rule-match records); null removes them.
void ZtInstallRelayLinks(CZtFilterHost* host);
CZtRelayLinks* ZtRelayLinks();
// Runs the installed links' StartCCConnections; nothing when none are installed.
void StartCCConnections(bool force);
