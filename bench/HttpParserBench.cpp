// Parsing a 10 MiB chunked response that arrives in 1460-byte blocks, as a
// slow connection delivers it. The reference is a plain copy of the same
// bytes block by block into one growing std::string: the least work any
// parser must do. Reports MB/s and the ratio to the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/net/QelHttpParser.h"

namespace {

constexpr size_t kBlock = 1460;
constexpr int32_t kLimit = 16 * 1048576;

const std::string& Response() {
    static const std::string wire = [] {
        std::string text = "HTTP/1.1 200 OK\r\nServer: bench\r\nTransfer-Encoding: chunked\r\n\r\n";
        const size_t total = 10 * 1048576;
        std::string chunk(8192, 'x');
        for (size_t sent = 0; sent < total; sent += chunk.size()) {
            char line[16];
            snprintf(line, sizeof line, "%zx\r\n", chunk.size());
            text += line;
            text += chunk;
            text += "\r\n";
        }
        return text + "0\r\n\r\n";
    }();
    return wire;
}

void BM_HttpParserChunked(benchmark::State& state) {
    const std::string& wire = Response();
    for (auto _ : state) {
        CQelHttpParser parser(20);
        CQelString method("GET");
        int32_t result = 0;
        for (size_t at = 0; at < wire.size(); at += kBlock)
            result =
                parser.Parse(method, wire.data() + at, int32_t(std::min(kBlock, wire.size() - at)), kLimit);
        if (result != 1)
            state.SkipWithError("response not complete");
        benchmark::DoNotOptimize(parser.ResBody().Length());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_HttpParserChunked)->Unit(benchmark::kMillisecond);

void BM_ReferenceBlockCopy(benchmark::State& state) {
    const std::string& wire = Response();
    for (auto _ : state) {
        std::string body;
        for (size_t at = 0; at < wire.size(); at += kBlock)
            body.append(wire.data() + at, std::min(kBlock, wire.size() - at));
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_ReferenceBlockCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
