#pragma once
// CZtMonitorTestDriver: drives the monitoring pages of a running ZTGui for
// the system tests, through environment variables only tests set (read once
// when the pages register; without ZTGUI_MONITOR_REPORT none of this runs):
//
//   ZTGUI_MONITOR_REPORT=<file>   required: what the log and monitor pages
//                                 hold once the awaited rows came: "[common]",
//                                 "[dns]", "[http]", "[connections]",
//                                 "[adapters]", "[graph]", "[arp]" sections.
//   ZTGUI_MONITOR_SHOTS=<folder>  the sheet's pictures with the HTTP log,
//                                 the adapters (graph shown) and the
//                                 connections page: monitor_http.png,
//                                 monitor_adapters.png, monitor_connections.png.
//   ZTGUI_MONITOR_WAIT=<text>,... texts the DNS and HTTP logs must show.
//   ZTGUI_MONITOR_KILL_PORT=<n>   kill the connection from that source port
//                                 once its row shows a logged-on user.
//   ZTGUI_MONITOR_ARP=<address>   the address the ARP page must list.
//   ZTGUI_MONITOR_TIMEOUT=<s>     give up (default 60): "[timeout]" says what
//                                 was missing. Then the sheet is closed.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class CZtMonitorTestDriver : public QObject {
public:
    // Starts the driver when the environment asks for it.
    static void FromEnvironment();

private:
    CZtMonitorTestDriver();
    void Step();
    void Finish(const QString& missing);
    void Shoot(const char* className, const QString& name);
    void Append(const QString& text);

    QTimer m_Timer;
    QString m_Report, m_Shots, m_Arp;
    QStringList m_Wait;
    int m_nKillPort = 0;
    int m_nTimeoutMs = 60000;
    qint64 m_nStarted = 0;
    int m_nStage = 0;
    bool m_bKilled = false;
    QString m_GraphFirst;
};
