// The shapers page in the main sheet for a person to look at: a nested
// tree with user levels and conditions, every row expanded, and the
// expression editor of a condition open, grabbed into the PNG named on the
// command line; then the editor's expression help menu with two of its
// sub-menus open, grabbed from the screen into "<name>-help.png".
#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include "gui/framework/OptionsListData.h"
#include "gui/protocolpages/ProtocolPages.h"
#include "gui/protocolpages/ShapersPage.h"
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

const char* const kConfig = R"xml(<ZeltraneConfig>
 <UsersLists><User Id="5" Login="alice"/><User Id="7" Login="carol"/></UsersLists>
 <Rules><Rule Name="Web" DefaultShaper="Internet link"/><Rule Name="R&amp;D"/></Rules>
 <ShapersLists>
  <Shaper Type="General" Name="Internet link" SWeight="1" RWeight="1" SMaxSpeed="12500000" RMaxSpeed="-1">
   <Shaper Type="User" Id="-2" SWeight="10.0" RWeight="10.0" SMaxSpeed="-2" RMaxSpeed="1250000">
    <Shaper Type="General" Name="Downloads" SWeight="2.000000" RWeight="2.000000" SMaxSpeed="-2" RMaxSpeed="500000"/>
   </Shaper>
   <Shaper Type="User" Id="7" Name="carol" SWeight="20.0" RWeight="20.0" SMaxSpeed="-1" RMaxSpeed="-1"/>
   <Shaper Type="General" Name="Office" SWeight="30.0" RWeight="30.0" SMaxSpeed="-1" RMaxSpeed="-1">
    <Shaper Type="Condition" ConditionType="Jump" Condition="url(&quot;http://*.iso&quot;, &quot;*.rar&quot;)" JumpTo="Internet link&#1;&#2;&#1;Downloads"/>
    <Shaper Type="Condition" ConditionType="SetConnectionSpeedLimit" Condition="Time(Connection) &gt; 600 &amp;&amp; RuleConnections(R&amp;D) &gt; 10" CSMaxSpeed="-1" CRMaxSpeed="100 KB/s"/>
   </Shaper>
  </Shaper>
  <Shaper Type="General" Name="VPN" SWeight="1" RWeight="1" SMaxSpeed="10000000" RMaxSpeed="10000000"/>
 </ShapersLists>
 <ShapersMacros><Macro Source="PEAK" ReplaceBy="Time(Connection) &gt; 3600"/></ShapersMacros>
</ZeltraneConfig>)xml";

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
        CGuiDataLock hold("ShapersPageScreenshot");
        GuiConfigText = CQelString(kConfig);
    }
    g_ZtTrayAvailable = [] { return false; };
    RegisterRulePages();
    RegisterProtocolPages();
    CZTSheet sheet(nullptr);
    if (!sheet.Create())
        return 1;
    sheet.resize(1280, 760);
    sheet.show();
    auto* page = dynamic_cast<CShapersPage*>(sheet.FindPageByClass("CShapersPage"));
    if (page == nullptr) {
        fprintf(stderr, "no shapers page\n");
        return 1;
    }
    sheet.SetActivePage(page, -1);
    // the editor stays open only while it holds the focus
    sheet.activateWindow();
    sheet.raise();
    Pump(300);
    CShapersPage::_ListData& data = page->Data();
    for (int row = 0; row < data.GetRowCount(); ++row)
        if (auto* item = data.GetItem(row))
            item->expanded = 1;
    data.RecalcRows(true);
    Pump(200);
    // the speed-limit condition's expression, open with its help button
    int condition = -1;
    for (int row = 0; row < data.GetRowCount(); ++row)
        if (data.Row(row).IsCondition() && !data.Row(row).IsJump())
            condition = row;
    if (condition < 0 || !page->EditCell(condition, 1)) {
        fprintf(stderr, "the condition's editor did not open\n");
        return 1;
    }
    auto* eb = dynamic_cast<Ceb*>(data.Editor());
    if (eb == nullptr)
        return 1;
    eb->Edit()->setFocus();
    eb->Edit()->setCursorPosition(17);
    Pump(500);
    if (!data.IsEditing()) {
        fprintf(stderr, "the editor closed before the grab\n");
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!sheet.grab().save(out))
        return 1;

    // The expression help menu itself, opened from the editor at its caret,
    // with its "Functions" sub-menu and the rule list of a function open
    // (where "R&D" shows its ampersand): the screen is grabbed while the
    // menus are up, then they are closed, and nothing is inserted.
    QString helpOut = out;
    helpOut.replace(QRegularExpression(QStringLiteral("\\.png$")), QStringLiteral("-help.png"));
    // under the editor, with room on the right for the menu and two sub-menus
    QPoint at = eb->Edit()->mapToGlobal(QPoint(40, eb->Edit()->height()));
    at.setX(std::min(at.x(), QGuiApplication::primaryScreen()->geometry().width() - 560));
    QCursor::setPos(at);
    bool helpSaved = false;
    QString helpError = QStringLiteral("the help menu did not open");
    auto openSubmenu = [](QMenu* menu, QAction* action) {
        menu->setActiveAction(action);
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &right);
    };
    QTimer::singleShot(500, [&] {
        auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (top == nullptr || top->actions().isEmpty() || top->actions().first()->menu() == nullptr)
            return;
        QMenu* functions = top->actions().first()->menu();
        openSubmenu(top, top->actions().first());
        QTimer::singleShot(400, [&, functions] {
            QAction* ruleList = nullptr;
            for (QAction* a : functions->actions())
                if (a->menu() != nullptr && ruleList == nullptr)
                    ruleList = a;
            if (ruleList != nullptr)
                openSubmenu(functions, ruleList);
            QTimer::singleShot(400, [&] {
                helpSaved = QGuiApplication::primaryScreen()->grabWindow(0).save(helpOut);
                helpError = helpSaved ? QString() : QStringLiteral("the help menu's picture was not saved");
                while (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
            });
        });
    });
    // a last resort, so that a menu that never showed ends the run
    QTimer::singleShot(5000, [] {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    page->ShowExpressionHelp(1, eb->Edit());
    if (!helpSaved) {
        fprintf(stderr, "%s\n", qPrintable(helpError));
        return 1;
    }
    data.EndEdit(true);
    GuiClearSharedData();
    return 0;
}
