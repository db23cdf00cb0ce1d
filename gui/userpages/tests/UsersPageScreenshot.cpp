// The users page in the main sheet for a person to look at: users logged on
// at different idle times (their activity colours), one disabled, live
// balances and connections, grabbed into the PNG named on the command line.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>

#include "foundation/core/QelXmlDocument.h"
#include "gui/rulepages/RulePages.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ZTSheet.h"
#include "gui/userpages/UserPages.h"

namespace {

const char* const kConfig = R"(<ZeltraneConfig>
 <IpAddressesLists><List name="office"/><List name="printers"/></IpAddressesLists>
 <UsersLists>
  <User Id="1" Login="anna" FullName="Anna Berg" Comment="front desk" Balance="25" MinimumBalance="0"/>
  <User Id="2" Login="boris" FullName="Boris Klein" Comment="accounts" ConnLimit="50"/>
  <User Id="3" Login="carla" FullName="Carla Diaz" Comment="away until May" Disabled="true"/>
  <User Id="4" Login="dmitri" FullName="Dmitri Volkov" FixedIp="printers" AllowedIp="office"/>
  <User Id="5" Login="eva" FullName="Eva Lund" Comment="laptop &amp; phone"/>
  <User Id="6" Login="guest" FullName="Guest account" Comment="no logon yet"/>
  <Settings LastId="6"/>
 </UsersLists>
</ZeltraneConfig>)";

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The state the link would deliver: anna active now, boris half a minute
// back, carla (disabled) five minutes back, eva at two addresses twenty
// minutes back, dmitri at his printer list's address.
void FeedState() {
    const uint32_t now = GuiTickCount();
    auto logon = [now](int id, const char* ip, uint32_t idle) {
        return "<LogonIp Id=\"" + std::to_string(id) + "\" Ip=\"" + ip +
               "\" dt=\"1766130000\" LastActivityTime=\"" + std::to_string(int32_t(now - idle)) + "\"/>";
    };
    const std::string xml =
        "<FirewallStateInfo><LogonIps>" + logon(1, "10.77.1.2", 1000) + logon(2, "10.77.1.3", 30000) +
        logon(3, "10.77.1.4", 300000) + logon(5, "10.77.1.5", 1200000) + logon(5, "10.77.1.6", 1300000) +
        logon(4, "10.77.1.9", 45000) +
        "</LogonIps><UsersStat>"
        "<UserStat Id=\"1\" Balance=\"24.75\" MinBalance=\"0\" ConnX=\"3\" ConnMax=\"2147483647\"/>"
        "<UserStat Id=\"2\" Balance=\"-1.5\" MinBalance=\"-10\" ConnX=\"12\" ConnMax=\"50\"/>"
        "<UserStat Id=\"3\" Balance=\"0\" MinBalance=\"0\" ConnX=\"0\" ConnMax=\"2147483647\"/>"
        "<UserStat Id=\"4\" Balance=\"100\" MinBalance=\"5\" ConnX=\"1\" ConnMax=\"2147483647\"/>"
        "<UserStat Id=\"5\" Balance=\"7.2\" MinBalance=\"0\" ConnX=\"8\" ConnMax=\"2147483647\"/>"
        "</UsersStat></FirewallStateInfo>";
    CQelXmlDocument state;
    if (state.Parse(CQelString(xml.c_str())))
        GuiRefillUserTables(state.GetRootElement(), 0);
}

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
        CGuiDataLock hold("UsersPageScreenshot");
        GuiConfigText = CQelString(kConfig);
    }
    g_ZtTrayAvailable = [] { return false; };
    RegisterRulePages();
    RegisterUserPages();
    CZTSheet sheet(nullptr);
    if (!sheet.Create())
        return 1;
    sheet.resize(1280, 560);
    sheet.show();
    FeedState();
    sheet.SetActivePage(sheet.FindPageByClass("CUsersPage"), -1);
    Pump(800);
    if (!sheet.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    GuiClearSharedData();
    return 0;
}
