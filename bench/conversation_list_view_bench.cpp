// The conversation list view over 10,000 conversations: what one search keystroke costs, from the
// key press to the window painted, and what one rename and one new message cost the view, from
// the change to the view laid out and its visible rows bound (one frame is 16 ms), and one scroll
// step; against a plain std::sort of the same titles in the same run. The list controller talks to
// a small local HTTP responder holding the conversations.
// Offscreen unless QT_QPA_PLATFORM says otherwise: `bench/conversation_list_view_bench` and
// `QT_QPA_PLATFORM=xcb xvfb-run -a bench/conversation_list_view_bench` (from the build folder).
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_view.h"
#include "toolkit/json.h"
#include "toolkit/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

namespace {

constexpr int conversationCount = 10000;

const char *const words[] = {
    "report", "draft", "email", "summary", "meeting", "notes", "plan", "budget", "review", "python",
    "script", "error", "fix", "recipe", "trip", "itinerary", "translate", "letter", "invoice", "client",
    "marketing", "ideas", "blog", "post", "outline", "chapter", "question", "about", "how", "to",
    "write", "a", "the", "for", "with", "and", "in", "my", "new", "weekly", "quarterly", "Q3", "2024",
    "résumé", "café", "Straße", "München", "İstanbul", "Zürich", "façade", "Kraków", "Привет", "東京", "مرحبا",
};

// Answers every GET with the whole list on one page and every PATCH with the summary it names.
class Responder : public QObject {
public:
    Json conversations = Json::array();

    Responder() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

private:
    void serve(QTcpSocket *socket) {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            const QByteArray head = buffer.left(headEnd);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            if (buffer.size() < headEnd + 4 + length) return;
            const QByteArray body = buffer.mid(headEnd + 4, length);
            buffer.remove(0, headEnd + 4 + length);
            const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
            Json data;
            if (requestLine.value(0) == "GET") {
                data = Json{{"items", conversations}, {"next_cursor", nullptr}};
            } else {
                const QByteArray path = requestLine.value(1);
                const QByteArray id = path.mid(path.lastIndexOf('/') + 1);
                Json changes = Json::parse(body.toStdString(), nullptr, false);
                data = Json{{"id", id.toLongLong()}};
                if (changes.is_object() && changes.contains("title")) data["title"] = changes["title"];
            }
            const QByteArray payload = toolkit::json::dumpBytes(Json{{"data", data}});
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
        }
    }

    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
};

class MemoryStore : public NembrixKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

Json makeConversations() {
    std::mt19937 random(142);
    std::uniform_int_distribution<int> wordCount(2, 9), word(0, int(std::size(words)) - 1), percent(0, 99);
    std::uniform_int_distribution<qint64> minutesAgo(0, 90 * 24 * 60);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Json out = Json::array();
    for (int i = 0; i < conversationCount; ++i) {
        QStringList parts;
        for (int n = wordCount(random); n > 0; --n) parts << QString::fromUtf8(words[word(random)]);
        Json c{{"id", 100000 + i},
               {"title", percent(random) < 3 ? std::string() : parts.join(u' ').toStdString()},
               {"pinned", percent(random) < 1},
               {"archived", false},
               {"project_id", nullptr},
               {"last_message_at", now.addSecs(-60 * minutesAgo(random)).toString(Qt::ISODate).toStdString()}};
        out.push_back(c);
    }
    return out;
}

template <typename Condition>
void spinUntil(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One signed-out hub (the responder asks for no credential), the list with every conversation
// loaded, and the view showing it in a sidebar-sized window.
struct World {
    Responder responder;
    std::unique_ptr<AppServices> hub;
    std::unique_ptr<ConversationListController> list;
    std::unique_ptr<QWidget> window;
    ConversationListView *view = nullptr;

    World() {
        responder.conversations = makeConversations();
        AppServicesOptions options;
        options.site = responder.origin();
        options.store = std::make_shared<MemoryStore>();
        options.opener = [](const QUrl &) { return false; };
        hub = std::make_unique<AppServices>(nullptr, [] { return std::optional<QString>(QStringLiteral("en")); },
                                            nullptr, options);
        list = std::make_unique<ConversationListController>(hub->api(), hub->store(), hub->session());
        window = std::make_unique<QWidget>();
        window->resize(320, 900);
        view = new ConversationListView(*list, [](const QString &) {}, window.get());
        view->resize(320, 900);
        window->show();
        bool done = false;
        [](ConversationListController *l, bool *d) -> QCoro::Task<> {
            co_await l->refresh();
            *d = true;
        }(list.get(), &done);
        spinUntil([&] { return done; });
        view->rebuildNow();
        if (list->items().size() != conversationCount) std::fprintf(stderr, "loaded %d rows only\n", int(list->items().size()));
    }
};

std::unique_ptr<World> theWorld;

World &world() {
    if (!theWorld) theWorld = std::make_unique<World>();
    return *theWorld;
}

void BM_StdSortTitles(benchmark::State &state) {
    std::vector<QString> titles;
    for (const Json &c : world().responder.conversations) titles.push_back(QString::fromStdString(c.value("title", "")));
    for (auto _ : state) {
        std::vector<QString> copy = titles;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdSortTitles)->Unit(benchmark::kMillisecond);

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

// A key typed into the search field as a user types it (a letter more, or one deleted with
// Backspace), from the key press to the window painted: the list narrowed or widened, its
// visible rows bound and drawn, the field's new text drawn. The queries go "r", "re", "rep" and
// back to none, so that every other keystroke widens the list again, to all of it at the end.
void BM_SearchKeystroke(benchmark::State &state) {
    World &w = world();
    QLineEdit *field = w.view->searchField();
    field->setFocus();
    QCoreApplication::processEvents();
    const QList<std::pair<int, QString>> keys = {{Qt::Key_R, QStringLiteral("r")}, {Qt::Key_E, QStringLiteral("e")},
                                                 {Qt::Key_P, QStringLiteral("p")}, {Qt::Key_Backspace, QString()},
                                                 {Qt::Key_Backspace, QString()}, {Qt::Key_Backspace, QString()}};
    std::vector<double> wall, cpu;
    int i = 0;
    for (auto _ : state) {
        const auto &[key, text] = keys[i++ % keys.size()];
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &release);
        // The list's rebuild comes on the next turn of the event loop; then the next frame.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(w.window.get(), QEvent::UpdateRequest);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        wall.push_back(ms);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    if (!field->text().isEmpty()) std::fprintf(stderr, "the search field was left with \"%s\"\n", qPrintable(field->text()));
    field->clear();
    w.view->rebuildNow();
    state.counters["median_ms"] = percentile(wall, 0.5);
    state.counters["p95_ms"] = percentile(wall, 0.95);
    state.counters["cpu_median_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p95_ms"] = percentile(cpu, 0.95);
    std::printf("search keystroke with its paint (%s, %d conversations): median %.2f ms, p95 %.2f ms (aim < 4); "
                "UI thread's processor time median %.2f ms, p95 %.2f ms\n",
                qPrintable(QGuiApplication::platformName()), conversationCount, percentile(wall, 0.5),
                percentile(wall, 0.95), percentile(cpu, 0.5), percentile(cpu, 0.95));
}
BENCHMARK(BM_SearchKeystroke)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

// Renaming a conversation: the controller's change and the view updated.
void BM_Rename(benchmark::State &state) {
    World &w = world();
    const QString id = w.list->items().at(conversationCount / 2).id;
    int i = 0;
    for (auto _ : state) {
        const QString title = QStringLiteral("Renamed %1").arg(i++);
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        [](ConversationListController *l, QString id, QString title, bool *d) -> QCoro::Task<> {
            try {
                co_await l->rename(id, title);
            } catch (...) {
            }
            *d = true;
        }(w.list.get(), id, title, &done);
        w.view->rebuildNow();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        spinUntil([&] { return done; });
        w.view->rebuildNow();
    }
}
BENCHMARK(BM_Rename)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new message in an older conversation: the refreshed page moves it to the top of today. The
// refresh itself runs untimed; the timing starts when the controller tells of its new rows.
void BM_NewMessage(benchmark::State &state) {
    World &w = world();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, conversationCount - 1);
    for (auto _ : state) {
        Json &c = w.responder.conversations[size_t(pick(random))];
        c["last_message_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        bool done = false;
        {
            const QSignalBlocker quiet(w.list.get());
            [](ConversationListController *l, bool *d) -> QCoro::Task<> {
                co_await l->refresh();
                *d = true;
            }(w.list.get(), &done);
            spinUntil([&] { return done; });
        }
        QElapsedTimer timer;
        timer.start();
        emit w.list->changed();
        w.view->rebuildNow();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_NewMessage)->UseManualTime()->Unit(benchmark::kMillisecond);

// One scroll step of a row: only the rows coming into view are bound.
void BM_ScrollStep(benchmark::State &state) {
    World &w = world();
    QScrollBar *bar = w.view->verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        if (bar->value() + 36 > bar->maximum()) direction = -1;
        if (bar->value() - 36 < 0) direction = 1;
        bar->setValue(bar->value() + direction * 36);
    }
    state.counters["row_widgets"] = double(w.view->rowWidgets().size());
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); // a platform the caller chose stays
    QApplication app(argc, argv);
    toolkit::Theme::apply(AppTheme::light());
    benchmark::Initialize(&argc, argv);
    world();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWorld.reset(); // before the application goes
    return 0;
}
