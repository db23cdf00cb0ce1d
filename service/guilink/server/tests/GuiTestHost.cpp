// guilink_test_host SECRET-FILE: the GUI link server on a free port of
// 127.0.0.1 with a stand-in main object, for clients written apart from
// the service (the Python client's test). It prints "port N", adds a DNS
// log row "rowK.example" every 100 ms, and ends when its standard input
// closes.

#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/loglists/LogLists.h"
#include "service/guilink/server/GuiServer.h"
#include "service/guilink/server/GuiServerHost.h"

namespace {

class CHost : public IZtGuiServerHost {
public:
    bool HasMainObject() override { return true; }
    CQelString ConfigText() override { return "<!DOCTYPE Config>\n<Config Version=\"1\"/>\n"; }
};

class CNotices : public IZtLogListHost {
public:
    void NotifyAll(int32_t code, int32_t value) override { CGuiServer::NotifyAll(uint32_t(code), value); }
};

int32_t Sink(CProtocolListData* list, const CQelString& line) {
    fprintf(stderr, "%s", line.CStr());
    return (list ? *list : g_ProtocolLog).AddStringEx(line);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: guilink_test_host SECRET-FILE\n");
        return 2;
    }
    CGuiLinkSecret secret;
    std::string error;
    if (!secret.Read(argv[1], &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    CQelSocketsLibrary library;
    CHost host;
    CNotices notices;
    QelSetLogSink(&Sink);
    ZtSetLogListHost(&notices);
    ZtSetGuiServerHost(&host);
    CQelSockThread thread;
    auto* server = new CGuiServer(thread.GetSockets(), &g_pGuiServer, 0, secret);
    printf("port %d\n", server->GetPort());
    fflush(stdout);
    if (!thread.Start())
        return 1;
    for (int k = 0;; k++) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0)
                break;
        }
        CDnsLogRow row;
        row.Name = CQelString::Format("row%d.example", k);
        g_DnsLog.AddRec(row);
    }
    {
        CQelGlobalHold hold("main()");
        if (g_pGuiServer)
            g_pGuiServer->EndSoon();
    }
    thread.PostCommand(-1, &thread, 0);
    const bool ended = thread.WaitFinished(30000);
    ZtSetGuiServerHost(nullptr);
    ZtSetLogListHost(nullptr);
    QelSetLogSink(nullptr);
    return ended ? 0 : 1;
}
