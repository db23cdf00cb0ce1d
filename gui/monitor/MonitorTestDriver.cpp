// The monitoring pages' test driver for the system tests.

#include "gui/monitor/MonitorTestDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "gui/monitor/AdapterListPage.h"
#include "gui/monitor/ArpTablePage.h"
#include "gui/monitor/ConnectionsPage.h"
#include "gui/monitor/MonitorPages.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ZTSheet.h"

namespace {

QString Q(const CQelString& text) {
    return QString::fromUtf8(text.View().data(), text.Length());
}

template <class L> QString Rows(L& list, int columns) {
    QString out;
    const int rows = list.GetRowCount();
    for (int r = std::max(0, rows - 200); r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << Q(list.GetCellText(r, c))
                         .replace(QLatin1Char('\n'), QLatin1Char(' '))
                         .remove(QLatin1Char('\r'));
        out += cells.join(QStringLiteral(" | ")) + QLatin1Char('\n');
    }
    return out;
}

template <class P> P* Page(const char* className) {
    return MainSheet != nullptr ? dynamic_cast<P*>(MainSheet->FindPageByClass(className)) : nullptr;
}

void Show(const char* className) {
    if (MainSheet == nullptr)
        return;
    if (PSOD_Page* page = MainSheet->FindPageByClass(className))
        MainSheet->SetActivePage(page, -1);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

void CZtMonitorTestDriver::FromEnvironment() {
    if (qEnvironmentVariableIsEmpty("ZTGUI_MONITOR_REPORT"))
        return;
    new CZtMonitorTestDriver();
}

CZtMonitorTestDriver::CZtMonitorTestDriver() {
    m_Report = qEnvironmentVariable("ZTGUI_MONITOR_REPORT");
    m_Shots = qEnvironmentVariable("ZTGUI_MONITOR_SHOTS");
    m_Arp = qEnvironmentVariable("ZTGUI_MONITOR_ARP");
    m_Wait = qEnvironmentVariable("ZTGUI_MONITOR_WAIT").split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_nKillPort = qEnvironmentVariableIntValue("ZTGUI_MONITOR_KILL_PORT");
    if (const int s = qEnvironmentVariableIntValue("ZTGUI_MONITOR_TIMEOUT"); s > 0)
        m_nTimeoutMs = s * 1000;
    QFile::remove(m_Report);
    m_nStarted = QDateTime::currentMSecsSinceEpoch();
    m_Timer.setInterval(500);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { Step(); });
    m_Timer.start();
}

void CZtMonitorTestDriver::Append(const QString& text) {
    QFile file(m_Report);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(text.toUtf8());
}

void CZtMonitorTestDriver::Shoot(const char* className, const QString& name) {
    if (m_Shots.isEmpty() || MainSheet == nullptr)
        return;
    Show(className);
    const QString path = m_Shots + QLatin1Char('/') + name;
    const bool saved = MainSheet->grab().save(path, "PNG");
    Append(QStringLiteral("[screenshot]\n%1 %2\n").arg(path, saved ? "saved" : "failed"));
}

void CZtMonitorTestDriver::Step() {
    const bool late = QDateTime::currentMSecsSinceEpoch() - m_nStarted > m_nTimeoutMs;
    if (MainSheet == nullptr || !MainSheet->isVisible()) {
        if (late)
            Finish(QStringLiteral("the main sheet"));
        return;
    }
    QString missing;
    switch (m_nStage) {
    case 0: { // the logs hold the awaited texts
        const QString dns = Rows(ZtDnsLog(), 9), http = Rows(ZtHttpLog(), 13);
        for (const QString& text : m_Wait)
            if (!dns.contains(text) && !http.contains(text))
                missing += text + QLatin1Char(' ');
        if (ZtCommonLog().GetRowCount() == 0)
            missing += QStringLiteral("common log rows");
        if (missing.isEmpty()) {
            Show("CHttpProtocolPage");
            Shoot("CHttpProtocolPage", QStringLiteral("monitor_http.png"));
            Append(QStringLiteral("[common]\n") + Rows(ZtCommonLog(), 2) + QStringLiteral("[dns]\n") + dns +
                   QStringLiteral("[http]\n") + http);
            Show("CConnectionsPage");
            m_nStage = 1;
        }
        break;
    }
    case 1: { // the connection from the kill port with its user
        auto* page = Page<CConnectionsPage>("CConnectionsPage");
        if (page == nullptr) {
            missing = QStringLiteral("the connections page");
            break;
        }
        page->FillList();
        CConnectionsListData& d = page->Data();
        int row = -1;
        for (int r = 0; r < d.GetRowCount() && row < 0; ++r) {
            const CEnumConn* c = d.RecordOf(r);
            if (c != nullptr && !d.IsLocalRow(r) && (m_nKillPort == 0 || c->portS[0] == m_nKillPort) &&
                !Q(d.GetCellText(r, 3)).startsWith(QStringLiteral("Id=")))
                row = r;
        }
        if (row < 0) {
            missing = QStringLiteral("the connection from port %1 with its user").arg(m_nKillPort);
            break;
        }
        d.SetCurSel(row, false);
        Shoot("CConnectionsPage", QStringLiteral("monitor_connections.png"));
        Append(QStringLiteral("[connections]\n") + Rows(d, 9));
        if (m_nKillPort != 0) {
            page->DoCommand(CConnectionsPage::eCmdKill, row, 0);
            Append(QStringLiteral("[kill]\nsent %1\n").arg(m_nKillPort));
        }
        Show("CAdapterListPage");
        if (auto* adapters = Page<CAdapterListPage>("CAdapterListPage");
            adapters != nullptr && !adapters->GraphsShown())
            adapters->DoCommand(CAdapterListPage::eCmdShowGraphs, 0, 0, 0);
        m_nStage = 2;
        break;
    }
    case 2:
    case 3: { // the adapters with a graph that moves
        auto* page = Page<CAdapterListPage>("CAdapterListPage");
        if (page == nullptr || page->Data().GetRowCount() == 0) {
            missing = QStringLiteral("the adapters");
            break;
        }
        CAdapterListData& d = page->Data();
        int graphRow = -1;
        for (int r = 0; r < d.GetRowCount() && graphRow < 0; ++r)
            if (d.m_Rows[size_t(r)].options & CAdapterListData::eGraphRow)
                graphRow = r;
        if (graphRow < 0 || page->Driver() == nullptr) {
            missing = QStringLiteral("a graph row with the driver");
            break;
        }
        QImage image(1400, 260, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter dc(&image);
            dc.setFont(page->List()->RowFont());
            CAdapterListData::CData copy = d.m_Rows[size_t(graphRow)];
            d.DrawGraph(dc, copy, QRect(0, 0, 1400, 260), false, false);
        }
        ZTAdapterInfoEx record{};
        const bool read =
            page->Driver()->GetAdapterInfoLarge(d.m_Rows[size_t(graphRow)].adapter, &record) == 1;
        const QString position = read ? QString::number(record.m_Stats.m_Slot) : QStringLiteral("none");
        if (m_nStage == 2) {
            m_GraphFirst = position;
            m_nStage = 3;
            break;
        }
        if (position == m_GraphFirst) {
            QString answering;
            for (int a = 0; a < 10; ++a) {
                ZTAdapterInfo info{};
                if (page->Driver()->GetAdapterInfo(a, &info) == 1)
                    answering += QString::number(a) + QLatin1Char(' ');
            }
            missing = QStringLiteral("the graph's second moving on (slot %1, adapter %2, link speed \"%3\", "
                                     "the driver answers for: %4)")
                          .arg(position)
                          .arg(d.m_Rows[size_t(graphRow)].adapter)
                          .arg(Q(d.GetCellText(graphRow - 1, 8)))
                          .arg(answering);
            break;
        }
        // the newest seconds are at the plot's right end
        Show("CAdapterListPage");
        if (QScrollBar* bar = page->List()->HorizontalBar()) {
            const int right = bar->maximum();
            page->List()->SetScrollPos(&right, nullptr);
        }
        Shoot("CAdapterListPage", QStringLiteral("monitor_adapters.png"));
        Append(QStringLiteral("[adapters]\n") + Rows(d, 10) +
               QStringLiteral("[graph]\nslot %1 then %2\n").arg(m_GraphFirst, position));
        Show("CArpTablePage");
        m_nStage = 4;
        break;
    }
    case 4: { // the ARP page lists the client
        auto* page = Page<CArpTablePage>("CArpTablePage");
        if (page == nullptr) {
            missing = QStringLiteral("the ARP page");
            break;
        }
        page->Data().FillList();
        const QString rows = Rows(page->Data(), 5);
        if (!m_Arp.isEmpty() && !rows.contains(m_Arp + QStringLiteral(" |"))) {
            missing = QStringLiteral("the ARP row of ") + m_Arp;
            break;
        }
        Append(QStringLiteral("[arp]\n") + rows);
        Finish(QString());
        return;
    }
    default:
        return;
    }
    if (!missing.isEmpty() && late)
        Finish(missing);
}

void CZtMonitorTestDriver::Finish(const QString& missing) {
    m_Timer.stop();
    m_nStage = 9;
    if (!missing.isEmpty())
        Append(QStringLiteral("[timeout]\n") + missing + QLatin1Char('\n'));
    Append(QStringLiteral("[done]\n"));
    if (MainSheet != nullptr)
        QTimer::singleShot(500, MainSheet, [] {
            if (MainSheet != nullptr)
                MainSheet->OnOK();
        });
}
