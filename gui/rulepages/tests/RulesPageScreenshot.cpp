// The rules page in the main sheet for a person to look at: the sheet
// opened on a wizard-generated configuration like the lab's, with live
// counters that give some rules their activity markers, grabbed into the
// PNG named on the command line.
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>

#include "foundation/core/QelXmlDocument.h"
#include "gui/rulepages/FirewallRulesPage.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/rulepages/RulePages.h"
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

// Live counters for the first rules that allow traffic: one just now, one
// a minute back, one ten minutes back.
void SetLiveCounters(const CQelXmlDocument& doc) {
    const int32_t ages[] = {1000, 30000, 600000};
    int n = 0;
    CGuiDataLock lock("RulesPageScreenshot");
    for (const CQelXmlNode& rule : ListsOf(doc.GetRootElement(), "Rules", "Rule")) {
        if (AttrText(rule, "Action") != "Allow" || n >= 3)
            continue;
        GuiFirewallInfo.m_Rules[AttrText(rule, "Name")] =
            ConnValMax{3 + n, 0, static_cast<int32_t>(GuiTickCount() - ages[n])};
        ++n;
    }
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
    QFile file(QStringLiteral(ZT_WIZARD_GOLDEN_DIR "/office.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read the configuration\n");
        return 1;
    }
    const QByteArray text = file.readAll();
    {
        CGuiDataLock hold("RulesPageScreenshot");
        GuiConfigText = CQelString(text.constData(), static_cast<int32_t>(text.size()));
    }
    g_ZtTrayAvailable = [] { return false; };
    RegisterRulePages();
    CZTSheet sheet(nullptr);
    if (!sheet.Create())
        return 1;
    sheet.resize(1280, 760);
    sheet.show();
    SetLiveCounters(sheet.m_Config);
    sheet.SetActivePage(sheet.FindPageByClass("CFirewallRulesPage"), -1);
    Pump(800);
    if (!sheet.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    GuiClearSharedData();
    return 0;
}
