// The conversation list's display work over 10,000 conversations with realistic titles: grouping,
// the three sorts and one search keystroke, each against a plain std::sort of the same titles run
// in the same process. A keystroke is what the list does when the search text changes: filter the
// rows by their folded titles (kept from earlier keystrokes) and sort the matches into sections.
#include "nembrix_ai/features/conversations/conversation_section.h"
#include "nembrix_ai/features/conversations/fold_for_search.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds one shared list of made-up conversations and times the real grouping, sorting and search
// functions on it. The rows are made on first use and then only read, so the benchmarks work on
// the same data, and each fixes its "now" before its loop. A reporter collects the time of each
// run while the library prints its usual table. After the last run, main looks up the plain sort
// among those times and prints every run as a multiple of it.
constexpr int conversationCount = 10000;

// Accented, Cyrillic, Arabic, Japanese and emoji words give the folding more than ASCII to work
// on. The array's size bounds the random word index, so adding or removing an entry changes the
// generated titles.
const char *const words[] = {
    "report", "draft", "email", "summary", "meeting", "notes", "plan", "budget", "review", "python",
    "script", "error", "fix", "recipe", "trip", "itinerary", "translate", "letter", "invoice", "client",
    "marketing", "ideas", "blog", "post", "outline", "chapter", "question", "about", "how", "to",
    "write", "a", "the", "for", "with", "and", "in", "my", "new", "weekly", "quarterly", "Q3", "2024",
    "SQL", "query", "Excel", "formula", "Blender", "render", "scene", "lighting", "contract", "clause",
    "résumé", "café", "naïve", "Straße", "München", "İstanbul", "Zürich", "façade", "crème", "brûlée",
    "Ångström", "São", "Paulo", "Kraków", "Łódź", "Málaga", "Ærø", "piñata", "jalapeño", "Ölçek",
    "Привет", "отчёт", "東京", "会議", "مرحبا", "😀", "✈️", "📊",
};

// The fixed seed repeats the same draws on each run, while message times count back from the
// present, up to 90 days. Adding, removing or reordering a draw changes all the rows after it.
QList<ConversationSummary> conversations() {
    std::mt19937 random(140);
    std::uniform_int_distribution<int> wordCount(2, 9), word(0, int(std::size(words)) - 1), percent(0, 99);
    std::uniform_int_distribution<qint64> minutesAgo(0, 90 * 24 * 60);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<ConversationSummary> rows;
    rows.reserve(conversationCount);
    for (int i = 0; i < conversationCount; ++i) {
        ConversationSummary c;
        // About 2 in 100 ids are not numeric: row 17 gets "c-17" instead of "100017".
        c.id = percent(random) < 2 ? QStringLiteral("c-%1").arg(i) : QString::number(100000 + i);
        if (percent(random) >= 3) { // a few have no title yet
            QStringList parts;
            for (int n = wordCount(random); n > 0; --n) parts << QString::fromUtf8(words[word(random)]);
            c.title = parts.join(u' ');
            // At least two words were joined, so index 0 exists.
            if (percent(random) < 40) c.title[0] = c.title[0].toUpper();
        }
        if (percent(random) >= 5) c.lastMessageAt = now.addSecs(-60 * minutesAgo(random));
        c.pinned = percent(random) < 1;
        rows.append(c);
    }
    // Ids were handed out in rising order; shuffling keeps the sorts from receiving rows already
    // ordered by id.
    std::shuffle(rows.begin(), rows.end(), random);
    return rows;
}

const QList<ConversationSummary> &rows() {
    static const QList<ConversationSummary> all = conversations();
    return all;
}

// The baseline and the measured functions share this, so untitled rows count as "New conversation"
// in both.
const ConversationTitleOf displayTitle = [](const ConversationSummary &c) {
    return c.title.isEmpty() ? QStringLiteral("New conversation") : c.title;
};

// The baseline: the same titles sorted as they are.
void BM_StdSortTitles(benchmark::State &state) {
    std::vector<QString> titles;
    for (const ConversationSummary &c : rows()) titles.push_back(displayTitle(c));
    for (auto _ : state) {
        // Sorting works in place, so each iteration needs a fresh unsorted copy; the copying is
        // part of the measured time.
        std::vector<QString> copy = titles;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdSortTitles)->Unit(benchmark::kMillisecond);

void BM_Group(benchmark::State &state) {
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state) benchmark::DoNotOptimize(groupConversations(rows(), now));
}
BENCHMARK(BM_Group)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State &state) {
    const auto sort = ConversationSort(state.range(0));
    const QDateTime now = QDateTime::currentDateTime();
    FoldCache folds;
    sortConversations(rows(), sort, now, displayTitle, &folds); // titles folded as on an earlier rebuild
    for (auto _ : state) benchmark::DoNotOptimize(sortConversations(rows(), sort, now, displayTitle, &folds));
    // The reporter appends this label to the run's name, which tells the three sorts apart in the
    // ratio table.
    state.SetLabel(conversationSortName(sort).toStdString());
}
BENCHMARK(BM_Sort)->Arg(int(ConversationSort::lastActivity))->Arg(int(ConversationSort::created))
    ->Arg(int(ConversationSort::title))->Unit(benchmark::kMillisecond);

// Typing "report" one letter at a time: each iteration is one keystroke.
void keystrokes(benchmark::State &state, bool foldsKept) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString typed = QStringLiteral("report");
    FoldCache folds;
    if (foldsKept) searchConversations(rows(), QStringLiteral("r"), displayTitle, folds);
    qsizetype letters = 0, found = 0;
    for (auto _ : state) {
        // Clearing inside the loop makes each keystroke fold the titles anew, and the clearing
        // itself is timed too.
        if (!foldsKept) folds.clear();
        // Runs 1 to 6 and then back to 1, so the query goes "r", "re" up to "report" and is never
        // empty.
        letters = letters % typed.size() + 1;
        const QList<ConversationSummary> matches = searchConversations(rows(), typed.left(letters), displayTitle, folds);
        // Only the last iteration's count is reported: after 100 iterations that is the count for
        // "repo".
        found = matches.size();
        benchmark::DoNotOptimize(sortConversations(matches, ConversationSort::lastActivity, now, displayTitle, &folds));
    }
    state.counters["matches"] = double(found);
}
void BM_SearchKeystroke(benchmark::State &state) { keystrokes(state, true); }
void BM_SearchKeystrokeFoldingAll(benchmark::State &state) { keystrokes(state, false); }
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeFoldingAll)->Unit(benchmark::kMillisecond);

// Keeps every run's time so that the ratios to the baseline can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::vector<std::pair<std::string, double>> seconds;

    // Aggregate rows such as means are skipped. The adjusted time is per iteration in the run's
    // own unit, so dividing by the unit's multiplier gives seconds: 2.5 ms becomes 0.0025.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds.emplace_back(run.benchmark_name() + (run.report_label.empty() ? "" : " " + run.report_label),
                                     run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Initialize removes the flags it knows from argv, so it must come before the check that
    // rejects whatever is left.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Stays 0 when a filter leaves the plain sort out, and then no ratios are printed, which also
    // avoids dividing by zero.
    double baseline = 0;
    // Matches by prefix, since run names can carry suffixes; with repetitions the last one becomes
    // the baseline.
    for (const auto &[name, s] : reporter.seconds)
        if (name.rfind("BM_StdSortTitles", 0) == 0) baseline = s;
    if (baseline > 0) {
        std::printf("\n%d conversations; ratio to std::sort of the same titles (%.3f ms):\n", conversationCount,
                    baseline * 1e3);
        for (const auto &[name, s] : reporter.seconds)
            std::printf("  %-52s %8.3f ms  %6.2fx\n", name.c_str(), s * 1e3, s / baseline);
    }
    benchmark::Shutdown();
    return 0;
}
