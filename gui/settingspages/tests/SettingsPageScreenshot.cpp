// The general settings page in the main sheet for a person to look at: the
// sheet opened on a configuration with some settings and relay algorithms,
// the usage lines (and the window title's) filled from a state document,
// grabbed into the PNG named on the command line.
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>

#include "gui/rulepages/RulePages.h"
#include "gui/settingspages/Settings2Page.h"
#include "gui/settingspages/SettingsPages.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ZTSheet.h"

namespace {

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const char* const kConfig = R"(<ZeltraneConfig>
  <Settings Priority="Above Normal" MaxSynPerIp="40" TcpNullScanBlock="true" DisableFirewall="no"
            DefaultCCAlgoritm="bbr&#0;relay1" HttpWebServerRequestWaitTo="30"
            AutoDialRasLogFileName="Logs/autodial.log" AutoDialZeltraneDynamicDNSUserPassword="x"/>
  <CCTcpServers><CCTcpServer Name="relay1"><List><FlowPacing ccName="bbr"/></List></CCTcpServer></CCTcpServers>
  <Adapters><Adapter name="lan0"/><Adapter name="wan0"/></Adapters>
  <VpnRole Type="VPN Client" VpnAdapter="lan0" Login="branch" Password="00" ServerIp="192.0.2.1:8000"
           SavePassword="true"><RsaPublicKey n="" e=""/></VpnRole>
  <DhcpServers><DhcpServer AdapterName="lan0" IpAddressRange="10.0.1.10-10.0.1.99" SubnetMask="255.255.255.0"
    RouterIp="Firewall IP" DNSIp="Firewall IP" LeaseTime="48" RenewalTime="24" RebindingTime="42" WINSIp="None"
    DomainName="office.lan"><AddressMap EthernetAddr="00:11:22:33:44:55" Ip="10.0.1.5"/></DhcpServer></DhcpServers>
  <CronTab LastTime="0">
    <Item id="1" Minute="0" Hour="3" DayOfMonth="*" Month="*" DayOfWeek="*" Task="CheckForUpdates"/>
    <Item id="2" Minute="0" Hour="0" DayOfMonth="1" Month="*" DayOfWeek="*" Task="BatchSetBalances" Disable="true"/>
  </CronTab>
  <Gateways><Gateway Ip="192.0.2.254" Bandwidth="125000"/><Gateway Adapter="wan0" Bandwidth="32768"/></Gateways>
</ZeltraneConfig>)";

const char* const kState =
    R"(<FirewallStateInfo><Usage PagefileUsage="183500800" PeakPagefileUsage="201326592"
  kernel="2.5" user="7.25" summ="9.75" cores="8"/>
  <VpnInfo VpnRouterIp="10.1.0.1" VpnClientIp="10.1.255.253" VpnSubnetMask="255.255.0.0" VpnConnectStatus="Connected"
    ServerFingerprint="&lt;no key&gt;" ClientFingerprint="0979:3BC2:B9A7:EFE0:6215:7D26:F1E2:BC2A">
    <VpnUser Id="1" Ip="10.1.0.9" Name="alice" IpLanRanges="192.168.1.0-192.168.1.255"/>
    <VpnUser Id="2" Ip="10.1.0.10" Name="bob"/>
  </VpnInfo></FirewallStateInfo>)";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    QApplication::setFont(font);
    {
        CGuiDataLock hold("SettingsPageScreenshot");
        GuiConfigText = kConfig;
        if (!GuiStateDocument.Parse(CQelString(kState)))
            return 1;
    }
    g_ZtTrayAvailable = [] { return false; };
    RegisterRulePages();
    RegisterSettingsPages();
    CZTSheet sheet(nullptr);
    if (!sheet.Create())
        return 1;
    sheet.resize(1280, 760);
    sheet.show();
    sheet.SetActivePage(sheet.FindPageByClass("CSettings2Page"), -1);
    Pump(800);
    sheet.OnTimer(4); // the title's usage line
    Pump(200);
    if (sheet.windowTitle().indexOf("CPU usage: kernel=2.5%") < 0) {
        fprintf(stderr, "the window title has no usage line: %s\n", sheet.windowTitle().toUtf8().constData());
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!sheet.grab().save(out))
        return 1;
    // the other pages beside it, for a look at their layout ("x.png" -> "x-<page>.png")
    const struct {
        const char* className;
        const char* suffix;
    } others[] = {{"CFirewallVpnRolePage", "vpnrole"},
                  {"CVpnUsersListPage", "vpnusers"},
                  {"CDhcpServersPage", "dhcp"},
                  {"CCronTabPage", "crontab"},
                  {"CGatewaysPage", "gateways"}};
    sheet.OnZTNotify(eGuiNotifyState);
    for (const auto& o : others) {
        sheet.SetActivePage(sheet.FindPageByClass(o.className), -1);
        Pump(400);
        QString name = out;
        name.insert(name.lastIndexOf('.'), QString("-") + o.suffix);
        if (!sheet.grab().save(name))
            return 1;
    }
    GuiClearSharedData();
    return 0;
}
