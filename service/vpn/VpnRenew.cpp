#include "service/vpn/VpnRenew.h"

#include <string>

#include "foundation/core/QelLogging.h"
#include "service/config/ConfigValues.h"
#include "platform/Clock.h"
#include "platform/AddressControl.h"

namespace {

IZtVpnRenewSource* g_Source = nullptr;
CVpnAddressRenewer g_StandardRenewer;
IZtVpnRenewer* g_Renewer = &g_StandardRenewer;
VpnRenewClock g_Clock = PlatformTickCount;

// Under the global lock.
int32_t g_AttemptsLeft = 0;
uint32_t g_LastAttempt = 0;

constexpr uint32_t kAttemptSpacingMs = 9999;

} // namespace

bool CVpnAddressRenewer::Renew(const CQelString& adapter, uint32_t address, uint32_t mask) {
    std::string error;
    if (PlatformLinkSetIpv4(adapter.CStr(), address, mask, &error))
        return true;
    LogPrintf(nullptr, "VPN adapter %s: %s\n", adapter, CQelString(error.c_str()));
    return false;
}

void ZtSetVpnRenewSource(IZtVpnRenewSource* source) {
    CZtGlobalHold hold("ZtSetVpnRenewSource()");
    g_Source = source;
}

void ZtSetVpnRenewer(IZtVpnRenewer* renewer) {
    CZtGlobalHold hold("ZtSetVpnRenewer()");
    g_Renewer = renewer ? renewer : &g_StandardRenewer;
}

void ZtSetVpnRenewClock(VpnRenewClock clock) {
    CZtGlobalHold hold("ZtSetVpnRenewClock()");
    g_Clock = clock ? clock : PlatformTickCount;
}

int32_t VpnRenewAttemptsLeft() {
    CZtGlobalHold hold("VpnRenewAttemptsLeft()");
    return g_AttemptsLeft;
}

void VpnRenewReset() {
    CZtGlobalHold hold("VpnRenewReset()");
    g_AttemptsLeft = 0;
    g_LastAttempt = 0;
}

void StartIpconfig_renew(int32_t n) {
    CZtGlobalHold hold("StartIpconfig_renew()");
    CQelString name;
    if (!g_Source || !g_Source->VpnAdapter(name) || g_Source->ShuttingDown())
        return;
    if (n < 0) {
        if (g_AttemptsLeft <= 0 || g_Clock() - g_LastAttempt <= kAttemptSpacingMs)
            return;
        uint32_t address = 0;
        if (!g_Source->AdapterAddress(name, address)) {
            // the time of the last attempt stays, so the next pass may take another
            g_AttemptsLeft--;
            return;
        }
        if (address == g_Source->ExpectedAddress()) {
            g_AttemptsLeft = 0;
            return;
        }
    }
    const uint32_t expected = g_Source->ExpectedAddress(), mask = g_Source->VpnMask();
    IZtVpnRenewer* renewer = g_Renewer;
    hold.UnLock();
    LogPrintf(nullptr, ">>>Updating IP address for vpn adaper %s%s\n", name, n < 0 ? " next try..." : "");
    bool started = renewer->Renew(name, expected, mask);
    if (started)
        LogPrintf(nullptr, "<<<Updating IP address for vpn adaper %s - service is started normally\n", name);
    else
        LogPrintf(nullptr, "<<<Updating IP address for vpn adaper %s - service starting is failed\n", name);
    hold.Lock();
    if (n > 0) {
        g_AttemptsLeft = n;
        g_LastAttempt = g_Clock();
    } else if (g_AttemptsLeft > 0) {
        g_AttemptsLeft--;
        g_LastAttempt = g_Clock();
    }
}
