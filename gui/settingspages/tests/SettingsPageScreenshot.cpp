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
</ZeltraneConfig>)";

const char* const kState =
    R"(<FirewallStateInfo><Usage PagefileUsage="183500800" PeakPagefileUsage="201326592"
  kernel="2.5" user="7.25" summ="9.75" cores="8"/></FirewallStateInfo>)";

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
    if (!sheet.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    GuiClearSharedData();
    return 0;
}
