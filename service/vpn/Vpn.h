#pragma once
// CVpn: the service's one VPN object (g_Vpn), which holds what every VPN
// role shares: the role in force, the RSA key sets, the tables of the users
// logged in to the primary server, the pair keys with their generation
// numbers, and its thread parts, which run on threads of their own (the primary
// server with its links, the VPN client, the two cipher pools). All of it is
// guarded by the VPN lock, which is taken before the configuration store's
// lock and the global lock, held only for table work, and never held while
// a thread is awaited.
//
// The roles ("VpnRole/Type", compared as exact texts):
//   "StandAlone router"     nothing runs (also any other or missing text)
//   "Primary VPN Server"    the primary server on port 10005, and a client in mode 1
//   "Secondary VPN Server"  a client in mode 2 (its secondary server follows its login)
//   "VPN Client"            a client in mode 1
// The servers, the client and the pools are made by the role factory that
// their code installs (IZtVpnRoleFactory); without one, a role that needs
// them logs that it could not make them and runs without them.
//
// Stop order (StopAll): the primary server's thread (its links' close timers
// made due, at most 4 s), the primary pool, the client's thread (at most
// 4 s), the secondary pool; at the service's stop also the key generation
// thread (at most 100 s) and the key test thread (without limit).

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWin32Lock.h"
#include "service/vpn/core/VpnPortalKeys.h"
#include "service/vpn/core/VpnRsaKeys.h"

class CQelXmlDocument;
class CQelXmlNode;
class CGenVpnRsaKeysThread;
class CRsaKeysTestThread;
// A link of the primary server (made by the server's code).
class CPrimaryVpn;

// The VPN lock.
extern CQelWin32Lock g_VpnLock;

inline constexpr const char* kVpnRoleStandAlone = "StandAlone router";
inline constexpr const char* kVpnRolePrimary = "Primary VPN Server";
inline constexpr const char* kVpnRoleSecondary = "Secondary VPN Server";
inline constexpr const char* kVpnRoleClient = "VPN Client";
inline constexpr int32_t kVpnServerPort = 10005; // TCP and UDP of the servers
// The datagrams a server's cipher pool holds: some 100 ms of a fast stream
// between members, so that a busy machine's late thread wake-ups do not
// overwrite queued datagrams (100 lost about one in fifty at 120 Mbit/s).
inline constexpr int32_t kVpnPoolPackets = 1024;
inline constexpr int32_t kVpnThreadStopMs = 4000;
inline constexpr int32_t kVpnKeyThreadStopMs = 100000;
inline constexpr uint8_t kVpnKeyNumbers = 32;

// The client mode of a role: 1 for the primary server and the client, 2 for
// the secondary server, 0 (no client) for anything else.
int32_t VpnClientModeOfRole(const CQelString& role);

// Key of a pair table: two user ids, the smaller first.
struct sIdKey {
    int32_t m_Low = 0, m_High = 0;
    static sIdKey Of(int32_t a, int32_t b) { return a < b ? sIdKey{a, b} : sIdKey{b, a}; }
    bool operator==(const sIdKey&) const = default;
};
struct sIdKeyHash {
    size_t operator()(const sIdKey& k) const { return uint32_t(k.m_Low ^ k.m_High); }
};
// A 32-byte cipher key.
struct sIdKeyData {
    uint8_t m_Key[32] = {};
};

// A table whose values hold key material: a value is overwritten with zeros
// when it is removed, when the table is emptied and when it is destroyed.
template <typename K, typename V, typename H = std::hash<K>> class CVpnKeyTable {
public:
    CVpnKeyTable() { m_Map.reserve(16); }
    ~CVpnKeyTable() { Clear(); }
    CVpnKeyTable(const CVpnKeyTable&) = delete;
    CVpnKeyTable& operator=(const CVpnKeyTable&) = delete;

    void Put(const K& key, const V& value) { m_Map[key] = value; }
    const V* Find(const K& key) const {
        auto it = m_Map.find(key);
        return it == m_Map.end() ? nullptr : &it->second;
    }
    bool Remove(const K& key) {
        auto it = m_Map.find(key);
        if (it == m_Map.end())
            return false;
        Wipe(it->second);
        m_Map.erase(it);
        return true;
    }
    void Clear() {
        for (auto& [k, v] : m_Map)
            Wipe(v);
        m_Map.clear();
    }
    void Swap(CVpnKeyTable& other) { m_Map.swap(other.m_Map); }
    size_t Size() const { return m_Map.size(); }
    template <typename F> void ForEach(F&& f) const {
        for (const auto& [k, v] : m_Map)
            f(k, v);
    }

private:
    static void Wipe(V& v) {
        volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&v);
        for (size_t i = 0; i < sizeof(V); i++)
            p[i] = 0;
    }
    std::unordered_map<K, V, H> m_Map;
};

// Replay state of the records received from one user.
struct sUsersSalt {
    uint32_t m_Last = 0;
    uint64_t m_Window = 0;
    uint32_t m_Tick = 0;
};

// What a VPN client is built from, read from the configuration.
struct CVpnClientSettings {
    CQelString m_ServerIp, m_Login, m_Password, m_GatewayIp, m_LanRanges;
    bool m_TcpOnly = false, m_NoBroadcasts = false;
    CQelString m_Proxy; // "host:port", or empty
    // Basic credentials for the proxy (empty login: none)
    CQelString m_ProxyLogin, m_ProxyPassword;
    int32_t m_Mode = 0;
};
// The role text and the client settings of the document; in the two server
// roles the three client switches are off and the proxy empty.
void VpnReadSettings(const CQelXmlDocument& document, CQelString& role, CVpnClientSettings& settings);

// --- what the role code fills

// A part that runs on a socket thread of its own. RequestStop is called
// under the VPN lock: it asks the thread to stop, makes its close
// timers due at once and wakes the thread, without waiting. WaitStopped
// waits outside the lock; it is then deleted, which ends its thread.
class IZtVpnThreadPart {
public:
    virtual ~IZtVpnThreadPart() = default;
    virtual void RequestStop() = 0;
    virtual bool WaitStopped(int32_t timeoutMs) = 0;
};

// The primary server with its links; every operation is called under the
// VPN lock and acts on every live link.
class IZtVpnPrimaryServer : public IZtVpnThreadPart {
public:
    // Empties each link's key table B and puts a fresh key into it for every
    // id of its table A, then makes the link's update timer due.
    virtual void StartLinksKeyUpdate() = 0;
    // True while a link still has key update data to send.
    virtual bool LinksHaveUpdateData() = 0;
    // Tells every link to switch (the new and the old generation).
    virtual void SendSetCurKeyNo(uint8_t newKeyNo, uint8_t oldKeyNo) = 0;
    // Makes the server's key reset timer due in that many seconds.
    virtual void ArmKeyResetTimer(int32_t seconds) = 0;
    // Exchanges each link's tables A and B and empties B.
    virtual void SwapLinksKeys() = 0;
};

// The VPN client on its socket thread.
class IZtVpnClient : public IZtVpnThreadPart {
public:
    // True when the running client takes the settings over (unchanged, or
    // only the account changed while logged out); false: build a new one.
    virtual bool Reconfigure(const CVpnClientSettings& settings) = 0;
    // True once the client's link has ended (its thread still runs): the
    // next restart replaces it and keeps the count of failures.
    virtual bool LinkEnded() { return false; }
};

// A cipher pool with its threads (they stop when it is deleted).
class IZtVpnCipherPool {
public:
    virtual ~IZtVpnCipherPool() = default;
};

// Makes the roles' thread parts. The makers throw when one cannot be made:
// XVRKSockErr (and its kinds) for a socket failure, anything else otherwise.
class IZtVpnRoleFactory {
public:
    virtual ~IZtVpnRoleFactory() = default;
    virtual std::unique_ptr<IZtVpnCipherPool> MakeCipherPool(bool primary, int32_t packets) = 0;
    virtual std::unique_ptr<IZtVpnPrimaryServer> MakePrimaryServer(int32_t port) = 0;
    virtual std::unique_ptr<IZtVpnClient> MakeClient(const CVpnClientSettings& settings) = 0;
};

// What the VPN asks of the service around it.
class IZtVpnHost {
public:
    virtual ~IZtVpnHost() = default;
    // True when the firewall core's start-up reported an error.
    virtual bool FirewallStartError() = 0;
    // Calls read with the running configuration, under the global lock.
    virtual void ReadConfig(const std::function<void(const CQelXmlDocument&)>& read) = 0;
    // A notification to the main object (1 keys generated, 2 key test ended,
    // 6 client failed).
    virtual void Notify(int32_t code) = 0;
};

// Installed at start (null: none, or the service's own host).
void ZtSetVpnRoleFactory(IZtVpnRoleFactory* factory);
IZtVpnRoleFactory* ZtVpnRoleFactory();
void ZtSetVpnHost(IZtVpnHost* host);
IZtVpnHost& ZtVpnHost();

class CVpn {
public:
    CVpn();
    ~CVpn();
    CVpn(const CVpn&) = delete;
    CVpn& operator=(const CVpn&) = delete;

    // Sets m_Stopping, then StopAll; RestartVpn and GenerateRsaVpnKeys then do nothing.
    void Shutdown();
    // Stops every running part in the order of the header.
    void StopAll();
    // Brings the running parts in line with the configuration's role.
    void RestartVpn();
    // Stops a running generation (its end is awaited up to 100 s) and starts a new one.
    void GenerateRsaVpnKeys();

    // The key rotation: its start (false and nothing changed while one runs
    // or without a primary server), its middle once every link sent its new
    // keys, and its end from the server's reset timer.
    bool StartUpdateKeys();
    void OnTxKeysDoneCheck();
    void OnTxKeysMakeReset();

    // The key set in force (an empty reference when none), taken under the VPN lock.
    CVpnKeysRef RsaKeys();
    // Puts a set in force under the VPN lock and releases the previous one;
    // the portal's secure logon takes it over.
    void PutRsaKeysInForce(CVpnRsaKeys* keys);
    bool ImportPublicKey(const CQelXmlNode& element);
    void WriteRsaKeys(CQelXmlDocument& document);
    void WriteServerPublicKey(CQelXmlDocument& document);
    // n and e of the key set in force as hexadecimal texts; false without one.
    bool GetServerPublicKey(CQelString& n, CQelString& e);

    bool Stopping() const { return m_Stopping; }
    CQelString Role();
    bool HasPrimaryServer();
    bool HasClient();
    // Waits for the key test thread (at most ms); true when it ended or there is none.
    bool WaitRsaKeysTest(int32_t ms);
    // Waits for a running generation to end its work (the thread stays for a stop).
    bool WaitKeyGeneration(int32_t ms);

    // --- the fields, in the order of the data model

    volatile bool m_Stopping = false;
    uint8_t m_KeyNo = 0;
    uint8_t m_MaxKeyNo = 0;
    uint8_t m_CurrentKeyNo = 0;
    int32_t m_ClientFailures = 0;
    CRsaKeysTestThread* m_RsaKeysTest = nullptr;
    std::unique_ptr<IZtVpnCipherPool> m_PrimaryCrypt, m_SecondaryCrypt;
    std::unordered_map<uint32_t, CPrimaryVpn*> m_LinksByAddress;
    std::unordered_map<int32_t, CPrimaryVpn*> m_LinksById;
    std::unordered_map<int32_t, uint32_t> m_ClientFlags;
    std::unordered_map<int32_t, uint32_t> m_UserIps;
    std::unordered_map<int32_t, bool> m_SecondaryAllowed;
    std::unordered_map<int32_t, CQelString> m_RelayIds;
    std::unordered_map<int32_t, CQelString> m_LanRanges;
    std::unordered_map<uint32_t, int32_t> m_IdByIp;
    CVpnKeyTable<sIdKey, sIdKeyData, sIdKeyHash> m_PairKeys;
    CVpnKeyTable<sIdKey, sIdKeyData, sIdKeyHash> m_NextPairKeys;
    CVpnKeyTable<int32_t, sUsersSalt> m_Salts;
    CVpnRsaKeys* m_RsaKeys = nullptr;
    CVpnRsaKeys m_ServerPublicKey;
    CVpnRsaKeys m_ReceivedServerKey;
    CGenVpnRsaKeysThread* m_GenKeysThread = nullptr;
    CQelString m_Role;
    // The server owns its socket thread and its links.
    std::unique_ptr<IZtVpnPrimaryServer> m_PrimaryServer;
    // The client owns its socket thread.
    std::unique_ptr<IZtVpnClient> m_Client;
    // The primary server's live links, in the order they were accepted.
    std::vector<CPrimaryVpn*> m_Links;

    // --- the user registry of the primary server (VpnUserRegistry.cpp)

    // Registers a user whose login was verified; false (nothing registered)
    // for an id or address already registered, or a relayed login through
    // an id that may not act as secondary server. The LAN ranges are taken
    // up to the first bad, overlapping or reserved one. Takes the VPN lock.
    bool AddUser(int32_t id, uint32_t ip, CPrimaryVpn* link, bool secondaryAllowed, uint32_t clientFlags,
                 CQelString relayIds, CQelString lanRanges);
    // Logs out the user of the id and the user that holds ip, if they
    // differ; caller's link is never closed by it. Takes the VPN lock.
    void RemoveUser(int32_t id, uint32_t ip, CPrimaryVpn* caller, bool notifyRelays);
    // Whether the id is logged in over the link as a member that may act as
    // secondary server, the only one whose relayed logins are taken (under
    // the VPN lock).
    bool IsSecondaryServerOn(int32_t id, const CPrimaryVpn* link) const;
    // Whether every id of a relay path (4 bytes each, host order) may act
    // as secondary server (under the VPN lock).
    bool RelaysAllowed(std::string_view relayIds) const;
    // Makes every live link close itself on its own thread (under the VPN lock).
    void CloseAllLinks();
    // A link joins and leaves the list (under the VPN lock).
    void AddLink(CPrimaryVpn* link);
    void RemoveLink(CPrimaryVpn* link);

private:
    void RemoveOne(int32_t id, CPrimaryVpn* caller, bool notifyRelays, uint32_t* address);
    void ImportRsaKeys();
    void StartClient(const CVpnClientSettings& settings);
    void StopPart(std::unique_ptr<IZtVpnPrimaryServer>& part);
    static void StopPart(std::unique_ptr<IZtVpnClient>& part);
};

// The VPN object, null until first needed and after the service's stop.
extern CVpn* g_Vpn;

// The GUI command GenerateRsaVpnKeys: nothing after a failed firewall
// start-up; makes the VPN object when there is none, then starts a generation.
void EnsureVpnAndGenerateKeys();
// The main object's way in: makes the VPN object when there is none, then restarts it.
void EnsureVpnAndRestart();
// At the service's stop: Shutdown, then the object is deleted.
void ZtDeleteVpn();
