// Reading the assistant's records: a 1,000-message conversation and a
// 5,000-row conversation page. The JSON parse of the same text is the baseline
// in the same run; "per_record" is the time per message or row.
#include "nembrix_ai/api/conversation.h"
#include "nembrix_ai/api/conversation_page.h"
#include "nembrix_kit/format/nembrix_dates.h"
#include "toolkit/json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int conversationMessages = 1000;
constexpr int pageRows = 5000;

std::string conversationText() {
    Json messages = Json::array();
    const std::string paragraph =
        "Here is a longer answer with **Markdown**, a list:\n\n- one\n- two\n\nand some `code` that the "
        "reader copies as it is. The text is about four hundred characters long, which is typical for a "
        "chat answer of the assistant; longer ones cost the same per byte since the text is copied once.";
    for (int i = 0; i < conversationMessages; ++i) {
        Json m = {{"id", 9007199254740993LL + i},
                  {"role", i % 2 ? "assistant" : "user"},
                  {"content", i % 2 ? paragraph : std::string("A short question number ") + std::to_string(i)},
                  {"status", "complete"},
                  {"created_at", "2024-03-05T14:30:00.123456Z"}};
        if (i % 2) {
            m["task_id"] = std::to_string(1000 + i);
            m["can_retry_stronger"] = true;
            m["receipt"] = {{"steps", 3}, {"tier", "smart"}, {"amount_eur", 0.0123}, {"api_price_eur", 0.02},
                            {"funded", {{"free", 0.01}, {"plan", 0.0023}}}, {"saved_pct", 12.5},
                            {"model", "m"}, {"multiplier", 1.2}};
            m["sources"] = Json::array({{{"n", 1}, {"title", "Example"}, {"url", "https://example.com/a"}},
                                        {{"n", 2}, {"url", "https://docs.example.org/b?c=d"}}});
        }
        if (i % 10 == 9) {
            m["files"] = Json::array({{{"id", "f" + std::to_string(i)}, {"name", "image.png"}, {"mime", "image/png"},
                                       {"kind", "image"}, {"expires_at", "2024-03-06 14:30:00"}}});
        }
        messages.push_back(std::move(m));
    }
    const Json conversation = {{"id", "c1"}, {"title", "A long conversation"}, {"project_id", 12},
                               {"model", "auto"}, {"archived", false}, {"messages", std::move(messages)}};
    return toolkit::json::dump(conversation);
}

std::string pageText() {
    Json items = Json::array();
    for (int i = 0; i < pageRows; ++i) {
        Json row = {{"id", 9007199254740993LL + i},
                    {"title", "Conversation about topic " + std::to_string(i)},
                    {"last_message_at", "2024-03-05T14:30:00Z"},
                    {"pinned", i % 50 == 0},
                    {"archived", false}};
        if (i % 3 == 0) row["project_id"] = std::to_string(i % 7 + 1);
        items.push_back(std::move(row));
    }
    return toolkit::json::dump(Json{{"items", std::move(items)}, {"next_cursor", "cursor-2"}});
}

void perRecord(benchmark::State &state, int records) {
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["per_record"] =
        benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ConversationParseOnly(benchmark::State &state) {
    const std::string text = conversationText();
    for (auto _ : state) benchmark::DoNotOptimize(toolkit::json::parse(std::string_view(text)));
    perRecord(state, conversationMessages);
}

void BM_ConversationRead(benchmark::State &state) {
    const Json value = *toolkit::json::parse(std::string_view(conversationText()));
    for (auto _ : state) benchmark::DoNotOptimize(Conversation::fromJson(value));
    perRecord(state, conversationMessages);
}

void BM_ConversationParseAndRead(benchmark::State &state) {
    const std::string text = conversationText();
    for (auto _ : state) benchmark::DoNotOptimize(Conversation::fromJson(*toolkit::json::parse(std::string_view(text))));
    perRecord(state, conversationMessages);
}

void BM_PageParseOnly(benchmark::State &state) {
    const std::string text = pageText();
    for (auto _ : state) benchmark::DoNotOptimize(toolkit::json::parse(std::string_view(text)));
    perRecord(state, pageRows);
}

void BM_PageRead(benchmark::State &state) {
    const Json value = *toolkit::json::parse(std::string_view(pageText()));
    for (auto _ : state) benchmark::DoNotOptimize(ConversationPage::fromJson(value));
    perRecord(state, pageRows);
}

void BM_PageParseAndRead(benchmark::State &state) {
    const std::string text = pageText();
    for (auto _ : state) benchmark::DoNotOptimize(ConversationPage::fromJson(*toolkit::json::parse(std::string_view(text))));
    perRecord(state, pageRows);
}

void BM_DateParse(benchmark::State &state) {
    const QString text = QStringLiteral("2024-03-05T14:30:00.123456Z");
    for (auto _ : state) benchmark::DoNotOptimize(NembrixDates::parse(text));
    perRecord(state, 1);
}

} // namespace

BENCHMARK(BM_ConversationParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationParseAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageParseAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateParse);

BENCHMARK_MAIN();
