// Process priority, the system DNS servers and the adapters named as the VPN
// adapter and the only PPPoE interface.
#include <cstring>
#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/net/QelHostName.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/LinkControl.h"
#include "platform/NetworkParams.h"
#include "platform/ProcessPriority.h"
#include "service/config/BindingListAdapters.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/ResolvConf.h"

uint32_t g_DnsServers[kZtMaxDnsServers] = {};
int32_t g_DnsServersCount = 0;
int32_t g_VpnAdapterNumber = -4;
int32_t g_VpnAdapterIfIndex = -1;
CQelString g_VpnAdapterName;
int32_t g_PPPoEAdapterNumber = -4;
int32_t g_PPPoEAdapterIfIndex = -1;
CQelString g_PPPoEAdapterName;

namespace {

struct PriorityClass {
    const char* m_Name;
    const char* m_ClassName;
    int32_t m_Nice;
};
const PriorityClass kPriorities[] = {
    {"Normal", "NORMAL_PRIORITY_CLASS", ePriorityNormal},
    {"Above Normal", "ABOVE_NORMAL_PRIORITY_CLASS", ePriorityAboveNormal},
    {"High", "HIGH_PRIORITY_CLASS", ePriorityHigh},
    {"Realtime", "REALTIME_PRIORITY_CLASS", ePriorityRealtime},
};

CQelString& ResolvConfPath() {
    static CQelString path(kPlatformResolverFile);
    return path;
}

} // namespace

void ZtSetResolvConfPath(const CQelString& path) {
    ResolvConfPath() = path;
}

bool SetServicePriority() {
    static const CQelString name("SetServicePriority()");
    CZtGlobalHold hold(name);
    return g_pConfig && ZtSetServicePriority(*g_pConfig);
}

bool ZtSetServicePriority(const CConfig& config) {
    static const CQelString name("SetServicePriority()");
    CZtGlobalHold hold(name);
    CQelXmlNode root = config.GetDocument().GetRootElement();
    CQelString wanted = root.FindChild(config.Names().Settings).GetAttribute(CQelString("Priority"));
    for (const PriorityClass& p : kPriorities) {
        if (wanted != p.m_Name)
            continue;
        int32_t current = 0;
        if (PlatformGetProcessNice(current) && current == p.m_Nice)
            return true;
        {
            CQelLogColorScope color(5);
            LogPrintf(nullptr, "Setting service process priority to %s\n", p.m_ClassName);
        }
        if (PlatformSetProcessNice(p.m_Nice))
            return true;
        CQelLogColorScope color(1);
        LogPrintf(nullptr, "Error setting service process priority class to %s, last error = %d\n",
                  p.m_ClassName, PlatformGetLastError());
        return false;
    }
    return false;
}

void GetDnsServers(bool verbose) {
    static const CQelString name("GetDnsServers()");
    // The file is read before the lock is taken: only the list is the lock's.
    ZtResolvConf conf;
    bool read = ZtReadResolvConf(ResolvConfPath(), conf);
    uint32_t error = read ? 0 : uint32_t(PlatformGetLastError());
    CZtGlobalHold hold(name);
    uint32_t servers[kZtMaxDnsServers] = {};
    int32_t count = 0;
    if (!read) {
        if (!verbose)
            return;
        LogPrintf(nullptr, "Can't get DNS IP addresses list: %S can't be read. Return Value: %08x\n",
                  ResolvConfPath(), error);
    } else {
        if (verbose) {
            LogPrintf(nullptr, "Host Name: %s\n", QelGetHostName());
            LogPrintf(nullptr, "Domain Name: %S\n", conf.m_Domain);
        }
        for (uint32_t ip : conf.m_Servers) {
            if (count >= kZtMaxDnsServers)
                break;
            servers[count++] = ip;
        }
        if (count != g_DnsServersCount || std::memcmp(servers, g_DnsServers, sizeof(servers)) != 0) {
            std::memcpy(g_DnsServers, servers, sizeof(servers));
            g_DnsServersCount = count;
            verbose = true;
        }
    }
    if (!verbose)
        return;
    CQelString all;
    char text[kQelIpTextSize];
    if (count > 0) {
        CQelString line("DNS Servers:");
        for (int32_t i = 0; i < count; ++i) {
            line = line + " " + QelIpToString(text, servers[i]);
            all = i == 0 ? CQelString(text) : all + ", " + text;
        }
        LogPrintf(nullptr, "%S\n", line);
    } else {
        LogPrintf(nullptr, "There are no DNS servers known by system.\n");
    }
    if (IZtDnsLog* log = ZtConfigHooks().m_pDnsLog) {
        uint32_t first4[4] = {servers[0], servers[1], servers[2], servers[3]};
        log->AddDnsServersRecord(PlatformTimeNow(), first4, all);
    }
}

// --- named interfaces ------------------------------------------------------

CZtBindingListAdapters::CZtBindingListAdapters(const CQelString& path) : m_Path(path) {}

bool CZtBindingListAdapters::FindAdapter(const CQelString& name, ZtNamedAdapter& out) {
    CQelString path = m_Path.Length() ? m_Path : CQelFile::GetExeDirectory() + "Bindings.txt";
    CQelFile file(path, "R|Sr");
    if (!file.IsOpen())
        return false;
    CQelString text;
    file.ReadString(text, int32_t(file.Length()), 0);
    std::string all(text.View());
    int32_t number = 0;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? all.size() : end + 1;
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#')
            continue;
        size_t b = line.find_first_of(" \t", a);
        size_t c = b == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", b);
        if (c == std::string::npos)
            continue;
        size_t d = line.find_first_of(" \t\r", c);
        std::string lower = line.substr(a, b - a), tap = line.substr(c, d == std::string::npos ? d : d - c);
        ++number;
        if (name.View() != tap && name.View() != lower)
            continue;
        PlatformLinkState state;
        std::string error;
        if (!PlatformLinkQuery(tap, state, &error))
            return false; // the TAP is gone
        out.m_AdapterNumber = number;
        out.m_IfIndex = state.m_Index;
        return true;
    }
    return false;
}

namespace {

void ResolveNamed(const CQelString& wanted, int32_t& number, int32_t& ifIndex, CQelString& keptName) {
    number = -4;
    ifIndex = -1;
    keptName.Empty();
    if (wanted.Length() == 0)
        return;
    static CZtBindingListAdapters s_Bindings;
    IZtAdapterTable* table = ZtConfigHooks().m_pAdapters;
    ZtNamedAdapter found;
    if ((table ? table : &s_Bindings)->FindAdapter(wanted, found)) {
        number = found.m_AdapterNumber;
        ifIndex = found.m_IfIndex;
        keptName = wanted;
    }
}

} // namespace

void CConfig::ResolveVpnAdapter() {
    ResolveNamed(Section(m_Names.VpnRole).GetAttribute(m_Names.VpnRole_VpnAdapter), g_VpnAdapterNumber,
                 g_VpnAdapterIfIndex, g_VpnAdapterName);
}

void CConfig::ResolvePPPoEInterface() {
    ResolveNamed(Section(m_Names.Settings).GetAttribute(m_Names.Settings_TheOnlyPPPoEInterface),
                 g_PPPoEAdapterNumber, g_PPPoEAdapterIfIndex, g_PPPoEAdapterName);
}
