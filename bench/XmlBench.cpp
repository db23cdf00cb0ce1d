// XML parse and write of a configuration-like document of about 5 MB:
// CQelXmlDocument against pugixml on the same text. Prints MB/s of each and
// the throughput ratio at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <pugixml.hpp>

#include "foundation/core/QelXmlDocument.h"
#include "bench/BenchTimes.h"

namespace {

CQelString Bytes(const std::string& s) {
    return CQelString(s.data(), static_cast<int32_t>(s.size()));
}

// Rules with conditions, users and named sections, as the service's
// configuration holds them, until the text reaches the size asked for.
const std::string& ConfigurationText() {
    static const std::string text = [] {
        CQelXmlDocument doc(CQelString("Config"));
        CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction(CQelString("xml"));
        pi.SetParam(1, CQelString(""));
        pi.SetParam(2, CQelString(""));
        doc.AppendChild(pi);
        CQelXmlElement root = doc.CreateElement(CQelString("Config"));
        doc.AppendChild(root);
        CQelXmlElement rules = doc.CreateElement(CQelString("Rules"));
        CQelXmlElement users = doc.CreateElement(CQelString("Users"));
        root.AppendChild(rules);
        root.AppendChild(users);
        for (int i = 0; doc.Write().Length() < 5 * 1024 * 1024; ++i) {
            for (int k = 0; k < 5000; ++k, ++i) {
                const std::string n = std::to_string(i);
                CQelXmlElement rule = doc.CreateElement(CQelString("Rule"));
                rule.SetAttribute(CQelString("Id"), Bytes(n));
                rule.SetAttribute(CQelString("Name"), Bytes("Правило " + n + " & <web>"));
                rule.SetAttribute(CQelString("Action"), CQelString("allow"));
                rule.SetAttribute(CQelString("Src"), Bytes("192.168." + std::to_string(i % 250) + ".0/24"));
                rule.SetAttribute(CQelString("Ports"), CQelString("80,443,8080"));
                CQelXmlElement cond = doc.CreateElement(CQelString("Condition"));
                cond.SetAttribute(CQelString("Expr"), CQelString("rate > 10 && time < 18:00"));
                rule.AppendChild(cond);
                rules.AppendChild(rule);
                if (k % 4 == 0) {
                    CQelXmlElement user = doc.CreateElement(CQelString("User"));
                    user.SetAttribute(CQelString("Login"), Bytes("user" + n));
                    user.SetAttribute(CQelString("Balance"), CQelString("125.40"));
                    user.SetAttribute(CQelString("Mac"), CQelString("00-1A-2B-3C-4D-5E"));
                    users.AppendChild(user);
                }
            }
        }
        CQelString t = doc.Write();
        return std::string(t.CStr(), t.Length());
    }();
    return text;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ConfigurationText().size()));
}

void BM_ParseQel(benchmark::State& state) {
    const CQelString text = Bytes(ConfigurationText());
    for (auto _ : state) {
        CQelXmlDocument doc;
        if (!doc.Parse(text))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.GetRootElement().GetId());
    }
    SetBytes(state);
}

void BM_ParsePugixml(benchmark::State& state) {
    const std::string& text = ConfigurationText();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child().name());
    }
    SetBytes(state);
}

void BM_WriteQel(benchmark::State& state) {
    CQelXmlDocument doc;
    doc.Parse(Bytes(ConfigurationText()));
    for (auto _ : state) {
        CQelString text = doc.Write();
        benchmark::DoNotOptimize(text.Length());
    }
    SetBytes(state);
}

// pugixml's writer into one growing string, indented by one space per level.
struct SStringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void BM_WritePugixml(benchmark::State& state) {
    pugi::xml_document doc;
    doc.load_buffer(ConfigurationText().data(), ConfigurationText().size(),
                    pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype);
    for (auto _ : state) {
        SStringWriter w;
        w.out.reserve(131072);
        doc.save(w, " ", pugi::format_default | pugi::format_no_declaration);
        benchmark::DoNotOptimize(w.out.size());
    }
    SetBytes(state);
}

// Several threads parsing documents at once (the service reads its
// configuration, lists and reports on different threads): the node pools
// and strings are shared by all of them.
void BM_ParseQelThreads(benchmark::State& state) {
    const CQelString text = Bytes(ConfigurationText());
    for (auto _ : state) {
        CQelXmlDocument doc;
        if (!doc.Parse(text))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.GetRootElement().GetId());
    }
    SetBytes(state);
}

void BM_ParsePugixmlThreads(benchmark::State& state) {
    const std::string& text = ConfigurationText();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child().name());
    }
    SetBytes(state);
}

constexpr int kParseThreads = 4;

BENCHMARK(BM_ParseQel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseQelThreads)->Threads(kParseThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePugixmlThreads)->Threads(kParseThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteQel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePugixml)->Unit(benchmark::kMillisecond);

// The console report, keeping each run's time per iteration for the ratios.
void PrintRatios(const CBenchTimes& t) {
    const double mb = double(ConfigurationText().size()) / (1024.0 * 1024.0);
    std::printf("\nDocument: %.2f MB\n", mb);
    for (std::string op : {"Parse", "Write"}) {
        double ours = t.Time("BM_" + op + "Qel") / 1e3, theirs = t.Time("BM_" + op + "Pugixml") / 1e3;
        if (ours > 0 && theirs > 0)
            std::printf("  %s: CQelXmlDocument %.1f MB/s, pugixml %.1f MB/s, ratio %.2f (ours / pugixml)\n",
                        op.c_str(), mb / ours, mb / theirs, theirs / ours);
    }
    // With real time, a threaded run's time is the wall time over all threads' documents.
    const std::string threads = "/real_time/threads:" + std::to_string(kParseThreads);
    double ours = t.Time("BM_ParseQelThreads" + threads) / 1e3;
    double theirs = t.Time("BM_ParsePugixmlThreads" + threads) / 1e3;
    double one = t.Time("BM_ParseQel") / 1e3;
    if (ours > 0 && theirs > 0 && one > 0)
        std::printf("  Parse, %d threads: CQelXmlDocument %.1f MB/s in all (%.2f times one thread), "
                    "pugixml %.1f MB/s, ratio %.2f\n",
                    kParseThreads, mb / ours, one / ours, mb / theirs, theirs / ours);
}

} // namespace

int main(int argc, char** argv) {
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
