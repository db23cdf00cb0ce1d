#include "service/host/VpnLinks.h"

#include <algorithm>
#include <cstdio>

#include "foundation/core/QelWin32Locker.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/ZTNotify.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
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
        CQelXmlNode root = g_pConfig ? g_pConfig->GetDocument().GetRootElement() : CQelXmlNode();
        CQelXmlNode settings = root.IsNull() ? root : root.FindChild("Settings");
        const std::string text(settings.IsNull() ? "" : settings.GetAttribute("VpnReconnectSeconds").View());
        int32_t read[3] = {};
        if (std::sscanf(text.c_str(), "%d,%d,%d", &read[0], &read[1], &read[2]) == 3 && read[0] > 0 &&
            read[1] > 0 && read[2] > 0)
            std::copy(read, read + 3, waits);
    }
    if (failures <= 1)
        return waits[0];
    if (failures == 2)
        return waits[1];
    if (failures == 3)
        return waits[2];
    return 0;
}

void ZtInstallVpnLinks() {
    CZtGlobalHold hold("ZtInstallVpnLinks()");
    ZtConfigHooks().m_pVpnNetwork = &g_Range;
    ZtGuiCommandHooks().m_pVpn = &g_GuiVpn;
    ZeSetReReadHook(ResolveVpnAdapterAgain);
    hold.UnLock();
    ZtSetVpnRenewSource(&g_RenewSource);
    ZtSetVpnAddressPlanSource(VpnAddressPlanOfService);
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
