// Parser throughput on a recorded-style stream of deltas, and the cost of one small chunk.
#include "nembrix_ai/api/sse_parser.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray recordedStream(qsizetype bytes) {
    QByteArray out;
    int i = 0;
    while (out.size() < bytes) {
        out += "event: delta\r\ndata: {\"text\":\"token ";
        out += QByteArray::number(i++);
        out += " \xc3\xa9t\xc3\xa9 \\n\"}\r\n\r\n";
        if (i % 50 == 0) out += ": keep-alive\r\n\r\n";
    }
    return out;
}

void BM_ParseTenMegabytes(benchmark::State &state) {
    const QByteArray stream = recordedStream(10 * 1024 * 1024);
    const qsizetype chunk = 16 * 1024;
    for (auto _ : state) {
        SseByteParser parser;
        qsizetype events = 0;
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            events += parser.add(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at))).size();
        events += parser.close().size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_ParseTenMegabytes)->Unit(benchmark::kMillisecond);

// The time from one network chunk (one delta event) to its event.
void BM_OneChunkToEvent(benchmark::State &state) {
    SseByteParser parser;
    const QByteArray chunk = "event: delta\ndata: {\"text\":\"Hello there\"}\n\n";
    for (auto _ : state) {
        auto events = parser.add(chunk);
        benchmark::DoNotOptimize(events.front().json());
    }
}
BENCHMARK(BM_OneChunkToEvent);

} // namespace

BENCHMARK_MAIN();
