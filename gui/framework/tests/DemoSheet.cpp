// A demonstration of the framework: a wizard sheet with a tree of pages, a
// page holding a striped option list with an editor open on one of its
// cells, and the wizard buttons. Saves the sheet's picture to the PNG named
// on the command line and checks a few of its pixels; run under a display
// (Xvfb in the tests) or offscreen.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Sheet.h"

namespace {

struct CDemoRow : public COptionsListDataItem {
    CQelString name, value;
    CQelString GetText(int, int column) override {
        return column == 0 ? name : (column == 1 ? value : CQelString(""));
    }
    int GetEditKind(int, int column) override { return column == 1 ? eEditText : eEditNone; }
    void CommitText(int, int, QLineEdit* edit) override { value = edit->text().toUtf8().constData(); }
};

class CDemoList : public COptionsListData<CDemoRow> {
public:
    void Add(const char* name, const char* value) {
        CDemoRow row;
        row.name = name;
        row.value = value;
        AddItem(nullptr, row);
    }
};

class CListPage : public PSOD_Page {
public:
    CListPage() : PSOD_Page(0, QStringLiteral("Network settings")) {}
    ~CListPage() override {
        if (m_pList != nullptr)
            m_pList->DetachData();
    }
    void OnInitDialog() override {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Settings of the LAN adapter:"), this));
        m_pList = new CQelMultiLineList(this, 2001);
        layout->addWidget(m_pList, 1);
        m_Data.SetColumn(0, CQelString("Name"), 150);
        m_Data.SetColumn(1, CQelString("Value"), 170);
        m_Data.SetColumn(2, CQelString("Default"), 80);
        const char* rows[][2] = {{"Address", "10.77.1.1"}, {"Mask", "255.255.255.0"},
                                 {"Gateway", "10.77.2.1"}, {"DNS server", "10.77.1.1"},
                                 {"MTU", "1500"},          {"DHCP server", "on"},
                                 {"Lease time", "3600"},   {"Domain", "lan"}};
        for (auto& r : rows)
            m_Data.Add(r[0], r[1]);
        m_pList->SetData(&m_Data);
    }
    CQelMultiLineList* m_pList = nullptr;
    CDemoList m_Data;
};

class CTextPage : public PSOD_Page {
public:
    explicit CTextPage(const char* title) : PSOD_Page(0, QString::fromUtf8(title)) {}
    void OnInitDialog() override {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(GetTitle(), this));
        layout->addStretch(1);
    }
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_SCALE_FACTOR", "1", 1);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("demo_sheet.png");

    PSOD_Sheet sheet;
    sheet.setWindowTitle(QStringLiteral("Zeltrane rules wizard"));
    sheet.m_nListId = 1001;
    sheet.m_szMinPage = QSize(430, 260);
    CTextPage welcome("Welcome"), internet("Internet connection"), rules("Firewall rules");
    CListPage network;
    CTextPage finish("Finish");
    sheet.AddPage(&welcome);
    sheet.AddPage(&internet);
    sheet.AddPage(&network, &internet);
    sheet.AddPage(&rules, &internet);
    sheet.AddPage(&finish);
    sheet.SetWizardMode(true);
    sheet.OnInitDialog();
    internet.m_pRow->expanded = 1;
    sheet.GetPageData().Redraw();
    sheet.SetActivePage(&network, -1);
    sheet.SetWizardButtons(3);
    sheet.show();
    QApplication::processEvents();
    network.m_Data.SetCurSel(2, false);
    network.m_pList->Tick();
    sheet.GetPageList()->Tick();
    sheet.activateWindow();
    for (int i = 0; i < 100 && !sheet.isActiveWindow(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The grab follows at once: without a focused window the editor would
    // commit and close at the list's next tick.
    network.m_Data.BeginEdit(4, 1);

    const QImage img = sheet.grab().toImage();
    if (!img.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    // The picture shows what it should: stripes and a selected row in the
    // list, the open editor, Back and Next without Finish.
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "screenshot check failed: %s\n", what);
            ++failures;
        }
    };
    const QPoint origin = network.m_pList->mapTo(&sheet, QPoint(0, 0));
    const int top = origin.y() + network.m_pList->GetDataRect().top();
    const int h = network.m_pList->GetStoredRowHeight(0);
    expect(img.pixelColor(origin.x() + 100, top + h + h / 2) == QColor(CQelMultiLineList::kStripe), "stripe");
    expect(img.pixelColor(origin.x() + 100, top + 2 * h + h / 2) ==
               network.m_pList->palette().highlight().color(),
           "selection");
    expect(network.m_Data.IsEditing() && network.m_Data.Editor()->isVisible(), "open editor");
    expect(!sheet.GetButton(ePSOD_IdBack)->isHidden() && !sheet.GetButton(ePSOD_IdNext)->isHidden() &&
               sheet.GetButton(ePSOD_IdFinish)->isHidden(),
           "wizard buttons");
    expect(sheet.GetPageList()->GetStoredRowHeight(network.m_pRow->row) > 0, "expanded page group");
    std::printf("%s: %dx%d\n", out.toLocal8Bit().constData(), img.width(), img.height());
    network.m_Data.EndEdit(true);
    return failures == 0 ? 0 : 1;
}
