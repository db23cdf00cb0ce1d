// The top-30 connections dialog for a person to look at: a reply as the
// lab's service gives it (the client's connections to the WAN server's page
// with their requests, the totals), grabbed into the PNG named on the
// command line.
#include <cstdio>
#include <ctime>
#include <string>

#include <QApplication>
#include <QFont>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/reports/SelectUsersPage.h"
#include "gui/reports/Top30TrafficDlg.h"
#include "gui/reports/TrafficReportSheet.h"

namespace {

std::string Clock(const std::tm& t) {
    char b[96];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d %2d.%02d.%d", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900);
    return b;
}

std::string Connection(int64_t start, int seconds, int port, int64_t in, int64_t out) {
    std::tm a{}, b{};
    const time_t s = time_t(start), e = time_t(start + seconds);
    localtime_r(&s, &a);
    localtime_r(&e, &b);
    return Clock(a) + " - " + Clock(b) + ", demo [1], lab, 10.77.1.2:" + std::to_string(port) +
           " 10.77.2.2:80, " + std::to_string(in) + " " + std::to_string(out) + " | " + std::to_string(in) +
           " " + std::to_string(out) + ", http, 1, -";
}

std::string Request(int64_t t, int port, int64_t in, int64_t out, const char* url) {
    std::tm a{};
    const time_t s = time_t(t);
    localtime_r(&s, &a);
    return Clock(a) + " 10.77.1.2:" + std::to_string(port) + " demo [1] " + std::to_string(in) + " " +
           std::to_string(out) + " GET 10.77.2.2:80 www.zeltrane.lab " + url + " HTTP/1.1";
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
    const int64_t start = 1766149200; // a whole hour
    // the wizard with the lab's user chosen in its users step
    CQelXmlDocument config;
    if (!config.Parse(CQelString("<ZeltraneConfig><UsersLists><User Id=\"1\" Login=\"demo\"/></UsersLists>"
                                 "</ZeltraneConfig>")))
        return 1;
    CTrafficReportSheet sheet(CQelString("lab"), &config);
    sheet.OnInitDialog();
    sheet.SetActivePage(sheet.UsersPage(), -1);
    CQelXmlDocument users;
    if (!users.Parse(CQelString("<JournalsSelectUsersReply><rec Id=\"1\" In=\"1893641\" Out=\"1330\"/>"
                                "</JournalsSelectUsersReply>")))
        return 1;
    sheet.UsersPage()->ReadReply(users.GetRootElement());
    sheet.UsersPage()->OnAddAll();
    sheet.UsersPage()->OnWizardNext();
    CTop30TrafficDlg dialog(nullptr, &sheet, start, start + 3599);
    dialog.OnInitDialog();
    std::string reply = "<Top30TrafficReply ReqId=\"1\">";
    const struct {
        int offset, seconds, port;
        int64_t in, out;
        const char* url;
    } conns[] = {{61, 2, 40112, 1843220, 512, "/files/lab-image.iso"},
                 {300, 1, 40230, 48211, 430, "/index.html"},
                 {1200, 30, 40378, 2210, 388, "/favicon.ico"}};
    for (const char* group : {"Incoming", "Outgoing"})
        for (const auto& c : conns) {
            reply += std::string("<") + group + " RawData=\"" +
                     Connection(start + c.offset, c.seconds, c.port, c.in, c.out) + "\"><http RawData=\"" +
                     Request(start + c.offset, c.port, c.in, c.out, c.url) + "\"/></" + group + ">";
        }
    reply +=
        "<Total Count0=\"1893641\" Count1=\"1330\" Count2=\"1893641\" Count3=\"1330\" Count4=\"1893641\" "
        "Count5=\"1330\" ConnCount=\"3\"/></Top30TrafficReply>";
    CQelXmlDocument doc;
    if (!doc.Parse(CQelString(reply.c_str())))
        return 1;
    dialog.OnReply(doc.GetRootElement());
    dialog.show();
    dialog.resize(1100, 420);
    QCoreApplication::processEvents();
    // one tick of the list's own timer measures and paints its rows
    dialog.List()->Tick();
    QCoreApplication::processEvents();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    return 0;
}
