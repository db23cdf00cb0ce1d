#include "gui/rulepages/HostResolution.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include "foundation/core/QelIp.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/XmlTreeListData.h"

namespace {

const char* const kModule = "HostResolution";

// What the worker and the waiting user-interface thread share; the worker
// keeps it alive when a cancelled wait has gone.
struct CResolveJob {
    std::vector<CQelString> hosts;
    std::vector<CZtResolveResult> results;
    std::atomic<int> done{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::mutex lock;
};

QPointer<QProgressDialog> g_progress;

void RunJob(const std::shared_ptr<CResolveJob>& job) {
    const ZtHostResolverHook resolve =
        g_ZtHostResolverHook != nullptr ? g_ZtHostResolverHook : ZtSystemResolveHost;
    for (size_t i = 0; i < job->hosts.size() && !job->cancelled.load(); ++i) {
        CZtResolveResult result;
        result.resolved = resolve(job->hosts[i], result.addresses);
        if (!result.resolved)
            result.addresses.clear();
        {
            std::lock_guard<std::mutex> hold(job->lock);
            job->results[i] = result;
        }
        job->done.fetch_add(1);
    }
    job->finished.store(true);
}

} // namespace

QWidget* ZtResolveProgressWindow() {
    return g_progress.data();
}

std::vector<CZtResolveResult> ZtResolveHosts(QWidget* parent, const std::vector<CQelString>& hosts) {
    auto job = std::make_shared<CResolveJob>();
    job->hosts = hosts;
    job->results.resize(hosts.size());
    if (hosts.empty())
        return job->results;
    std::thread worker([job] { RunJob(job); });

    QProgressDialog progress(parent);
    progress.setWindowTitle(ZtTr("Resolving DNS names", kModule));
    progress.setCancelButtonText(ZtTr("Cancel", kModule));
    progress.setRange(0, static_cast<int>(hosts.size()));
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    g_progress = &progress;

    QEventLoop loop;
    QTimer poll;
    auto step = [&] {
        const int done = job->done.load();
        progress.setValue(done);
        if (done < static_cast<int>(hosts.size()))
            progress.setLabelText(ZtTr1("Resolving %1 ...", kModule, hosts[static_cast<size_t>(done)]));
        if (job->finished.load() || progress.wasCanceled())
            loop.quit();
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, step);
    step();
    progress.show();
    poll.start(20);
    if (!job->finished.load())
        loop.exec();
    poll.stop();
    g_progress = nullptr;

    if (job->finished.load()) {
        worker.join();
    } else {
        // A lookup cannot be interrupted: the worker finishes it on its own
        // and drops its answer; the names not done count as unresolved.
        job->cancelled.store(true);
        worker.detach();
    }
    std::lock_guard<std::mutex> hold(job->lock);
    std::vector<CZtResolveResult> results = job->results;
    for (int i = job->done.load(); i < static_cast<int>(results.size()); ++i)
        results[static_cast<size_t>(i)] = CZtResolveResult();
    return results;
}

void ZtApplyResolvedAddresses(CQelXmlDocument& doc, CQelXmlNode& name,
                              const std::vector<uint32_t>& addresses) {
    const CQelString ip("Ip");
    size_t next = 0;
    CQelXmlNode child = name.GetFirstChild();
    for (;;) {
        const bool haveAddress = next < addresses.size() && addresses[next] != 0;
        if (!haveAddress && child.IsNull())
            break;
        if (haveAddress && child.IsNull()) {
            child = doc.CreateElement(ip);
            name.AppendChild(child);
        }
        if (child.GetName() == ip) {
            if (haveAddress) {
                child.SetAttribute(CQelString("value"), CQelString(QelIpToStaticString(addresses[next])));
                child.RemoveHiddenPtr(CQelString(kZtSideRemove), false);
                ++next;
            } else {
                child.SetHiddenValue(CQelString(kZtSideRemove), 1);
            }
        }
        child = child.GetNextSibling();
    }
}
