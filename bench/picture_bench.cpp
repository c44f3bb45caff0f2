// What pictures from outside cost the program, each figure beside its aim:
//   - an answer whose four generated pictures are each a decompression bomb of one kind
//     (support/picture_bombs.h: progressive JPEGs declaring 20,000 and 40,000 pixels square, a
//     baseline one of 60,000, a palette PNG of 15,000, a 16-bit PNG, a GIF whose screen is 8,000
//     square, an animated WebP), opened in the chat view until every picture is shown or refused:
//     the UI thread's longest stall in its processor time (and on the clock), and the process's
//     peak memory above what it held before;
//   - a GIF of 5,000 frames of 2,000 x 2,000, of which only the first is decoded;
//   - a conversation of 20 large pictures left 0.3 s after it opened, and the next one's single
//     small picture: how late it comes, and how long the pictures' workers stay busy for the one left.
// Offscreen unless QT_QPA_PLATFORM says otherwise; from the build folder: bench/picture_bench
// (--benchmark_filter=REGEX runs some shapes only).
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "support/peak_memory.h"
#include "support/picture_bombs.h"
#include "toolkit/fonts.h"
#include "toolkit/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <time.h>

namespace {

struct Figure {
    QString text;
    bool met = true;
};
std::map<std::string, Figure> figures;

double threadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

// The UI thread's longest pass of the event loop, in processor time and on the clock.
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
    // Runs the event loop until `done` or `ms`; whether it was done.
    bool pump(const std::function<bool()> &done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) run([] { QApplication::processEvents(QEventLoop::AllEvents, 5); });
        return done();
    }
};

Message answerWith(const QString &id, int pictures) {
    Message answer;
    answer.id = id;
    answer.role = MessageRole::assistant;
    answer.status = MessageStatus::complete;
    answer.content = QStringLiteral("Here are the pictures.");
    for (int i = 0; i < pictures; ++i)
        answer.files << GeneratedFile{QStringLiteral("%1-f%2").arg(id).arg(i), QStringLiteral("p%1.png").arg(i),
                                      QStringLiteral("image/png"), QStringLiteral("image"), std::nullopt};
    return answer;
}

// A chat view over one answer whose files all load as `bytes`.
struct Chat {
    QList<Message> messages;
    std::unique_ptr<ChatView> view;

    Chat(const Message &answer, const QByteArray &bytes) {
        Message question;
        question.id = QStringLiteral("q-") + answer.id;
        question.role = MessageRole::user;
        question.content = QStringLiteral("Draw.");
        messages = {question, answer};
        MessageServices services;
        services.loadFile = [bytes](const QString &) { return QtFuture::makeReadyFuture(bytes); };
        view = std::make_unique<ChatView>(services);
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & { return messages[i]; };
        source.input = [this](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            return in;
        };
        view->resize(960, 800);
        view->setSource(std::move(source));
        view->show();
    }

    // Every picture of the answer shown with its pixels, or refused; how many were refused.
    std::optional<int> settled() const {
        MessageLayout *layout = view->layoutOf(messages[1].id);
        if (!layout || layout->imageCount() != messages[1].files.size()) return std::nullopt;
        int refused = 0;
        for (int i = 0; i < layout->imageCount(); ++i) {
            const GeneratedImageSlot *slot = layout->image(i);
            if (slot->state() == GeneratedImageSlot::State::failedNoRetry) ++refused;
            else if (slot->state() != GeneratedImageSlot::State::shown || slot->image().isNull()) return std::nullopt;
        }
        return refused;
    }
};

QByteArray pngOf(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return bombs::encoded(image, "png");
}

QList<bombs::Bomb> shapes() {
    QList<bombs::Bomb> list = bombs::all();
    list.append({"gif of 5000 frames of 2000x2000", bombs::animatedGif({2000, 2000}, 5000), {2000, 2000}});
    return list;
}

void BM_PictureBomb(benchmark::State &state) {
    const bombs::Bomb bomb = shapes().at(int(state.range(0)));
    Stall stall;
    double grew = 0, took = 0;
    std::optional<int> refused;
    for (auto _ : state) {
        QApplication::processEvents();
        const testutil::PeakMemory peak;
        QElapsedTimer clock;
        clock.start();
        {
            std::unique_ptr<Chat> chat;
            stall.run([&] { chat = std::make_unique<Chat>(answerWith(QStringLiteral("bombs"), 4), bomb.bytes); });
            stall.pump([&] { return chat->settled().has_value(); }, 120000);
            refused = chat->settled();
            chat->view->viewport()->repaint();
        }
        took = double(clock.nsecsElapsed()) / 1e6;
        grew = peak.growthMb();
        state.SetIterationTime(took / 1000);
    }
    state.SetLabel(bomb.name);
    state.counters["stall_cpu_ms"] = stall.cpu;
    state.counters["stall_wall_ms"] = stall.wall;
    state.counters["peak_mb"] = grew;
    const QString outcome = !refused ? QStringLiteral("not settled in 120 s")
                                     : QStringLiteral("%1 of 4 refused").arg(*refused);
    figures[std::string("a ") + bomb.name] = {
        QStringLiteral("%1 bytes: stall %2 ms UI processor (%3 ms clock), peak +%4 MB, %5 ms to settle, %6")
            .arg(bomb.bytes.size()).arg(stall.cpu, 0, 'f', 1).arg(stall.wall, 0, 'f', 1).arg(grew, 0, 'f', 0)
            .arg(took, 0, 'f', 0).arg(outcome),
        stall.cpu < 100 && grew < 300};
}
BENCHMARK(BM_PictureBomb)->DenseRange(0, int(shapes().size()) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 20 pictures of 5790 x 5790 (PNG files of 110 KB, each about half a second of a worker's time)
// left 0.3 s after opening; then a conversation of one small picture.
void BM_LeftEarly(benchmark::State &state) {
    const QByteArray large = pngOf({5790, 5790}, QColor(40, 120, 200));
    const QByteArray small = pngOf({400, 300}, QColor(200, 120, 40));
    Stall stall;
    double late = 0, grew = 0;
    for (auto _ : state) {
        QApplication::processEvents();
        const testutil::PeakMemory peak;
        {
            Chat left(answerWith(QStringLiteral("twenty"), 20), large);
            stall.pump([] { return false; }, 300);
        }
        QElapsedTimer clock;
        clock.start();
        Chat next(answerWith(QStringLiteral("one"), 1), small);
        stall.pump([&] { return next.settled().has_value(); }, 120000);
        late = double(clock.nsecsElapsed()) / 1e6;
        grew = peak.growthMb();
        state.SetIterationTime(late / 1000);
    }
    state.counters["late_ms"] = late;
    state.counters["stall_cpu_ms"] = stall.cpu;
    figures["b 20 pictures left after 0.3 s"] = {
        QStringLiteral("the next one's picture after %1 ms; stall %2 ms UI processor (%3 ms clock), peak +%4 MB")
            .arg(late, 0, 'f', 0).arg(stall.cpu, 0, 'f', 1).arg(stall.wall, 0, 'f', 1).arg(grew, 0, 'f', 0),
        late < 1500};
}
BENCHMARK(BM_LeftEarly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    toolkit::Fonts::ensureLoaded();
    toolkit::Theme::apply(AppTheme::light());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("\nPictures (%s), load %s\n", qPrintable(QGuiApplication::platformName()), load.readAll().trimmed().constData());
    for (const auto &[name, f] : figures)
        std::printf("  %-36s %s%s\n", name.substr(2).c_str(), qPrintable(f.text), f.met ? "" : "  MISSED");
    return 0;
}
