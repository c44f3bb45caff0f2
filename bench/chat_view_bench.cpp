// What the chat view costs on a long conversation, each figure printed beside its aim:
//   - opening 500 messages to the first paint event of the exposed window, and the memory that the
//     first opening adds (later ones reuse what the one before freed; the whole program's figure is
//     startup_memory's);
//   - resizing the window from 960 to 760 pixels wide (relayout and paint);
//   - per update while an answer streams (one tick: apply the new text, lay out, paint), its
//     95th percentile near 1,000 and near 40,000 characters (also in the UI thread's processor
//     time), and the longest stall of the UI thread while the answer streams in real time at 100
//     tokens a second;
//   - the longest stall while answers of other shapes stream (a paragraph of a script written
//     without spaces, a list run together with commas, a think block ...);
//   - scrolling from the top to the bottom of the 500 messages, the longest frame, also on a busy
//     machine (a spinning thread beside it on every other processor); the longest pass of the event
//     loop between two frames (the steps of laying out ahead run there) and how many layouts the
//     frames had to make or finish at once because the steps had not made them ready; and the
//     longest frame's parts (the scroll, its paint, the event loop's pass after it);
//   - answers shaped to make the Markdown parser or the layout slow (support/hostile_answers.h),
//     each opened as the last message and streamed in twelve ticks: the UI thread's longest
//     stall, in its processor time and on the clock, until the answer is laid out and built;
//   - beside them, the UI thread's longest stall for content of hostile size: approval cards of large
//     arguments, "Save as image" of a tall answer, and 20 huge generated pictures.
//
// Data: --conversation=PATH (a JSON list of {"role", "text"}) and --answer=PATH (Markdown), or the
// environment's LOOM_BENCH_CONVERSATION and LOOM_BENCH_ANSWER; without them a made-up conversation
// and answer of the same mix. Offscreen unless QT_QPA_PLATFORM says otherwise; from the build folder:
//   bench/chat_view_bench --conversation=../../shared/bench-data/conversation.json --answer=../../shared/bench-data/stream_answer.md
//   QT_QPA_PLATFORM=xcb xvfb-run -a bench/chat_view_bench --conversation=... --answer=...
// Every frame figure comes in wall-clock time and in the UI thread's processor time: on a busy
// machine the first also holds the time the thread waited for a processor (or, under X, for the
// X server to take the frame).
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/message_export.h"
#include "nembrix_ai/features/chat/message/message_part_widgets.h"
#include "nembrix_ai/features/chat/message/task_steps_view.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "nembrix_ai/features/side_panel/code_text_view.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_view.h"
#include "support/bench_messages.h"
#include "support/hostile_answers.h"
#include "toolkit/async.h"
#include "support/stream_shapes.h"
#include "toolkit/fonts.h"
#include "toolkit/js_worker.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QCoroTask>
#include <QImageReader>
#include <QTemporaryDir>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

QString conversationPath, answerPath;

struct Figure {
    double value = 0;
    QString unit;
    QString aim; // or, for a figure's breakdown, its parts
    bool met = false;
    bool breakdown = false;
};
std::map<std::string, Figure> figures; // in the order of their names

void record(const std::string &name, double value, const QString &unit, const QString &aim, bool met) {
    figures[name] = {value, unit, aim, met, false};
}

void recordParts(const std::string &name, double value, const QString &parts) {
    figures[name] = {value, QStringLiteral("ms"), parts, true, true};
}

// This (the UI) thread's processor time: what work cost without the time other work on the
// machine took the processor from it.
double threadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double residentMb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QList<Message> conversation() { return benchdata::conversation(conversationPath); }

QString streamAnswer() {
    QFile f(answerPath);
    if (!answerPath.isEmpty() && f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll());
    return benchdata::madeUpAnswer(42000, 1);
}

// Other work on the machine: a thread spinning on every other processor until this goes.
class BusyMachine {
public:
    BusyMachine() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency() / 2); ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~BusyMachine() {
        stop_ = true;
        for (std::thread &t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The view, counting the paint events it has had.
class CountedView : public ChatView {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override {
        ChatView::paintEvent(event);
        ++paints;
    }
};

// A view over a list of messages; `active` is the streaming one.
struct Host {
    QList<Message> messages;
    int active = -1;
    CountedView *view = nullptr;

    explicit Host(QList<Message> list) : messages(std::move(list)) {}
    ~Host() { delete view; }

    // Shows the view; its window is exposed and painted later, by the event loop.
    void open(QSize size) {
        view = new CountedView();
        view->resize(size);
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & { return messages[i]; };
        source.input = [this](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            in.active = i == active;
            return in;
        };
        view->setSource(std::move(source));
        view->show();
    }
    // Runs the event loop until the window has had its first paint event; whether it came.
    bool waitForFirstPaint(int timeoutMs = 10000) {
        QElapsedTimer waited;
        waited.start();
        while (view->paints == 0 && waited.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return view->paints > 0;
    }
    // Paints what is waiting to be painted, as the next frame would.
    void paint() { QCoreApplication::sendPostedEvents(view, QEvent::UpdateRequest); }
};

void warmUp() {
    static bool done = false;
    if (done) return;
    done = true;
    // Fonts, glyph caches and the highlighter's engine are the application's, not the view's.
    Host host(conversation().mid(0, 6));
    host.open({960, 800});
    host.waitForFirstPaint();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QApplication::processEvents();
}

void BM_OpenToFirstPaint(benchmark::State &state) {
    warmUp();
    const QList<Message> messages = conversation();
    std::vector<double> times, growth;
    for (auto _ : state) {
        QApplication::processEvents();
        const double before = residentMb();
        QElapsedTimer t;
        t.start();
        auto *host = new Host(messages);
        host->open({960, 800});
        // The first real paint: the window mapped and exposed, its first frame drawn.
        if (!host->waitForFirstPaint()) state.SkipWithError("the window was never painted");
        const double ms = double(t.nsecsElapsed()) / 1e6;
        QApplication::processEvents();
        growth.push_back(residentMb() - before);
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        delete host;
        QApplication::processEvents();
    }
    const double median = percentile(times, 0.5);
    // Later opens reuse the heap the one before freed: only the first shows what opening adds.
    const double memory = growth.empty() ? 0 : growth.front();
    state.counters["median_ms"] = median;
    state.counters["first_memory_mb"] = memory;
    record("1 open 500 messages to first paint", median, QStringLiteral("ms"), QStringLiteral("< 60 ms"), median < 60);
    record("2 memory growth after the first open", memory, QStringLiteral("MB"), QStringLiteral("< 15 MB"), memory < 15);
}
BENCHMARK(BM_OpenToFirstPaint)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Resize960To760(benchmark::State &state) {
    warmUp();
    const QList<Message> messages = conversation();
    std::vector<double> times;
    for (auto _ : state) {
        Host host(messages);
        host.open({960, 800});
        host.waitForFirstPaint();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        host.view->resize(760, 800);
        host.paint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    const double median = percentile(times, 0.5);
    state.counters["median_ms"] = median;
    record("3 resize 960 -> 760 px", median, QStringLiteral("ms"), QStringLiteral("< 30 ms"), median < 30);
}
BENCHMARK(BM_Resize960To760)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// One tick of a streaming answer: the tokens since the last tick applied, laid out and painted.
void BM_StreamingUpdates(benchmark::State &state) {
    warmUp();
    const QString answer = streamAnswer().left(40000);
    std::vector<double> near1k, near40k, near40kCpu, all;
    double end = 0;
    for (auto _ : state) {
        Host host(conversation());
        host.messages.append(Message{});
        Message &m = host.messages.last();
        m.id = QStringLiteral("streaming");
        m.role = MessageRole::assistant;
        m.status = MessageStatus::pending;
        host.active = int(host.messages.size()) - 1;
        host.open({960, 800});
        // Mapped and painted first: an update before that paints nothing.
        host.waitForFirstPaint();
        const int last = host.active;
        // Two tokens of about four characters per 16 ms tick: 100 tokens a second.
        for (qsizetype at = 0; at < answer.size();) {
            const qsizetype next = std::min(answer.size(), at + 8);
            const double cpu = threadCpuMs();
            QElapsedTimer t;
            t.start();
            host.messages[last].content += answer.mid(at, next - at);
            host.view->refresh(last);
            host.view->flush();
            host.paint();
            const double ms = double(t.nsecsElapsed()) / 1e6;
            all.push_back(ms);
            if (next >= 500 && next <= 1500) near1k.push_back(ms);
            if (next >= 39000) {
                near40k.push_back(ms);
                near40kCpu.push_back(threadCpuMs() - cpu);
            }
            at = next;
            if (at % 800 == 0) QApplication::processEvents(); // the highlighter's colours come in
        }
        // The stream ends: the answer is complete and no longer streams.
        QElapsedTimer t;
        t.start();
        host.messages[last].status = MessageStatus::complete;
        host.active = -1;
        host.view->refresh(last);
        host.view->flush();
        host.paint();
        end = std::max(end, double(t.nsecsElapsed()) / 1e6);
        state.SetIterationTime(std::accumulate(all.begin(), all.end(), 0.0) / 1000);
    }
    const double p1 = percentile(near1k, 0.95), p40 = percentile(near40k, 0.95);
    state.counters["p95_1k_ms"] = p1;
    state.counters["p95_40k_ms"] = p40;
    state.counters["end_ms"] = end;
    record("4 per update p95 near 1k chars", p1, QStringLiteral("ms"), QStringLiteral("(for reference)"), true);
    record("5 per update p95 near 40k chars", p40, QStringLiteral("ms"), QStringLiteral("< 2 ms"), p40 < 2);
    record("5 per update p95 near 40k chars, processor", percentile(near40kCpu, 0.95), QStringLiteral("ms"),
           QStringLiteral("(for reference)"), true);
    record("5 stream end, one tick (40k chars)", end, QStringLiteral("ms"), QStringLiteral("< 8.3 ms"), end < 8.3);
}
BENCHMARK(BM_StreamingUpdates)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The answer's last 2,000 characters streamed in real time at 100 tokens a second on top of the
// rest, with the view's own tick, and then the end of the stream (the answer complete, no longer
// streaming) and the half second after it: the longest time the UI thread could not paint (the
// gap between two runs of a 1 ms heartbeat), while streaming and from the end on.
void BM_StreamingFrameGap(benchmark::State &state) {
    warmUp();
    const QString answer = streamAnswer().left(40000);
    double worst = 0, worstEnd = 0;
    for (auto _ : state) {
        Host host(conversation());
        host.messages.append(Message{});
        Message &m = host.messages.last();
        m.id = QStringLiteral("streaming");
        m.role = MessageRole::assistant;
        m.status = MessageStatus::pending;
        host.active = int(host.messages.size()) - 1;
        host.open({960, 800});
        host.waitForFirstPaint();
        const int last = host.active;
        const qsizetype start = answer.size() - 2000;
        for (qsizetype at = 0; at < start; at += 400) {
            host.messages[last].content = answer.left(std::min(start, at + 400));
            host.view->refresh(last);
            host.view->flush();
        }
        host.paint();
        QApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        qint64 lastBeat = clock.nsecsElapsed();
        double gap = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gap = std::max(gap, double(now - lastBeat) / 1e6);
            lastBeat = now;
        });
        qsizetype at = start;
        QTimer tokens;
        tokens.setTimerType(Qt::PreciseTimer);
        tokens.setInterval(10);
        QObject::connect(&tokens, &QTimer::timeout, [&] {
            const qsizetype next = std::min(answer.size(), at + 4);
            host.messages[last].content += answer.mid(at, next - at);
            at = next;
            host.view->refresh(last);
        });
        heartbeat.start();
        tokens.start();
        while (at < answer.size()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        tokens.stop();
        worst = std::max(worst, gap);
        // The end, on the next token's tick.
        gap = 0;
        QTimer::singleShot(10, Qt::PreciseTimer, [&] {
            host.messages[last].status = MessageStatus::complete;
            host.active = -1;
            host.view->refresh(last);
        });
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 500) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        heartbeat.stop();
        worstEnd = std::max(worstEnd, gap);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["worst_gap_ms"] = worst;
    state.counters["worst_end_gap_ms"] = worstEnd;
    record("6 worst frame gap while streaming", worst, QStringLiteral("ms"), QStringLiteral("< 8.3 ms"), worst < 8.3);
    record("6 worst frame gap at the stream's end", worstEnd, QStringLiteral("ms"), QStringLiteral("< 8.3 ms"),
           worstEnd < 8.3);
}
BENCHMARK(BM_StreamingFrameGap)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Answers of other shapes (prose, scripts written without spaces, a list run together with commas,
// think blocks), about 30,000 characters each, streamed 64 characters a tick, each tick applied,
// laid out and painted, and then ended: the UI thread's longest stall (the longest tick or the
// end), and the longest tick in processor time. A shape whose ticks have taken 20 s in all stops
// there (the characters it reached are printed).
void BM_StreamingShape(benchmark::State &state) {
    warmUp();
    const streamshapes::Shape shape = streamshapes::all(30000).at(state.range(0));
    double longest = 0, end = 0, total = 0;
    std::vector<double> ticksCpu;
    qsizetype reached = 0;
    for (auto _ : state) {
        Host host({Message{}});
        host.messages[0].id = QStringLiteral("question");
        host.messages[0].role = MessageRole::user;
        host.messages[0].content = QStringLiteral("Tell me.");
        host.messages.append(Message{});
        Message &m = host.messages.last();
        m.id = QStringLiteral("streaming");
        m.role = MessageRole::assistant;
        m.status = MessageStatus::pending;
        host.active = 1;
        host.open({960, 800});
        host.waitForFirstPaint();
        double cpu = 0;
        const auto tick = [&](const std::function<void()> &change) {
            cpu = threadCpuMs();
            QElapsedTimer t;
            t.start();
            change();
            host.view->refresh(1);
            host.view->flush();
            host.paint();
            const double ms = double(t.nsecsElapsed()) / 1e6;
            total += ms;
            cpu = threadCpuMs() - cpu;
            return ms;
        };
        const QString &text = shape.text;
        for (qsizetype at = 0; at < text.size() && total < 20000;) {
            const qsizetype next = std::min(text.size(), at + 64);
            longest = std::max(longest, tick([&] { host.messages[1].content += text.mid(at, next - at); }));
            ticksCpu.push_back(cpu);
            at = reached = next;
        }
        end = tick([&] {
            host.messages[1].status = MessageStatus::complete;
            host.active = -1;
        });
        state.SetIterationTime(total / 1000);
    }
    const std::string name = std::string("s streamed ") + shape.name;
    record(name + ", longest stall", std::max(longest, end), QStringLiteral("ms"), QStringLiteral("(for reference)"), true);
    recordParts(name + ", its parts", longest,
                QStringLiteral("longest tick %1 (processor %2, p95 %3) + end %4, %5 of %6 chars")
                    .arg(longest, 0, 'f', 2)
                    .arg(percentile(ticksCpu, 1), 0, 'f', 2)
                    .arg(percentile(ticksCpu, 0.95), 0, 'f', 2)
                    .arg(end, 0, 'f', 2)
                    .arg(reached)
                    .arg(shape.text.size()));
}
BENCHMARK(BM_StreamingShape)->DenseRange(0, 6)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the top to the bottom of the conversation, 120 pixels (a wheel step) per frame, each
// frame laid out and painted; the first pass lays out every message. What the event loop runs
// before the next frame (layouts made ahead while idle, colours of code that came in) delays
// that frame, so it counts in the frame it follows. With 1: the same on a busy machine, a thread
// spinning on every other processor beside it.
void BM_ScrollTopToBottom(benchmark::State &state) {
    warmUp();
    const bool busy = state.range(0) != 0;
    std::vector<double> frames, idle; // idle: what the event loop ran after a frame's paint
    // Each frame's processor time on this (the UI) thread: what the frame cost without the time
    // other work on the machine took the processor from it.
    std::vector<double> frameCpu;
    QString cpuParts; // the longest of them, in its parts
    // The longest frame's parts: the scroll (settling what comes into view), its paint, and the
    // event loop's pass after it.
    double worstScroll = 0, worstPaint = 0, worstIdle = 0;
    int madeAtOnce = 0;
    // The whole process's processor time while scrolling (the highlighter's worker with it), the code
    // blocks sent to be coloured and the script engines made meanwhile (one dropped after an idle
    // spell is made anew).
    const auto processCpuMs = [] {
        timespec used{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
    };
    double processCpu = 0;
    int enginesMade = 0, parses = 0;
    for (auto _ : state) {
        std::optional<BusyMachine> competing;
        if (busy) competing.emplace();
        Host host(conversation());
        host.open({960, 800});
        host.waitForFirstPaint();
        host.view->setOffset(0);
        host.paint();
        QApplication::processEvents();
        QScrollBar *bar = host.view->verticalScrollBar();
        double total = 0;
        const int madeBefore = host.view->layoutsMadeAtOnce();
        const double cpuBefore = processCpuMs();
        const int enginesBefore = toolkit::JsWorker::shared().enginesMade();
        const int parsesBefore = CodeHighlighter::shared().parsesStarted();
        while (bar->value() < bar->maximum()) {
            QElapsedTimer t;
            t.start();
            const double cpuStart = threadCpuMs();
            bar->setValue(bar->value() + 120);
            const qint64 scrolled = t.nsecsElapsed();
            const double cpuScrolled = threadCpuMs();
            host.paint();
            const qint64 painted = t.nsecsElapsed();
            const double cpuPainted = threadCpuMs();
            QApplication::processEvents();
            const double ms = double(t.nsecsElapsed()) / 1e6;
            const double cpuEnd = threadCpuMs();
            if (frameCpu.empty() || cpuEnd - cpuStart > *std::max_element(frameCpu.begin(), frameCpu.end()))
                cpuParts = QStringLiteral("scroll %1 + paint %2 + loop %3")
                               .arg(cpuScrolled - cpuStart, 0, 'f', 1)
                               .arg(cpuPainted - cpuScrolled, 0, 'f', 1)
                               .arg(cpuEnd - cpuPainted, 0, 'f', 1);
            frameCpu.push_back(cpuEnd - cpuStart);
            idle.push_back(double(t.nsecsElapsed() - painted) / 1e6);
            if (frames.empty() || ms > *std::max_element(frames.begin(), frames.end())) {
                worstScroll = double(scrolled) / 1e6;
                worstPaint = double(painted - scrolled) / 1e6;
                worstIdle = idle.back();
            }
            frames.push_back(ms);
            total += ms;
        }
        madeAtOnce += host.view->layoutsMadeAtOnce() - madeBefore;
        processCpu += processCpuMs() - cpuBefore;
        enginesMade += toolkit::JsWorker::shared().enginesMade() - enginesBefore;
        parses += CodeHighlighter::shared().parsesStarted() - parsesBefore;
        state.SetIterationTime(total / 1000);
    }
    const double worst = percentile(frames, 1.0);
    state.counters["frames"] = double(frames.size());
    state.counters["p95_ms"] = percentile(frames, 0.95);
    state.counters["max_ms"] = worst;
    state.counters["max_cpu_ms"] = percentile(frameCpu, 1.0);
    state.counters["longest_idle_ms"] = percentile(idle, 1.0);
    state.counters["made_at_once"] = madeAtOnce;
    state.counters["worst_scroll_ms"] = worstScroll;
    state.counters["worst_paint_ms"] = worstPaint;
    state.counters["worst_idle_ms"] = worstIdle;
    state.counters["process_cpu_ms"] = processCpu;
    state.counters["engines_made"] = enginesMade;
    state.counters["code_parses"] = parses;
    const QString parts = QStringLiteral("scroll %1 + paint %2 + loop %3")
                              .arg(worstScroll, 0, 'f', 1)
                              .arg(worstPaint, 0, 'f', 1)
                              .arg(worstIdle, 0, 'f', 1);
    if (busy) {
        record("9 scroll, longest frame, busy machine", worst, QStringLiteral("ms"), QStringLiteral("< 8.3 ms"),
               worst < 8.3);
        recordParts("9 scroll, longest frame, busy machine, parts", worst, parts);
        record("9 scroll, longest frame, busy, processor time", percentile(frameCpu, 1.0), QStringLiteral("ms"),
               QStringLiteral("(UI thread, for reference)"), true);
        recordParts("9 scroll, longest frame, busy, processor time, parts", percentile(frameCpu, 1.0), cpuParts);
        return;
    }
    recordParts("7 scroll top to bottom, longest frame, parts", worst, parts);
    record("8 scroll, longest pass of the event loop", percentile(idle, 1.0), QStringLiteral("ms"),
           QStringLiteral("(steps of laying out ahead)"), true);
    record("8 scroll, layouts made at once (not ready)", madeAtOnce, QString(), QStringLiteral("(for reference)"), true);
    record("7 scroll top to bottom, longest frame, processor time", percentile(frameCpu, 1.0), QStringLiteral("ms"),
           QStringLiteral("(UI thread, for reference)"), true);
    recordParts("7 scroll top to bottom, longest frame, processor time, parts", percentile(frameCpu, 1.0), cpuParts);
    // Under X a frame also waits for the X server to take the one before: its aims are wider.
    const bool x = QGuiApplication::platformName() == QLatin1String("xcb");
    const double longestAim = x ? 12 : 8.3;
    record("7 scroll top to bottom, longest frame", worst, QStringLiteral("ms"),
           QStringLiteral("< %1 ms").arg(longestAim), worst < longestAim);
    const double p95 = percentile(frames, 0.95);
    record("8 scroll top to bottom, p95 frame", p95, QStringLiteral("ms"),
           x ? QStringLiteral("< 6 ms") : QStringLiteral("(for reference)"), !x || p95 < 6);
    record("8 scroll top to bottom, p95 frame, processor time", percentile(frameCpu, 0.95), QStringLiteral("ms"),
           QStringLiteral("(UI thread, for reference)"), true);
    const auto over = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 8.3; });
    record("8 scroll, frames over 8.3 ms", 100.0 * double(over) / double(std::max<size_t>(1, frames.size())),
           QStringLiteral("%"), QStringLiteral("(for reference)"), true);
}
BENCHMARK(BM_ScrollTopToBottom)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The step that lays out a table, alone: each table of the conversation's answers written into a
// new answer document 700 pixels wide (parse, cells, Qt's layout). The time is the UI thread's
// processor time, so that other work on the machine changes it little; the longest table is the
// one that bounds the scroll's longest frame.
void BM_TableStep(benchmark::State &state) {
    warmUp();
    QStringList tables;
    for (const Message &m : conversation()) {
        if (m.role == MessageRole::user) continue;
        const QStringList lines = m.content.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size();) {
            qsizetype j = i;
            while (j < lines.size() && lines[j].startsWith(QLatin1Char('|'))) ++j;
            if (j - i >= 2) tables.append(lines.mid(i, j - i).join(QLatin1Char('\n')));
            i = std::max(i + 1, j);
        }
    }
    const toolkit::ThemeData &theme = toolkit::Theme::current();
    const AnswerStyle style = AnswerStyle::of(theme, AnswerStyle::messageStyle(theme));
    std::vector<double> least(size_t(tables.size()), 1e9); // per table, the least of the runs
    for (auto _ : state) {
        double total = 0;
        for (qsizetype i = 0; i < tables.size(); ++i) {
            AnswerDocument doc;
            doc.setStyle(style);
            doc.setWidth(700);
            const double start = threadCpuMs();
            doc.setMarkdown(tables[i], false);
            const double ms = threadCpuMs() - start;
            total += ms;
            least[size_t(i)] = std::min(least[size_t(i)], ms);
        }
        state.SetIterationTime(total / 1000);
    }
    state.counters["tables"] = double(tables.size());
    state.counters["longest_ms"] = percentile(least, 1.0);
    state.counters["median_ms"] = percentile(least, 0.5);
    record("8 table step, longest (processor time)", percentile(least, 1.0), QStringLiteral("ms"),
           QStringLiteral("(for reference)"), true);
    record("8 table step, median (processor time)", percentile(least, 0.5), QStringLiteral("ms"),
           QStringLiteral("(for reference)"), true);
}
BENCHMARK(BM_TableStep)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The steps that draw the pictures of large tables ahead, alone: each answer of the conversation
// with a large table, 700 pixels wide on the page's colour, pictured as the chat view's idle steps
// do (a step's budget, ChatView::pictureBudget) and, for comparison, a whole picture per step.
// Processor time of the UI thread per step; the longest is what a step adds to a frame.
void BM_TablePictureStep(benchmark::State &state) {
    warmUp();
    const toolkit::ThemeData &theme = toolkit::Theme::current();
    const AnswerStyle style = AnswerStyle::of(theme, AnswerStyle::messageStyle(theme));
    QStringList answers;
    for (const Message &m : conversation())
        if (m.role != MessageRole::user && m.content.contains(QLatin1String("\n|"))) answers.append(m.content);
    std::vector<double> banded, whole;
    int pictures = 0;
    for (auto _ : state) {
        double total = 0;
        for (const QString &answer : answers) {
            for (const bool inBands : {true, false}) {
                AnswerDocument doc;
                doc.setStyle(style);
                doc.setWidth(700);
                doc.setMarkdown(answer, false);
                doc.height();
                for (;;) {
                    const QDeadlineTimer deadline = inBands ? QDeadlineTimer(ChatView::pictureBudget, Qt::PreciseTimer)
                                                            : QDeadlineTimer(QDeadlineTimer::Forever);
                    const double start = threadCpuMs();
                    if (!doc.pictureATableAhead(1, true, deadline, theme.pageBackground)) break;
                    const double ms = threadCpuMs() - start;
                    (inBands ? banded : whole).push_back(ms);
                    if (!inBands) ++pictures;
                    total += ms;
                }
            }
        }
        state.SetIterationTime(total / 1000);
    }
    state.counters["answers"] = double(answers.size());
    state.counters["pictures"] = double(pictures) / double(state.iterations());
    state.counters["steps"] = double(banded.size()) / double(state.iterations());
    state.counters["longest_ms"] = percentile(banded, 1.0);
    state.counters["median_ms"] = percentile(banded, 0.5);
    state.counters["whole_longest_ms"] = percentile(whole, 1.0);
    state.counters["whole_median_ms"] = percentile(whole, 0.5);
    record("8 table picture step, longest (processor time)", percentile(banded, 1.0), QStringLiteral("ms"),
           QStringLiteral("~2 ms"), percentile(banded, 1.0) <= 2.2);
    record("8 table picture step, median (processor time)", percentile(banded, 0.5), QStringLiteral("ms"),
           QStringLiteral("(for reference)"), true);
    record("8 table picture drawn whole, longest (processor time)", percentile(whole, 1.0), QStringLiteral("ms"),
           QStringLiteral("(for reference)"), true);
    record("8 table picture drawn whole, median (processor time)", percentile(whole, 0.5), QStringLiteral("ms"),
           QStringLiteral("(for reference)"), true);
}
BENCHMARK(BM_TablePictureStep)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Approval cards of large arguments.

struct ApprovalShape {
    const char *name;
    Approval approval;
    QByteArray task; // the reply to a poll that brings it
};

const std::vector<ApprovalShape> &approvalShapes() {
    static std::vector<ApprovalShape> shapes;
    if (!shapes.empty()) return shapes;
    const auto make = [](Json arguments, const char *server = "files", const char *tool = "save") {
        Json approval = Json::object();
        approval["id"] = "ap-1";
        approval["server"] = server;
        approval["tool"] = tool;
        approval["risk"] = "write";
        approval["arguments"] = std::move(arguments);
        Json task = Json::object();
        task["id"] = "t1";
        task["status"] = "awaiting_approval";
        task["approval"] = std::move(approval);
        return toolkit::json::dumpBytes(task);
    };
    const auto shape = [](const char *name, QByteArray task) {
        return ApprovalShape{name, *Task::fromJson(*toolkit::json::parse(task)).approval, task};
    };
    std::string line;
    for (int i = 0; line.size() < 200 * 1024; ++i) line += "word" + std::to_string(i) + ' ';
    std::string megabyte = line;
    while (megabyte.size() < 1024 * 1024) megabyte += line;
    std::string members;
    for (int i = 0; i < 30000; ++i) members += (i ? ",\"key" : "{\"key") + std::to_string(i) + "\":" + std::to_string(i);
    const Json keys = Json::parse(members + '}');
    std::string file;
    for (int i = 0; i < 20000; ++i) file += "    total += values[" + std::to_string(i) + "]; // step\n";
    Json write = Json::object();
    write["path"] = "notes.txt";
    write["content"] = file;
    shapes = {
        shape("approval: one 200 KB line", make(Json{{"content", line}})),
        shape("approval: one 1 MB line", make(Json{{"content", megabyte}})),
        shape("approval: 30,000 keys", make(keys)),
        shape("approval: a 20,000-line text", make(Json(file))),
        shape("approval: a 20,000-line file to write", make(write, "local-files", "write_file")),
    };
    return shapes;
}

// An approval card of large arguments in the chat view, under the last answer: the step that shows
// it (the card made, laid out in its message, painted), a poll that brings the same approval again
// (its reply read from JSON, the card given it, the view refreshed and painted),
// and, where the card folds the arguments, unfolding them. Each step's wall time is a stall of the
// UI thread; the row gives the longest.
void BM_ApprovalArguments(benchmark::State &state) {
    warmUp();
    const ApprovalShape shape = approvalShapes()[size_t(state.range(0))];
    double shown = 0, polled = 0, unfolded = 0, cpu = 0;
    for (auto _ : state) {
        QList<Message> messages = conversation().mid(0, 6);
        Message waiting;
        waiting.id = QStringLiteral("waiting");
        waiting.role = MessageRole::assistant;
        waiting.status = MessageStatus::pending;
        waiting.content = QStringLiteral("Writing the file now.");
        messages.append(waiting);
        const int last = int(messages.size()) - 1;
        QPointer<ApprovalCard> card;
        Task task;
        task.status = TaskStatus::awaitingApproval;
        task.approval = shape.approval;
        CountedView view;
        ChatView::Source source;
        source.count = [&] { return int(messages.size()); };
        source.message = [&](int i) -> const Message & { return messages[i]; };
        source.input = [&](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            in.active = i == last;
            if (i == last) {
                TurnStatus status;
                status.startedAt = QDateTime::currentDateTime();
                status.task = task;
                status.viewHeight = [&card](int width) { return card ? card->heightForWidth(width) : 0; };
                in.status = status;
            }
            return in;
        };
        view.resize(960, 800);
        view.setSource(std::move(source));
        view.show();
        QElapsedTimer waited;
        waited.start();
        while (view.paints == 0 && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto step = [&](const std::function<void()> &change) {
            QElapsedTimer t;
            t.start();
            const double cpuStart = threadCpuMs();
            change();
            view.refresh(last);
            view.flush();
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(&view, QEvent::UpdateRequest);
            view.viewport()->repaint();
            cpu = std::max(cpu, threadCpuMs() - cpuStart);
            return double(t.nsecsElapsed()) / 1e6;
        };
        shown = std::max(shown, step([&] {
            card = new ApprovalCard(shape.approval, [] {}, [] {});
            view.setStatusView(QStringLiteral("waiting"), card);
        }));
        for (int poll = 0; poll < 3; ++poll)
            polled = std::max(polled, step([&] {
                const Task polledTask = Task::fromJson(toolkit::json::parse(shape.task).value_or(Json()));
                if (polledTask.approval) card->setApproval(*polledTask.approval);
            }));
        if (auto *unfold = card->findChild<QAbstractButton *>(QStringLiteral("approval-unfold")))
            unfolded = std::max(unfolded, step([&] { unfold->click(); }));
        view.setStatusView(QStringLiteral("waiting"), nullptr);
        delete card;
        state.SetIterationTime(shown / 1000);
    }
    const double worst = std::max({shown, polled, unfolded});
    state.counters["cpu_ms"] = cpu;
    state.counters["shown_ms"] = shown;
    state.counters["poll_ms"] = polled;
    state.counters["unfold_ms"] = unfolded;
    recordParts(std::string("a ") + shape.name, worst,
                QStringLiteral("longest stall: shown %1, poll %2, show all %3 (processor time %4)")
                    .arg(shown, 0, 'f', 1).arg(polled, 0, 'f', 1).arg(unfolded, 0, 'f', 1).arg(cpu, 0, 'f', 1));
    record(std::string("a ") + shape.name + ", longest stall", worst, QStringLiteral("ms"),
           QStringLiteral("< 250 ms"), worst < 250);
}
BENCHMARK(BM_ApprovalArguments)->DenseRange(0, 4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Pictures: an answer saved as an image, and huge generated pictures.

// The longest gap between two passes of the event loop while it runs until `done` (or 60 s), as a
// 1 ms timer sees it: the UI thread's longest stall.
double longestGapUntil(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double gap = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gap = std::max(gap, double(now - last) / 1e6);
        last = now;
    });
    beat.start();
    while (!done() && clock.elapsed() < 60000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::max(gap, double(clock.nsecsElapsed() - last) / 1e6);
}

// "Save as image" of an answer of 700 short paragraphs (7.5 KB, many screens tall) in the chat
// view, from the click to the file written (the save dialog answered at once): the UI thread's
// longest stall, the time, the picture's size against the column's at pixel ratio 2, and the
// memory the save took at its peak.
void BM_SaveTallAnswerAsImage(benchmark::State &state) {
    warmUp();
    QStringList paragraphs;
    for (int i = 0; paragraphs.join(QStringLiteral("\n\n")).size() < 7500; ++i) paragraphs << QStringLiteral("Point %1.").arg(i);
    QList<Message> messages = conversation().mid(0, 4);
    Message answer;
    answer.id = QStringLiteral("tall");
    answer.role = MessageRole::assistant;
    answer.status = MessageStatus::complete;
    answer.content = paragraphs.join(QStringLiteral("\n\n"));
    messages.append(answer);
    QTemporaryDir dir;
    const auto savedPick = pickImageSavePath;
    const QString path = dir.filePath(QStringLiteral("answer.png"));
    pickImageSavePath = [path](QString) -> QCoro::Task<std::optional<QString>> { co_return path; };
    double stall = 0, total = 0, grew = 0;
    QSize picture, column;
    for (auto _ : state) {
        QFile::remove(path);
        Host host(messages);
        host.open({960, 800});
        host.waitForFirstPaint();
        host.view->setOffset(host.view->maxOffset());
        host.paint();
        QApplication::processEvents();
        column = host.view->layoutOf(answer.id)->captureRect().size().toSize() * 2;
        const double before = residentMb();
        double peak = before;
        QTimer sample;
        sample.setInterval(5);
        QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, residentMb()); });
        sample.start();
        QElapsedTimer clock;
        clock.start();
        bool done = false;
        toolkit::fireAndForget([](MessagePartWidgets *parts, QString id, bool *finished) -> QCoro::Task<> {
            co_await parts->savePicture(id);
            *finished = true;
        }(host.view->partWidgets(), answer.id, &done));
        stall = std::max(stall, longestGapUntil([&] { return done; }));
        total = std::max(total, double(clock.nsecsElapsed()) / 1e6);
        grew = std::max(grew, peak - before);
        picture = QImageReader(path).size();
        state.SetIterationTime(total / 1000);
    }
    pickImageSavePath = savedPick;
    state.counters["stall_ms"] = stall;
    state.counters["total_ms"] = total;
    state.counters["peak_growth_mb"] = grew;
    recordParts("b save a tall answer as image", stall,
                QStringLiteral("longest stall; %1 ms in all, picture %2x%3 (column at 2x: %4x%5), peak +%6 MB")
                    .arg(total, 0, 'f', 0).arg(picture.width()).arg(picture.height())
                    .arg(column.width()).arg(column.height()).arg(grew, 0, 'f', 0));
    record("b save a tall answer as image, longest stall", stall, QStringLiteral("ms"), QStringLiteral("< 250 ms"),
           stall < 250);
}
BENCHMARK(BM_SaveTallAnswerAsImage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An answer with 20 generated pictures of 5790x5790 pixels (PNG files of about 110 KB) opened in the
// chat view, until every picture is decoded and painted: the UI thread's longest stall, the time,
// and the memory the pictures added.
void BM_HugeGeneratedPictures(benchmark::State &state) {
    warmUp();
    QByteArray png;
    {
        QImage huge(QSize(5790, 5790), QImage::Format_RGB32);
        huge.fill(QColor(40, 120, 200));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
    }
    QList<Message> messages = conversation().mid(0, 4);
    Message answer;
    answer.id = QStringLiteral("pictures");
    answer.role = MessageRole::assistant;
    answer.status = MessageStatus::complete;
    answer.content = QStringLiteral("Here are the pictures.");
    for (int i = 0; i < 20; ++i)
        answer.files << GeneratedFile{QStringLiteral("f%1").arg(i), QStringLiteral("p%1.png").arg(i),
                                      QStringLiteral("image/png"), QStringLiteral("image"), std::nullopt};
    messages.append(answer);
    double stall = 0, total = 0, grew = 0;
    for (auto _ : state) {
        QApplication::processEvents();
        const double before = residentMb();
        QElapsedTimer clock;
        clock.start();
        MessageServices services;
        services.loadFile = [png](const QString &) { return QtFuture::makeReadyFuture(png); };
        QList<Message> shown = messages;
        ChatView::Source source;
        source.count = [&] { return int(shown.size()); };
        source.message = [&](int i) -> const Message & { return shown[i]; };
        source.input = [&](int i) {
            MessageBubbleInput in;
            in.message = shown[i];
            return in;
        };
        ChatView pictures(services);
        pictures.resize(960, 800);
        pictures.setSource(std::move(source));
        pictures.show();
        pictures.setOffset(pictures.maxOffset());
        const auto decoded = [&] {
            MessageLayout *layout = pictures.layoutOf(answer.id);
            if (!layout || layout->imageCount() != 20) return false;
            for (int i = 0; i < 20; ++i)
                if (layout->image(i)->image().isNull()) return false;
            pictures.viewport()->repaint();
            return true;
        };
        stall = std::max(stall, longestGapUntil(decoded));
        total = std::max(total, double(clock.nsecsElapsed()) / 1e6);
        grew = std::max(grew, residentMb() - before);
        state.SetIterationTime(total / 1000);
    }
    state.counters["stall_ms"] = stall;
    state.counters["total_ms"] = total;
    state.counters["memory_growth_mb"] = grew;
    recordParts("b 20 generated pictures of 5790x5790", stall,
                QStringLiteral("longest stall; %1 ms until all shown, +%2 MB").arg(total, 0, 'f', 0).arg(grew, 0, 'f', 0));
    record("b 20 generated pictures of 5790x5790, longest stall", stall, QStringLiteral("ms"), QStringLiteral("< 250 ms"),
           stall < 250);
}
BENCHMARK(BM_HugeGeneratedPictures)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Beside the messages: a recipe run's step list and the side panel's code.

// A task of `count` tool steps, the last one still running when `running`.
Task taskOfSteps(int count, bool running) {
    Task task;
    task.status = TaskStatus::running;
    task.statusText = QStringLiteral("running");
    for (int i = 1; i <= count; ++i) {
        TaskStep step;
        step.n = i;
        step.type = QStringLiteral("tool");
        step.tool = QStringLiteral("search the project files for step %1").arg(i);
        step.status = i == count && running ? StepStatus::pending : StepStatus::ok;
        step.ms = 100 + i;
        task.steps.append(step);
    }
    return task;
}

// One poll of a run of about this many steps as the recipe run sheet shows it (in a scroll area,
// its width following the sheet's): since the poll before, the running step has ended and the
// next one has started. From the new task to the next paint of what changed.
void BM_TaskStepsPoll(benchmark::State &state) {
    int steps = int(state.range(0));
    QScrollArea window;
    window.setWidgetResizable(true);
    window.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window.resize(480, 800);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *view = new TaskStepsView(taskOfSteps(steps, true));
    column->addWidget(view);
    column->addStretch(1);
    window.setWidget(content);
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const Task next = taskOfSteps(++steps, true);
        QElapsedTimer clock;
        clock.start();
        view->setTask(next);
        QCoreApplication::processEvents(); // the layout, as the event loop runs it
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest); // the next frame
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_TaskStepsPoll)->Arg(100)->Arg(200)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening this many lines of code in the side panel, to its first paint.
void BM_SidePanelOpen(benchmark::State &state) {
    QString code;
    for (int i = 0; i < state.range(0); ++i) code += QStringLiteral("    total += values[%1] * weight(%1); // step\n").arg(i);
    for (auto _ : state) {
        SidePanelController controller;
        QWidget window;
        window.resize(700, 800);
        toolkit::Scope<SidePanelController>::provide(&window, &controller);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new SidePanelView([] {}, &window));
        window.show();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        controller.open(QStringLiteral("big.txt"), QString(), code);
        window.repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_SidePanelOpen)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The colours of code as long as the highlighter takes (200,000 characters) arriving in the
// side panel's code view that shows it, to the next paint.
void BM_SidePanelColours(benchmark::State &state) {
    HighlightSpans spans;
    QString code;
    for (int i = 0; code.size() < 200000; ++i) {
        for (HighlightSpan span : {HighlightSpan{QStringLiteral("    let"), QColor(0xD73A49)},
                                   HighlightSpan{QStringLiteral(" total%1 = ").arg(i), QColor()},
                                   HighlightSpan{QString::number(i * 7), QColor(0x005CC5)},
                                   HighlightSpan{QStringLiteral("; // step\n"), QColor(0x6A737D)}}) {
            code += span.text;
            spans.append(span);
        }
    }
    for (auto _ : state) {
        CodeTextView view;
        view.resize(700, 800);
        view.show();
        view.setCode(code);
        view.repaint();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        view.setSpans(spans);
        view.repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_SidePanelColours)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The UI thread's longest pass while `work` runs and then the event loop, until `done` (or 20 s):
// processor time, and time on the clock (which also holds a wait for a parse).
struct Stall {
    double cpu = 0, wall = 0;
    template <typename F>
    void run(F work) {
        QElapsedTimer clock;
        clock.start();
        const double t0 = threadCpuMs();
        work();
        cpu = std::max(cpu, threadCpuMs() - t0);
        wall = std::max(wall, double(clock.nsecsElapsed()) / 1e6);
    }
    template <typename F>
    void pump(F done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) run([] { QApplication::processEvents(QEventLoop::AllEvents, 5); });
    }
};

void BM_HostileAnswer(benchmark::State &state) {
    warmUp();
    const hostile::Shape shape = hostile::answers()[state.range(0)];
    const hostile::Shape streamedShape = hostile::answers(30000)[state.range(0)];
    const auto question = [] {
        Message q;
        q.id = QStringLiteral("q");
        q.role = MessageRole::user;
        q.content = QStringLiteral("Question?");
        return q;
    };
    const auto answerOf = [](const QString &text) {
        Message a;
        a.id = QStringLiteral("a");
        a.role = MessageRole::assistant;
        a.content = text;
        return a;
    };
    Stall opened, streamed;
    bool plain = false;
    for (auto _ : state) {
        {
            Host host({question(), answerOf(shape.text)});
            const auto settled = [&] {
                const MessageLayout *l = host.view->layoutOf(QStringLiteral("a"));
                return !host.view->isLayingOutAhead() && l && l->answer() && !l->answer()->isPlain();
            };
            opened.run([&] {
                host.open({960, 800});
                host.view->flush();
            });
            opened.pump(settled);
            plain = !settled();
        }
        {
            Host host({question(), answerOf(QString())});
            host.active = 1;
            host.open({960, 800});
            host.waitForFirstPaint();
            for (int i = 1; i <= 12; ++i) {
                streamed.run([&] {
                    host.messages[1].content = streamedShape.text.left(streamedShape.text.size() * i / 12);
                    host.view->refresh(1);
                });
                streamed.pump([] { return false; }, 40);
            }
            streamed.run([&] {
                host.active = -1;
                host.view->refresh(1);
            });
            streamed.pump([&] { return false; }, 500);
        }
        state.SetIterationTime(opened.wall / 1000);
    }
    state.SetLabel(shape.name);
    state.counters["opened_cpu_ms"] = opened.cpu;
    state.counters["opened_wall_ms"] = opened.wall;
    state.counters["streamed_cpu_ms"] = streamed.cpu;
    state.counters["streamed_wall_ms"] = streamed.wall;
    const std::string name = std::string("h ") + shape.name;
    record(name + ", opened", opened.cpu, QStringLiteral("ms"), QStringLiteral("< 250 UI processor"), opened.cpu < 250);
    record(name + ", streamed", streamed.cpu, QStringLiteral("ms"), QStringLiteral("< 250 UI processor"), streamed.cpu < 250);
    if (plain) std::fprintf(stderr, "chat_view_bench: %s stayed plain\n", shape.name);
}
BENCHMARK(BM_HostileAnswer)->DenseRange(0, int(hostile::answers(10).size()) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); // a platform the caller chose stays
    conversationPath = qEnvironmentVariable("LOOM_BENCH_CONVERSATION");
    answerPath = qEnvironmentVariable("LOOM_BENCH_ANSWER");
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--conversation="))) conversationPath = arg.section(QLatin1Char('='), 1);
        else if (arg.startsWith(QLatin1String("--answer="))) answerPath = arg.section(QLatin1Char('='), 1);
        else rest.push_back(argv[i]);
    }
    // A path that cannot be read would silently measure made-up messages instead.
    for (const QString &path : {conversationPath, answerPath}) {
        if (!path.isEmpty() && !QFile(path).open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "chat_view_bench: cannot read %s (a relative path is taken from the working folder)\n",
                         qPrintable(path));
            return 1;
        }
    }
    int restCount = int(rest.size());
    QApplication app(argc, argv); // text layout wants a GUI application for its fonts
    toolkit::Fonts::ensureLoaded();
    // The application's look: its style paints the scroll bar, its theme the messages.
    toolkit::Theme::apply(AppTheme::light());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nChat view (%s) on %s / %s\n", qPrintable(QGuiApplication::platformName()),
                conversationPath.isEmpty() ? "a made-up conversation" : qPrintable(conversationPath),
                answerPath.isEmpty() ? "a made-up answer" : qPrintable(answerPath));
    for (const auto &[name, f] : figures)
        if (f.breakdown) std::printf("  %-42s %9.2f %-3s = %s\n", name.substr(2).c_str(), f.value, qPrintable(f.unit), qPrintable(f.aim));
        else std::printf("  %-42s %9.2f %-3s aim %-22s %s\n", name.substr(2).c_str(), f.value, qPrintable(f.unit),
                    qPrintable(f.aim), f.met ? "met" : "MISSED");
    return 0;
}
