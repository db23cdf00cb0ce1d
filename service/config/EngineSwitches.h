#pragma once
// The values that applying a configuration derives for the rest of the
// service: the switches of the "Settings" element, the system DNS server
// list, and the adapters named as the VPN adapter and as the only PPPoE
// interface. Written under the global lock by the configuration store, read
// under it by the engine, the web server and the log lists.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelString.h"

struct ZtSettings {
    bool m_KernelModeTcpOptimization = false;
    bool m_TcpNullScanBlock = false, m_TcpAckScanBlock = false, m_TcpFinScanBlock = false;
    bool m_TcpXmasScanBlock = false, m_TcpOtherScanBlock = false;
    int32_t m_MaxSynPerIp = 50, m_MaxSynIps = 300, m_MaxSyns = 500;
    int32_t m_SynBlockTimeMs = 180000;
    bool m_DisableFirewall = false;
    bool m_EnablePPPoE = false, m_EnableIPv6 = false, m_EnableOtherEthernetFrames = false;
    CQelString m_HttpWebServerAdminAdminContacts;
    int32_t m_HttpWebServerRequestWaitToMs = 0;
    int32_t m_HttpWebServerZeroDataSentToMs = 0;
    int32_t m_HttpWebServerCgiTimeOutMs = 0;
    // How the web server's CGI programs run: the unprivileged account, the
    // control channel's password (empty: the channel refuses every one) and
    // the limits of each program (seconds of processor, megabytes of
    // memory, open files, seconds of running).
    CQelString m_CgiLogonUser = CQelString("nobody");
    CQelString m_HttpWebServerCgiControlPassword;
    int32_t m_CgiCpuLimit = 60, m_CgiMemoryLimitMb = 512, m_CgiOpenFilesLimit = 64, m_CgiRunTimeLimit = 120;
};
extern ZtSettings Settings;

// The shaping engine's switch: 1 when the configuration says "true", else -1.
extern int32_t StrictLimits;
// The service's log lists keep quiet while it is set.
extern bool SuppressLog;

// The system DNS servers, in the system's order.
constexpr int32_t kZtMaxDnsServers = 10;
extern uint32_t g_DnsServers[kZtMaxDnsServers];
extern int32_t g_DnsServersCount;

// The VPN adapter and the only PPPoE interface: driver adapter number (-4
// none), system interface index (-1 none) and name.
extern int32_t g_VpnAdapterNumber;
extern int32_t g_VpnAdapterIfIndex;
extern CQelString g_VpnAdapterName;
extern int32_t g_PPPoEAdapterNumber;
extern int32_t g_PPPoEAdapterIfIndex;
extern CQelString g_PPPoEAdapterName;

// The switches the packet path reads without the global lock: the frame
// switches, the scan switches and the only PPPoE interface, published as one
// snapshot when a configuration is applied, so that a frame sees the switches
// of one configuration and never a set half written.
struct ZtPacketSwitches {
    bool m_DisableFirewall = false;
    bool m_EnableIPv6 = false;
    bool m_EnablePPPoE = false;
    bool m_EnableOtherEthernetFrames = false;
    bool m_TcpNullScanBlock = false;
    bool m_TcpAckScanBlock = false;
    bool m_TcpFinScanBlock = false;
    bool m_TcpXmasScanBlock = false;
    bool m_TcpOtherScanBlock = false;
    int32_t m_PPPoEAdapterNumber = -4;
};
// Publishes Settings and g_PPPoEAdapterNumber as they are now; called under
// the global lock once they are written.
void ZtPublishPacketSwitches();
// The last snapshot published (the defaults above before the first).
ZtPacketSwitches ZtCurrentPacketSwitches();
