// unifiedDiff on file-sized texts. The baseline splits both texts into lines,
// the least any line diff must do; compare the others against it.
//
// Peak memory: run one benchmark per process under /usr/bin/time -v, e.g.
//   /usr/bin/time -v build/bench/diff_bench --benchmark_filter=BM_Diff10kSpread
// and subtract the maximum resident size of a BM_TextsOnly run (same texts, no diff).
#include "nembrix_ai/bridge/text_diff.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <random>
#include <set>

namespace {

QStringList sourceLines(int count) {
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("    result = compute(value_%1, other_%2); // step %3")
                         .arg(i)
                         .arg(i * 7 % 1000)
                         .arg(i % 37));
    return lines;
}

struct Pair {
    QString oldText, newText;
};

enum class Spread { random, block, everyOther };

// `count` lines of which `changed` are replaced: at random places, every other
// line of a block in the middle, or every other line from the first to the last.
Pair makePair(int count, int changed, Spread spread) {
    const QStringList oldLines = sourceLines(count);
    QStringList newLines = oldLines;
    std::set<int> picked;
    switch (spread) {
    case Spread::random: {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> pick(0, count - 1);
        while (int(picked.size()) < changed) picked.insert(pick(random));
        break;
    }
    case Spread::block:
        for (int i = 0; i < changed; ++i) picked.insert(count / 2 + i * 2);
        break;
    case Spread::everyOther:
        for (int i = 0; i < changed; ++i) picked.insert(std::min(count - 1, i * 2));
        picked.insert(count - 1);
        break;
    }
    for (const int i : picked) newLines[i] = oldLines[i] + QStringLiteral(" // changed");
    return {oldLines.join(u'\n') + u'\n', newLines.join(u'\n') + u'\n'};
}

// Only makes the texts: the memory floor for the runs on 10,000 lines.
void BM_TextsOnly(benchmark::State &state) {
    const Pair pair = makePair(10'000, 100, Spread::random);
    for (auto _ : state) benchmark::DoNotOptimize(pair.oldText.size() + pair.newText.size());
}
BENCHMARK(BM_TextsOnly);

void BM_SplitBaseline(benchmark::State &state) {
    const Pair pair = makePair(10'000, 100, Spread::random);
    for (auto _ : state) {
        auto a = pair.oldText.split(u'\n');
        auto b = pair.newText.split(u'\n');
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_SplitBaseline)->Unit(benchmark::kMillisecond);

// 1 % of 10,000 lines changed at random places: the middle spans nearly the
// whole file, far over the table limit, so the diff degrades.
void BM_Diff10kSpread(benchmark::State &state) {
    const Pair pair = makePair(10'000, 100, Spread::random);
    for (auto _ : state) benchmark::DoNotOptimize(unifiedDiff(pair.oldText, pair.newText));
}
BENCHMARK(BM_Diff10kSpread)->Unit(benchmark::kMillisecond);

// 1 % of 10,000 lines changed in one region of 200 lines: a small table.
void BM_Diff10kClustered(benchmark::State &state) {
    const Pair pair = makePair(10'000, 100, Spread::block);
    for (auto _ : state) benchmark::DoNotOptimize(unifiedDiff(pair.oldText, pair.newText));
}
BENCHMARK(BM_Diff10kClustered)->Unit(benchmark::kMillisecond);

// The largest middle that is still compared: 1,414 × 1,414 lines, just under
// 2,000,000 table cells, every other line changed.
void BM_DiffLargestTable(benchmark::State &state) {
    const Pair pair = makePair(1'414, 707, Spread::everyOther);
    for (auto _ : state) benchmark::DoNotOptimize(unifiedDiff(pair.oldText, pair.newText));
}
BENCHMARK(BM_DiffLargestTable)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
