#pragma once
// What the GUI's command interpreter needs of the pieces of the service that
// live above it or are built later: the service host (the main object's
// notifications, dialog slots and daily-log flush, the filters' connection
// commands, the table dump), the VPN, the web server and the DHCP helper
// service. Each installs its implementation at start
// (ZtGuiCommandHooks().m_pHost = ...); a hook that is not installed makes
// the commands it serves do nothing and send nothing.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

// One line of the developer's table dump: the heading it stands under, the
// table's name and its entry count.
struct ZtGuiTableCount {
    const char* m_Heading;
    const char* m_Name;
    int64_t m_Count;
};

// The service host (filled by service/host).
class IZtGuiCommandHost {
public:
    virtual ~IZtGuiCommandHost() = default;
    // The intercepted TCP connection whose state-document row has id1 = p and
    // s = s: ends it (KillConn) or sets its speed limits in bytes per second
    // (-2: that limit is not given) with the hardness 1, 0 or -1. False when
    // no live connection matches.
    virtual bool KillConnection(int64_t p, int32_t s) = 0;
    virtual bool SetConnectionSpeed(int64_t p, int32_t s, int32_t sendLimit, int32_t receiveLimit,
                                    int32_t hard) = 0;
    // The main object's dialog slot takes the GUI's answer; false when the
    // main object is absent or the slot refuses it (not open, another id, an
    // answer pending, a positive result).
    virtual bool StoreDialogResult(int32_t slot, int64_t id, int32_t result, const CQelString* texts) = 0;
    // Asks the main object to write its pending daily-log lines to their files
    // and waits for it at most timeoutMs; false when it timed out.
    virtual bool FlushDailyLogs(int32_t timeoutMs) = 0;
    // The sizes of the service's tables and lists, in dump order.
    virtual void TableCounts(std::vector<ZtGuiTableCount>& counts) = 0;
    // Writes the dump of the shaper trees to the common log (global lock held).
    virtual void DumpShapers() = 0;
};

// The service's VPN (filled by the VPN when it is built). The VPN lock is
// taken inside these, before the global lock where both are needed.
class IZtGuiVpn {
public:
    virtual ~IZtGuiVpn() = default;
    // Makes the VPN object if needed and starts its key generation.
    virtual void EnsureVpnAndGenerateKeys() = 0;
    // The hexadecimal modulus and exponent of the key set in force; false
    // without a VPN object or a key set.
    virtual bool GetServerPublicKey(CQelString& n, CQelString& e) = 0;
    // Reads n and e of the command element into the VPN's imported server
    // key and, on success, writes it into the configuration (the store's
    // document and the main object's text); false when either is empty or
    // not hexadecimal, or there is no VPN object.
    virtual bool ImportPublicKey(const CQelXmlNode& command) = 0;
};

// The web server's messages to logged-on users' clients (filled by the web
// server when it is built).
class IZtGuiWebServer {
public:
    virtual ~IZtGuiWebServer() = default;
    // Queues the message for the user (-1: every user); the global lock is held.
    virtual void PassCommand(int32_t userId, const CQelString& message) = 0;
};

// The helper service that renews and releases adapters' DHCP leases (filled
// by the service host).
class IZtGuiDhcpHelper {
public:
    virtual ~IZtGuiDhcpHelper() = default;
    // Starts the helper with the argument ("/renew2" or "/release") and the
    // adapter's connection name; its success is not checked.
    virtual void Start(const CQelString& argument, const CQelString& adapter) = 0;
};

struct ZtGuiCommandHookSet {
    IZtGuiCommandHost* m_pHost = nullptr;
    IZtGuiVpn* m_pVpn = nullptr;
    IZtGuiWebServer* m_pWebServer = nullptr;
    IZtGuiDhcpHelper* m_pDhcpHelper = nullptr;
};

// The process's hooks (installed at start, before the GUI server listens).
ZtGuiCommandHookSet& ZtGuiCommandHooks();
