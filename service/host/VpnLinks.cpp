#include "service/host/VpnLinks.h"

#include <algorithm>
#include <cstdio>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/ZTNotify.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "platform/Clock.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PktThread.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/host/VpnPacketLinks.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnPrimaryServer.h"
#include "service/vpn/VpnRenew.h"
#include "service/vpn/VpnUserRegistry.h"

namespace {

// The VPN's clock advances with the housekeeping rounds.
class CVpnTickDuty : public IZtCleanerDuty {
public:
    void RunDuty() override { ZtAdvanceVpnTick(); }
};

CVpnTickDuty g_VpnTickDuty;

// The address range of VPN users' addresses (the global lock is held).
class CVpnNetworkRange : public IZtVpnNetwork {
public:
    void GetRange(uint32_t& lowest, uint32_t& highest) override {
        lowest = g_VpnFirstIp;
        highest = g_VpnLastIp;
    }
};

class CGuiVpn : public IZtGuiVpn {
public:
    void EnsureVpnAndGenerateKeys() override { ::EnsureVpnAndGenerateKeys(); }
    bool GetServerPublicKey(CQelString& n, CQelString& e) override {
        CVpn* vpn = Vpn();
        return vpn && vpn->GetServerPublicKey(n, e);
    }
    bool ImportPublicKey(const CQelXmlNode& command) override {
        CVpn* vpn = Vpn();
        if (!vpn || !vpn->ImportPublicKey(command))
            return false;
        ZtVpnWriteKeysIntoMainObject(true);
        PostZTNotify(32, CQelString()); // applied and saved by the main object
        return true;
    }

private:
    static CVpn* Vpn() {
        CQelWin32Locker lock(&g_VpnLock, CQelString("CGuiVpn::Vpn()"));
        lock.Lock(-1);
        CVpn* vpn = g_Vpn;
        lock.UnLock();
        return vpn;
    }
};

// What the renewal reads of the engine and the configuration (global lock held).
class CVpnRenewSource : public IZtVpnRenewSource {
public:
    bool VpnAdapter(CQelString& name) override {
        name = g_VpnAdapterName;
        return g_VpnAdapterNumber != -4 && name.Length() > 0;
    }
    bool ShuttingDown() override { return ZtMainObjectShuttingDown(); }
    bool AdapterAddress(const CQelString& name, uint32_t& address) override {
        CMibII::NicInfo* nic = GetAdapterByName(name);
        if (!nic || !nic->m_Ip)
            return false;
        address = nic->m_Ip;
        return true;
    }
    uint32_t ExpectedAddress() override { return g_VpnClientIp; }
    uint32_t VpnMask() override { return g_VpnNetMask; }
};

// The VPN adapter is named in the configuration but may be bound after the
// configuration was applied (the driver's adapters are read again on every
// change): its number is looked up again after each re-read (global lock held).
void ResolveVpnAdapterAgain() {
    if (g_pConfig)
        g_pConfig->ResolveVpnAdapter();
}

// What members' LAN ranges are checked against: the users' address pool,
// and the router's and the gateway's own VPN addresses (the VPN lock is
// held; the global lock is taken here, after it).
void VpnAddressPlanOfService(SVpnAddressPlan& plan) {
    CZtGlobalHold hold("VpnAddressPlanOfService()");
    plan.m_First = g_VpnFirstIp;
    plan.m_Last = g_VpnLastIp;
    plan.m_Reserved = {g_VpnClientIp, g_VpnDefaultClientIp, g_VpnRouterIp};
}

// The numbers of a Settings attribute of the form "a,b,c" (global lock
// held): false unless it holds that many (1 to 5), each above zero.
bool ReadSettingNumbers(const char* name, int32_t* out, int32_t count) {
    CQelXmlNode root = g_pConfig ? g_pConfig->GetDocument().GetRootElement() : CQelXmlNode();
    CQelXmlNode settings = root.IsNull() ? root : root.FindChild("Settings");
    const std::string text(settings.IsNull() ? "" : settings.GetAttribute(name).View());
    int32_t read[5] = {};
    char end = 0;
    if (count < 1 || count > 5 ||
        std::sscanf(text.c_str(), "%d,%d,%d,%d,%d%c", &read[0], &read[1], &read[2], &read[3], &read[4],
                    &end) != count)
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (read[i] <= 0)
            return false;
    std::copy(read, read + count, out);
    return true;
}

// The timers of the next server or client role: VpnKeepAliveSeconds
// ("120,300": the keep-alive's period and the silence that ends a link) and
// VpnKeyRotationSeconds ("1800,10790,60,120,300": how often the key round
// is checked, how long after the last one it is due, how long a link waits
// with the new keys queued and after they are sent before its part is done,
// and how long after the switch the old keys go). A lab shortens them; a
// malformed value is ignored.
void VpnRoleTimesOfService(CPrimaryVpnSide::SPeriods& server, SVpnClientRoleOptions& client) {
    constexpr int64_t kSecond = 1000000;
    CZtGlobalHold hold("VpnRoleTimesOfService()");
    int32_t link[2] = {};
    if (ReadSettingNumbers("VpnKeepAliveSeconds", link, 2)) {
        if (link[0] >= link[1])
            LogPrintf(nullptr,
                      "VpnKeepAliveSeconds: the keep-alive must come before the idle end; ignored\n");
        else {
            server.m_KeepAlive = client.m_KeepAliveMicros = link[0] * kSecond;
            server.m_Idle = client.m_IdleMicros = link[1] * kSecond;
        }
    }
    int32_t rotation[5] = {};
    if (ReadSettingNumbers("VpnKeyRotationSeconds", rotation, 5)) {
        server.m_RotationCheck = rotation[0] * kSecond;
        server.m_RotationDueMs = uint32_t(rotation[1]) * 1000u;
        server.m_TxKeysWait = rotation[2] * kSecond;
        server.m_TxKeysDone = rotation[3] * kSecond;
        server.m_KeyResetSeconds = rotation[4];
    }
}

CZtVpnPrimaryFactory g_RoleFactory;
CVpnNetworkRange g_Range;
CGuiVpn g_GuiVpn;
CVpnRenewSource g_RenewSource;

} // namespace

void ZtVpnWriteKeysIntoMainObject(bool serverPublicKey) {
    CQelWin32Locker lock(&g_VpnLock, CQelString("ZtVpnWriteKeysIntoMainObject()"));
    lock.Lock(-1);
    {
        CZtGlobalHold hold("ZtVpnWriteKeysIntoMainObject() - 2");
        if (g_Vpn && g_pZTSheetEmulator) {
            CQelXmlDocument& doc = g_pZTSheetEmulator->m_Doc;
            if (serverPublicKey)
                g_Vpn->WriteServerPublicKey(doc);
            else
                g_Vpn->WriteRsaKeys(doc);
            g_pZTSheetEmulator->m_ConfigText =
                doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
        }
    }
    lock.UnLock();
}

int32_t ZtVpnReconnectSeconds() {
    CQelWin32Locker lock(&g_VpnLock, CQelString("ZtVpnReconnectSeconds()"));
    lock.Lock(-1);
    int32_t failures = g_Vpn ? g_Vpn->m_ClientFailures : 0;
    lock.UnLock();
    // 15, 60 and 90 s, or the three waits of the setting VpnReconnectSeconds
    // ("15,60,90"; a lab shortens them)
    int32_t waits[3] = {15, 60, 90};
    {
        CZtGlobalHold hold("ZtVpnReconnectSeconds()");
        ReadSettingNumbers("VpnReconnectSeconds", waits, 3);
    }
    // after the third failure every attempt waits the longest: a member
    // whose server was down for longer comes back once it is up again
    if (failures <= 1)
        return waits[0];
    if (failures == 2)
        return waits[1];
    return waits[2];
}

int64_t ZtVpnReconnectMicroseconds() {
    int32_t waits[3] = {};
    bool set;
    {
        CZtGlobalHold hold("ZtVpnReconnectMicroseconds()");
        set = ReadSettingNumbers("VpnReconnectMilliseconds", waits, 3);
    }
    if (!set)
        return int64_t(ZtVpnReconnectSeconds()) * 1000000;
    CQelWin32Locker lock(&g_VpnLock, CQelString("ZtVpnReconnectMicroseconds()"));
    lock.Lock(-1);
    const int32_t failures = g_Vpn ? g_Vpn->m_ClientFailures : 0;
    lock.UnLock();
    return int64_t(waits[failures <= 1 ? 0 : failures == 2 ? 1 : 2]) * 1000;
}

void ZtAdvanceVpnTick() {
    // the wall clock in 4-second steps, and never back: a gateway that
    // started again seals records newer than its last run's, which the
    // receivers take as a sender that started over
    const uint32_t wall = uint32_t(uint64_t(PlatformTimeNow()) / 4);
    uint32_t tick = g_VpnTick.load();
    while (!g_VpnTick.compare_exchange_weak(tick, int32_t(wall - tick) > 0 ? wall : tick + 1)) {
    }
}

void ZtInstallVpnLinks() {
    CZtGlobalHold hold("ZtInstallVpnLinks()");
    ZtRemoveCleanerDuty(&g_VpnTickDuty);
    ZtAddCleanerDuty(eZtCleanerAfterArp, &g_VpnTickDuty);
    ZtAdvanceVpnTick();
    ZtConfigHooks().m_pVpnNetwork = &g_Range;
    ZtGuiCommandHooks().m_pVpn = &g_GuiVpn;
    ZeSetReReadHook(ResolveVpnAdapterAgain);
    hold.UnLock();
    ZtSetVpnRenewSource(&g_RenewSource);
    ZtSetVpnAddressPlanSource(VpnAddressPlanOfService);
    g_RoleFactory.m_pTimes = VpnRoleTimesOfService;
    if (!ZtVpnRoleFactory())
        ZtSetVpnRoleFactory(&g_RoleFactory);
    ZtInstallVpnPacketLinks();
}

void ZtVpnStateFingerprints(CQelString& server, CQelString& client) {
    server = client = "<no key>";
    CQelWin32Locker lock(&g_VpnLock, CQelString("ZtVpnStateFingerprints()"));
    lock.Lock(-1);
    if (g_Vpn) {
        if (g_Vpn->m_RsaKeys)
            g_Vpn->m_RsaKeys->GetFingerprintText(server);
        g_Vpn->m_ServerPublicKey.GetFingerprintText(client);
    }
    lock.UnLock();
}
