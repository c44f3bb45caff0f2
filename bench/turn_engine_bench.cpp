// A 20,000-token answer streamed through the chat controller, from the local fake service over the
// real client and transport: events per second, and what the chat spends on one event near the
// start of the answer against one near its end (end/start above 1 would mean that applying a delta
// grows with the answer). The chat's share of an event is timed around the stream's hand-over: from
// the moment the event is yielded to the chat until the chat asks for the next one, which covers
// applying it, notifying, and a view that reads the answer on each delta. Once more from memory,
// without any transport. Floods: many small events, one huge one, and 10 MB of small deltas shown
// by the chat's page (the UI thread's busiest second). Apart: a plain reply that never ends.
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_kit/api/nembrix_api_client.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/fake_service/service_thread.h"
#include "support/memory_key_value_store.h"
#include "support/test_http_server.h"
#include "toolkit/fonts.h"
#include "toolkit/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int tokens = 20000;
constexpr int window = 2000; // events averaged at each end of the answer

QString token(int i) { return QStringLiteral(" tok%1").arg(i % 1000); }

// This thread's processor time: unlike the wall clock it leaves out the time that other programs
// on a busy machine take from us.
qint64 threadNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What the chat spent on each event, in the order of the events.
struct HandOver {
    std::vector<qint64> costs;

    // Passes the events of `inner` on, timing the chat's handling of each.
    static QCoro::AsyncGenerator<ChatEvent> timed(std::shared_ptr<HandOver> self, QCoro::AsyncGenerator<ChatEvent> inner) {
        for (auto it = co_await inner.begin(); it != inner.end(); co_await ++it) {
            ChatEvent event = *it;
            const qint64 before = threadNanos();
            co_yield event;
            self->costs.push_back(threadNanos() - before);
        }
    }

    double mean(std::size_t from) const {
        qint64 sum = 0;
        for (std::size_t i = from; i < from + window; ++i) sum += costs[i];
        return double(sum) / window;
    }

    void report(benchmark::State &state) const {
        if (costs.size() < std::size_t(2 * window + 200)) {
            state.SkipWithError("too few events");
            return;
        }
        const double start = mean(100); // past the first events' one-time work
        const double end = mean(costs.size() - window - 1);
        state.counters["start_ns_per_event"] = start;
        state.counters["end_ns_per_event"] = end;
        state.counters["end_over_start"] = end / start;
    }
};

// The chat's service with every stream timed.
class TimedChatApi : public ChatApi {
public:
    TimedChatApi(std::shared_ptr<ChatApi> inner, std::shared_ptr<HandOver> handOver)
        : inner_(std::move(inner)), handOver_(std::move(handOver)) {}

    QCoro::Task<Conversation> conversation(QString id) override { return inner_->conversation(std::move(id)); }
    QCoro::Task<Attachment> uploadAttachment(QString conversationId, QByteArray bytes, QString fileName) override {
        return inner_->uploadAttachment(std::move(conversationId), std::move(bytes), std::move(fileName));
    }
    QCoro::Task<QByteArray> fileBytes(QString id) override { return inner_->fileBytes(std::move(id)); }
    QCoro::Task<Task> task(QString id) override { return inner_->task(std::move(id)); }
    QCoro::Task<Task> approve(QString id) override { return inner_->approve(std::move(id)); }
    QCoro::Task<Task> reject(QString id) override { return inner_->reject(std::move(id)); }
    QCoro::AsyncGenerator<ChatEvent> editMessage(QString conversationId, QString messageId, QString content,
                                                 toolkit::CancelSignal cancel) override {
        return inner_->editMessage(std::move(conversationId), std::move(messageId), std::move(content),
                                   std::move(cancel));
    }
    QCoro::AsyncGenerator<ChatEvent> regenerate(QString messageId, toolkit::CancelSignal cancel) override {
        return inner_->regenerate(std::move(messageId), std::move(cancel));
    }
    QCoro::AsyncGenerator<ChatEvent> retryStronger(QString messageId, toolkit::CancelSignal cancel) override {
        return inner_->retryStronger(std::move(messageId), std::move(cancel));
    }
    QCoro::Task<QString> forkConversation(QString conversationId, QString messageId) override {
        return inner_->forkConversation(std::move(conversationId), std::move(messageId));
    }
    QCoro::Task<UndoneTurn> undoLastTurn(QString conversationId) override {
        return inner_->undoLastTurn(std::move(conversationId));
    }
    QCoro::AsyncGenerator<ChatEvent> sendMessage(QString conversationId, QString content, QStringList attachmentIds,
                                                 std::optional<QString> model, toolkit::CancelSignal cancel) override {
        QCoro::AsyncGenerator<ChatEvent> inner = inner_->sendMessage(std::move(conversationId), std::move(content),
                                                                     std::move(attachmentIds), std::move(model),
                                                                     std::move(cancel));
        return HandOver::timed(handOver_, std::move(inner));
    }

private:
    std::shared_ptr<ChatApi> inner_;
    std::shared_ptr<HandOver> handOver_;
};

// A view of the streamed answer: it reads the answer through the accessor that copies nothing.
void watch(ChatController &chat) {
    QObject::connect(&chat, &ChatController::messageTextAppended, &chat, [&chat](int index, const QString &delta) {
        benchmark::DoNotOptimize(chat.messageAt(index).content.size() + delta.size());
    });
}

// One turn of `api`'s answer through a chat; returns the wall time in seconds.
double runTurn(std::shared_ptr<ChatApi> api) {
    ChatController::Options options;
    options.api = std::move(api);
    options.conversationId = QStringLiteral("7");
    ChatController chat(std::move(options));
    watch(chat);
    QElapsedTimer clock;
    clock.start();
    const QString text = QStringLiteral("go");
    const bool sent = testutil::run(chat.send(text)); // an event loop that sleeps while nothing arrives
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!sent) throw std::runtime_error("the turn was not sent");
    chat.dispose();
    return seconds;
}

void BM_TurnFromFakeService(benchmark::State &state) {
    SignedInHub signedIn;
    ServiceThread &server = signedIn.server;
    AppServices &hub = *signedIn.hub;
    FakeTurn turn;
    for (int i = 0; i < tokens; ++i) turn.tokens << token(i);

    for (auto _ : state) {
        server.onService([&] { server.service().setNextTurn(turn); });
        auto handOver = std::make_shared<HandOver>();
        const qint64 cpuStart = threadNanos();
        const double seconds = runTurn(std::make_shared<TimedChatApi>(ChatApi::over(hub.api()), handOver));
        const double cpu = double(threadNanos() - cpuStart);
        state.PauseTiming();
        handOver->report(state);
        state.counters["events_per_s"] = double(handOver->costs.size()) / seconds;
        // Everything this thread did per event: transport, parsing and the chat.
        state.counters["thread_ns_per_event"] = cpu / double(handOver->costs.size());
        testutil::pump(10ms);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TurnFromFakeService)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The same answer from memory.
class MemoryChatApi : public ChatApi {
public:
    QCoro::Task<Conversation> conversation(QString) override { co_return Conversation{}; }
    QCoro::Task<Attachment> uploadAttachment(QString, QByteArray, QString) override { co_return Attachment{}; }
    QCoro::Task<QByteArray> fileBytes(QString) override { co_return QByteArray(); }
    // Not used by a plain turn.
    QCoro::Task<Task> task(QString) override { co_return Task{}; }
    QCoro::Task<Task> approve(QString) override { co_return Task{}; }
    QCoro::Task<Task> reject(QString) override { co_return Task{}; }
    QCoro::AsyncGenerator<ChatEvent> editMessage(QString, QString, QString, toolkit::CancelSignal) override { co_return; }
    QCoro::AsyncGenerator<ChatEvent> regenerate(QString, toolkit::CancelSignal) override { co_return; }
    QCoro::AsyncGenerator<ChatEvent> retryStronger(QString, toolkit::CancelSignal) override { co_return; }
    QCoro::Task<QString> forkConversation(QString, QString) override { co_return QString(); }
    QCoro::Task<UndoneTurn> undoLastTurn(QString) override { co_return UndoneTurn{}; }
    QCoro::AsyncGenerator<ChatEvent> sendMessage(QString, QString, QStringList, std::optional<QString>,
                                                 toolkit::CancelSignal) override {
        // Named events: a temporary converted inside co_yield is destroyed twice by g++ 12.
        ChatEvent event = ChatTaskEvent{QStringLiteral("t1"), QStringLiteral("m1")};
        co_yield event;
        for (int i = 0; i < tokens; ++i) {
            event = ChatDeltaEvent{token(i)};
            co_yield event;
        }
        Message answer;
        answer.id = QStringLiteral("m1");
        event = ChatMessageEvent{answer};
        co_yield event;
    }
};

void BM_TurnFromMemory(benchmark::State &state) {
    for (auto _ : state) {
        auto handOver = std::make_shared<HandOver>();
        const double seconds = runTurn(std::make_shared<TimedChatApi>(std::make_shared<MemoryChatApi>(), handOver));
        state.PauseTiming();
        handOver->report(state);
        state.counters["events_per_s"] = double(handOver->costs.size()) / seconds;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TurnFromMemory)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// ---- Floods: what a stream of many small events, or of one huge one, costs the UI thread.

// The longest time the event loop went without a turn while `work` ran, in milliseconds.
class StallMeter {
public:
    StallMeter() {
        ticks_.setInterval(0);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, since_.nsecsElapsed());
            since_.restart();
        });
        since_.start();
        ticks_.start();
    }
    double longestMs() const { return std::max(longest_, since_.nsecsElapsed()) / 1e6; }

private:
    QTimer ticks_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// Peak resident memory of this process so far, in megabytes (Linux).
double peakMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// A signed-in hub over a fake service on its own thread whose next answer is `body`.
struct RawTurn : SignedInHub {
    void answerNext(const QByteArray &body) {
        server.onService([&] {
            FakeFailure raw;
            raw.method = "POST";
            raw.path = "/assistant/conversations/7/messages";
            raw.status = 200;
            raw.headers = {{"Content-Type", "text/event-stream"}};
            raw.body = body;
            server.service().addFailure(raw);
        });
    }
    // Sends one message; true when the turn failed.
    bool send() {
        ChatController::Options options;
        options.api = ChatApi::over(hub->api());
        options.conversationId = QStringLiteral("7");
        ChatController chat(std::move(options));
        watch(chat);
        const QString text = QStringLiteral("go");
        testutil::run(chat.send(text));
        const bool failed = chat.error() != nullptr;
        chat.dispose();
        return failed;
    }
};

// Small deltas, all buffered at once: the longest the UI thread goes without a turn.
void BM_FloodOfSmallDeltas(benchmark::State &state) {
    RawTurn turn;
    QByteArray body = "event: task\ndata: {\"task_id\":\"t\",\"message_id\":\"m\"}\n\n";
    for (int i = 0; i < state.range(0); ++i) body += "event: delta\ndata: {\"text\":\"a\"}\n\n";
    body += "event: done\ndata: {}\n\n";
    for (auto _ : state) {
        turn.answerNext(body);
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        turn.send();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        state.counters["longest_stall_ms"] = stalls.longestMs();
    }
}
BENCHMARK(BM_FloodOfSmallDeltas)->Arg(200000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One event of this many megabytes: the time until the turn has failed, the longest stall and
// the peak memory (run it alone for a peak of its own: --benchmark_filter=HugeEvent).
void BM_HugeEvent(benchmark::State &state) {
    RawTurn turn;
    const QByteArray body = "event: task\ndata: {\"task_id\":\"t\",\"message_id\":\"m\"}\n\n"
                            "event: delta\ndata: {\"text\":\"" +
                            QByteArray(state.range(0) << 20, 'a') + "\"}\n\n";
    for (auto _ : state) {
        turn.answerNext(body);
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        const bool failed = turn.send();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        state.counters["longest_stall_ms"] = stalls.longestMs();
        state.counters["failed"] = failed ? 1 : 0;
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_HugeEvent)->Arg(100)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- A plain reply whose body never ends.

// A plain call whose reply's body never ends, written a megabyte at a time as fast as the client
// takes it: the time until the call has failed, its failure (1: the reply was given up as too
// large), the longest stall of the UI thread and the peak memory (run it alone for a peak of its
// own: --benchmark_filter=EndlessReply).
void BM_EndlessReply(benchmark::State &state) {
    TestHttpServer server;
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.writeHead(200, {{"Content-Type", "application/json"}});
        auto *pump = new QTimer;
        pump->setInterval(0);
        QObject::connect(pump, &QTimer::timeout, [out, pump]() mutable {
            if (out.clientClosed()) {
                pump->deleteLater();
                return;
            }
            out.writeChunk(QByteArray(1 << 20, ' '));
        });
        pump->start();
    });
    HttpTransport transport;
    NembrixSession session;
    NembrixApiClient client(server.origin(), session, transport.transport());
    for (auto _ : state) {
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        bool tooLarge = false;
        try {
            testutil::run(client.get(QStringLiteral("/assistant/conversations")));
        } catch (const NembrixApiException &e) {
            tooLarge = e.failure == NembrixApiFailure::invalidResponse;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        state.counters["failed_ms"] = clock.nsecsElapsed() / 1e6;
        state.counters["too_large"] = tooLarge ? 1 : 0;
        state.counters["longest_stall_ms"] = stalls.longestMs();
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_EndlessReply)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- A flood shown: 10 MB of small deltas buffered at once (faster than 10 MB a second) through
// the real client, the chat and, with 1, the chat's page: the share of the UI thread's time the
// stream took in its busiest second (its processor time; the rest was the event loop's, idle or
// painting), the longest stall, the throughput and how often the chat told its listeners.
void BM_FloodShown(benchmark::State &state) {
    RawTurn turn;
    QByteArray body = "event: task\ndata: {\"task_id\":\"t\",\"message_id\":\"m\"}\n\n";
    for (int i = 0; body.size() < (10 << 20); ++i) body += "event: delta\ndata: {\"text\":\"w" + QByteArray::number(i % 1000) + " \"}\n\n";
    body += "event: done\ndata: {}\n\n";
    for (auto _ : state) {
        turn.answerNext(body);
        ChatController::Options options;
        options.api = ChatApi::over(turn.hub->api());
        options.conversationId = QStringLiteral("7");
        ChatController chat(std::move(options));
        std::unique_ptr<ChatBody> page;
        if (state.range(0)) {
            page = std::make_unique<ChatBody>(&chat, true);
            page->resize(900, 700);
            page->show();
        } else {
            watch(chat);
        }
        int notices = 0;
        QObject::connect(&chat, &ChatController::changed, [&] { ++notices; });
        // Processor time at each tenth of a second.
        std::vector<std::pair<double, double>> samples; // (wall s, processor s)
        QElapsedTimer clock;
        clock.start();
        QTimer sampler;
        sampler.setInterval(100);
        QObject::connect(&sampler, &QTimer::timeout, [&] { samples.emplace_back(clock.nsecsElapsed() / 1e9, threadNanos() / 1e9); });
        samples.emplace_back(0, threadNanos() / 1e9);
        sampler.start();
        // The longest gap between two runs of a 1 ms heartbeat (a timer of 0 would keep the
        // thread busy itself).
        qint64 lastBeat = clock.nsecsElapsed(), longestGap = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.nsecsElapsed() - lastBeat);
            lastBeat = clock.nsecsElapsed();
        });
        heartbeat.start();
        const QString text = QStringLiteral("go");
        testutil::run(chat.send(text));
        samples.emplace_back(clock.nsecsElapsed() / 1e9, threadNanos() / 1e9);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        // A run shorter than a second: its whole run.
        double busiest = (samples.back().second - samples.front().second) / std::max(seconds, 1e-9);
        for (size_t i = 0; i < samples.size(); ++i)
            for (size_t j = i + 1; j < samples.size(); ++j)
                if (samples[j].first - samples[i].first >= 0.95) {
                    busiest = std::max(busiest, (samples[j].second - samples[i].second) / (samples[j].first - samples[i].first));
                    break;
                }
        state.counters["busiest_second_share"] = busiest;
        state.counters["share"] = (samples.back().second - samples.front().second) / seconds;
        state.counters["longest_stall_ms"] = double(longestGap) / 1e6;
        state.counters["MB_per_s"] = double(body.size()) / (1 << 20) / seconds;
        state.counters["notices_per_s"] = notices / seconds;
        chat.dispose();
        page.reset();
    }
}
BENCHMARK(BM_FloodShown)->ArgName("page")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the chat's page is a widget
    toolkit::Fonts::ensureLoaded();
    toolkit::Theme::apply(AppTheme::light());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
