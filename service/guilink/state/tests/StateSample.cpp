// Writes a state document with every section and awkward texts (quotes,
// angle brackets, control bytes, broken UTF-8, a local owner) to standard
// output, for the check that a Python reader parses it after its first line.

#include <cstdio>
#include <unistd.h>

#include "service/guilink/state/FirewallStateInfo.h"
#include "service/guilink/state/tests/FakeStateSources.h"

int main() {
    CFakeStateSources src;
    ZtStateAdapter a;
    a.m_RealName = "NIC \"one\" <&> \x01\xFF";
    a.m_Name = "lan";
    a.m_IsWan = true;
    src.m_Adapters = {a};
    src.m_Phonebook = {"dial-up \xD0\x9F"};
    src.m_Routes = {{0, 0, 0x0A000001, 1, "lan"}};
    src.m_HaveArp = true;
    src.m_Arp.m_Service = {{0x0A000005, {1, 2, 3, 4, 5, 6}, true}};
    CEnumConn c = ZtSampleConn(1);
    c.m_RuleName = CQelString("r\0\x02]]>\r\n", 7);
    c.m_Directions[1] = 1;
    src.m_Conns = {c, ZtSampleConn(2)};
    src.m_HaveUsage = true;
    src.m_Config.Parse("<Config><HttpCache><Cache Name=\"c\"/></HttpCache><UsersLists><User Id=\"x\"/>"
                       "</UsersLists><Rules><Rule Name=\"r\"/></Rules></Config>");
    src.m_Caches["c"] = {};
    src.m_RuleCounters["r"] = {};
    src.m_Logons = {{1, 0x0A000005, 5, 6}};
    src.m_Vpn.m_Users = {{1, 2, "\xC3", {{1, 2}}}};
    CFakeTcpTable table;
    PlatformTcpRow row;
    row.m_State = 5;
    row.m_LocalIp = c.m_Blocks[0].ip_a;
    row.m_LocalPort = c.m_Blocks[0].port_a;
    row.m_RemoteIp = c.m_Blocks[0].ip_b;
    row.m_RemotePort = c.m_Blocks[0].port_b;
    row.m_Pid = 42;
    table.m_Rows = {row};
    table.m_Modules[42] = {"prog\x7F\x01", "/opt/\xE2\x82\xAC/prog"};
    ZtSetLocalTcpTable(&table);
    CFirewallStateInfo::CTimeStamp stamp;
    const std::string text = CFirewallStateInfo::GetState(stamp, 0xFFFFFFFF, &src);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
