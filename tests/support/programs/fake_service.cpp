// The local fake of the Nembrix service as a program, for trying the app without the real one.
// Usage: fake_service [--port N] [--demo] [--state FILE] [--sign-in EMAIL]
//                     [--long-conversations N [--conversation PATH]] [--log-requests]
//                     [--huge-pictures N]
// It prints the address it serves; the user is demo@example.com / password, and the e-mail and
// two-factor code is 123456. With --demo it starts with conversations (one with sources and an
// image, one with a task waiting for approval), a project and memories, answers every turn with
// Markdown, code and math, ends a recipe run after a few seconds, and has a second account of its
// own, 2fa@example.com / password, whose sign-in asks for the two-factor code. A message with "diagram"
// or "html" gets HTML and a diagram, one with "save" a file write to approve or reject, and an
// attachment named with "fail" is refused. With --state it starts from what FILE holds (when it
// exists) and keeps its users, tokens and data there as they change and when it is ended by a
// signal, so that a kept try-out stays signed in with its conversations from one run to the
// next. --sign-in prints a line with a token
// pair for that user (added when new), for a client that starts signed in. --long-conversations
// adds N conversations of
// 500 messages (those of PATH, a JSON list of {"role", "text"}, when given), after the lines
// above are printed, so that a client need not wait for them to start. --log-requests prints a
// line for each request as it comes ("request GET /api/..."), for a program that drives a client.
// --huge-pictures adds a conversation whose answer has N generated pictures of 5790 by 5790
// pixels (small files).
#include "support/bench_messages.h"
#include "support/fake_service/fake_nembrix_service.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The demo's dates were written for 2026-12-16 as today; they move with the calendar so that its
// lists keep their groups (today, yesterday, the last seven days) on any day.
std::string dated(const char *isoOnTheDemoDay) {
    static const qint64 shift = QDate(2026, 12, 16).daysTo(QDateTime::currentDateTimeUtc().date());
    return QDateTime::fromString(QString::fromLatin1(isoOnTheDemoDay), Qt::ISODate)
        .addDays(shift)
        .toString(Qt::ISODate)
        .toStdString();
}

Json message(qint64 id, const char *role, const QString &content) {
    return Json{{"id", id}, {"role", role}, {"content", content.toStdString()}, {"status", "complete"},
                {"created_at", dated("2026-12-14T09:30:00Z")}};
}

// Answers streamed a few characters at a time, as a model would.
FakeTurn streamed(const QString &answer) {
    FakeTurn turn;
    for (qsizetype i = 0; i < answer.size(); i += 6) turn.tokens.append(answer.mid(i, 6));
    turn.tokenDelay = std::chrono::milliseconds(15);
    return turn;
}

// Turns a local try-out asks for by a word of its message: "diagram", "html" or "web page" give an
// answer with an HTML block and a mermaid diagram (for the preview pages and the side panel);
// "save" gives a turn that waits for the approval of a file write (to approve or reject);
// "formula" an answer that writes the same formulas several times; "run together" one with
// Arabic words written without spaces (a run long enough to get breaks of its own); "table" an
// answer with a table long enough to be drawn as a picture; "think" a long think block, then an
// answer of a long Chinese paragraph (both stream in pieces).
std::optional<FakeTurn> demoTurnForText(const QString &text) {
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("think"))) {
        QString thinking, answer;
        for (int i = 1; thinking.size() < 3000; ++i)
            thinking += QStringLiteral("Step %1: the plan is weighed against what the room allows, and one more detail is "
                                       "checked before going on. ")
                            .arg(i);
        while (answer.size() < 3000)
            answer += QStringLiteral("厨房的改造需要先测量每一面墙的长度，然后选择合适的橱柜和台面，"
                                     "再根据预算安排施工的顺序，最后检查每一个细节是否符合要求");
        FakeTurn turn;
        const QString all = QStringLiteral("<think>\n") + thinking + QStringLiteral("\n</think>\n\n") + answer + u'\n';
        for (qsizetype i = 0; i < all.size(); i += 12) turn.tokens.append(all.mid(i, 12));
        turn.tokenDelay = std::chrono::milliseconds(15);
        return turn;
    }
    if (lower.contains(QLatin1String("table"))) {
        QString table = QStringLiteral("The costs, room by room:\n\n| Room | Item | Cost | Note |\n|---|---|---:|---|\n");
        for (int i = 1; i <= 30; ++i)
            table += QStringLiteral("| Room %1 | `item-%1` | \u20ac%2 | **check** measure %1 |\n").arg(i).arg(i * 137);
        return streamed(table + QStringLiteral("\nKeep 10% aside for surprises.\n"));
    }
    if (lower.contains(QLatin1String("formula"))) {
        return streamed(QStringLiteral(
            "The square $n^2$ of a number: $n^2$ for $n = 3$ is 9, and $n^2$ grows fast.\n\n"
            "$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n"
            "Written again: $$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\nand once more $n^2$.\n"));
    }
    if (lower.contains(QLatin1String("run together"))) {
        return streamed(QStringLiteral("Written without spaces:\n\n") +
                        QStringLiteral("\u0645\u0631\u062D\u0628\u0627\u0628\u0627\u0644\u0639\u0627\u0644\u0645"
                                       "\u0634\u0643\u0631\u0627\u0644\u0643\u0645\u0648\u0633\u0644\u0627\u0645\u0627").repeated(12) +
                        QStringLiteral("\n"));
    }
    if (lower.contains(QLatin1String("diagram")) || lower.contains(QLatin1String("html")) ||
        lower.contains(QLatin1String("web page"))) {
        return streamed(QStringLiteral(
            "Here is a small page for the kitchen plan:\n\n"
            "```html\n<!doctype html>\n<html>\n<body style=\"font-family: sans-serif\">\n"
            "  <h1>Kitchen plan</h1>\n  <ul>\n    <li>Cabinets: &euro;2,400</li>\n"
            "    <li>Worktop: &euro;900</li>\n  </ul>\n</body>\n</html>\n```\n\n"
            "And the order of the work as a diagram:\n\n"
            "```mermaid\ngraph LR\n  A[Measure] --> B[Pick cabinets]\n  B --> C[Order worktop]\n"
            "  C --> D[Fit]\n```\n"));
    }
    if (lower.contains(QLatin1String("save"))) {
        FakeTurn turn = streamed(QStringLiteral("I'll write that to `notes.md`; it needs your approval."));
        turn.approvalOf = QStringLiteral("files/write_file");
        turn.approvalArguments = Json{{"path", "notes.md"}, {"content", text.toStdString() + "\n"}};
        turn.approvedAnswer = QStringLiteral("Saved as `notes.md`.");
        return turn;
    }
    return std::nullopt;
}

// Beside demo@example.com, an account whose sign-in asks for the two-factor code. Each account
// is an account of its own: its name, balance and data (the second one starts as a new account).
void seedDemoAccounts(FakeNembrixService &service) {
    FakeUser &twoFactor = service.addUser(QStringLiteral("2fa@example.com"), QStringLiteral("password"),
                                          QStringLiteral("Two-Factor Demo"));
    twoFactor.twoFactor = true;
    service.accountsApart = true;
}

void seedDemo(FakeNembrixService &service) {
    const QString markdown = QStringLiteral(
        "Here is a plan for the **kitchen renovation**:\n\n"
        "1. Measure the room\n2. Pick the cabinets\n3. Order the worktop\n\n"
        "| Item | Cost |\n|---|---|\n| Cabinets | €2,400 |\n| Worktop | €900 |\n\n"
        "> Keep 10% aside for surprises.\n");
    const QString code = QStringLiteral(
        "A small Python function that sums the costs:\n\n"
        "```python\ndef total(costs):\n    return sum(costs.values())\n\n"
        "print(total({\"cabinets\": 2400, \"worktop\": 900}))\n```\n\n"
        "The area of a circle is $A = \\pi r^2$, and in general\n\n$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n");
    service.projects = Json::array({Json{{"id", 1}, {"name", "Kitchen"}, {"instructions", "Answer in metric units."},
                                         {"files", Json::array()}}});
    service.conversations = Json::array({
        Json{{"id", 11}, {"title", "Renovation plan"}, {"pinned", true}, {"archived", false}, {"project_id", 1},
             {"last_message_at", dated("2026-12-14T09:31:00Z")},
             {"messages", Json::array({message(111, "user", "Plan my kitchen renovation"),
                                       message(112, "assistant", markdown)})}},
        Json{{"id", 12}, {"title", "Cost calculator"}, {"pinned", false}, {"archived", false},
             {"project_id", Json()}, {"last_message_at", dated("2026-12-15T16:02:00Z")},
             {"messages", Json::array({message(121, "user", "Write a cost calculator"),
                                       message(122, "assistant", code)})}},
    });
    // An answer with its sources and a generated image.
    QImage picture(480, 320, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(0x7fb6e8));
    sky.setColorAt(1, QColor(0xf2d7a6));
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(0x3d6b4f));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(140, 360), 260, 140);
    painter.setBrush(QColor(0x5b8c6a));
    painter.drawEllipse(QPoint(400, 380), 240, 150);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    service.files.insert(QStringLiteral("img-1"), png);
    Json sourced = message(132, "assistant",
                           QStringLiteral("Oak worktops need oiling about every six months [1], and a sealed "
                                          "edge keeps water out near the sink [2]. Here is a sketch of the view "
                                          "from the kitchen window."));
    sourced["sources"] = Json::array(
        {Json{{"n", 1}, {"url", "https://example.com/worktop-care"}, {"site", "example.com"},
              {"title", "Caring for wooden worktops"}},
         Json{{"n", 2}, {"url", "https://example.org/sink-edges"}, {"site", "example.org"},
              {"title", "Sealing worktop edges"}}});
    sourced["files"] = Json::array({Json{{"id", "img-1"}, {"name", "kitchen-view.png"}, {"mime", "image/png"},
                                         {"kind", "image"}}});
    // A task that waits for the user's approval before it writes a file.
    Json pending = message(142, "assistant", QString());
    pending["status"] = "pending";
    pending["task_id"] = "31";
    // Asked a few minutes ago, so that its working line counts from then.
    pending["created_at"] = QDateTime::currentDateTimeUtc().addSecs(-4 * 60).toString(Qt::ISODate).toStdString();
    Json done = message(143, "assistant", QStringLiteral("The shopping list is saved as `shopping.md`."));
    const std::string inADay =
        QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate).toStdString();
    service.tasks.insert(QStringLiteral("31"),
                         Json{{"id", 31},
                              {"status", "awaiting_approval"},
                              {"steps", Json::array({Json{{"n", 1}, {"type", "model"}, {"status", "ok"}, {"ms", 1800}},
                                                     Json{{"n", 2}, {"type", "tool"}, {"tool", "list_files"},
                                                          {"server", "files"}, {"status", "ok"}, {"ms", 1250}},
                                                     Json{{"n", 3}, {"type", "tool"}, {"tool", "write_file"},
                                                          {"server", "files"}, {"status", "pending"}}})},
                              {"approval", Json{{"id", 41}, {"server", "files"}, {"tool", "write_file"},
                                                {"risk", "write"},
                                                {"arguments", Json{{"path", "shopping.md"},
                                                                   {"content", "- cabinets\n- worktop\n"}}},
                                                {"expires_at", inADay}}},
                              {"message", done}});
    service.conversations.push_back(
        Json{{"id", 13}, {"title", "Worktop care"}, {"pinned", false}, {"archived", false}, {"project_id", 1},
             {"last_message_at", dated("2026-12-15T18:20:00Z")},
             {"messages", Json::array({message(131, "user", "How do I look after an oak worktop?"), sourced})}});
    service.conversations.push_back(
        Json{{"id", 14}, {"title", "Shopping list"}, {"pinned", false}, {"archived", false},
             {"project_id", Json()}, {"last_message_at", dated("2026-12-16T08:45:00Z")},
             {"messages", Json::array({message(141, "user", "Save a shopping list for the kitchen"), pending})}});
    // The tool server of that task, by the name its connection has.
    service.connections.push_back(Json{{"server", "files"}, {"name", "Workshop files"}, {"status", "active"}});
    service.memories = Json::array({Json{{"id", 21}, {"text", "Prefers answers in metric units."}},
                                    Json{{"id", 22}, {"text", "Works on a kitchen renovation."}}});
    service.cycledTurns = {streamed(markdown), streamed(code)};
    service.turnForText = demoTurnForText;
    service.failUploadsNamed = QStringLiteral("fail"); // attach e.g. "fail.png" to see a failed upload
    service.uploadDelay = std::chrono::milliseconds(1500); // long enough to see a chip's upload run
    seedDemoAccounts(service);
    // A recipe run works for a few seconds and ends with its answer, as the service's would.
    service.recipeRunTime = std::chrono::seconds(4);
}

void seedLongConversations(FakeNembrixService &service, int count, const QString &path) {
    if (!service.conversations.is_array()) service.conversations = Json::array();
    for (int k = 0; k < count; ++k) {
        const qint64 id = 101 + k;
        Json messages = Json::array();
        const QList<Message> list = benchdata::conversation(path, k);
        for (qsizetype i = 0; i < list.size(); ++i)
            messages.push_back(message(200000 + id * 1000 + i, list[i].role == MessageRole::user ? "user" : "assistant",
                                       list[i].content));
        service.conversations.push_back(
            Json{{"id", id}, {"title", QStringLiteral("Long conversation %1").arg(k + 1).toStdString()},
                 {"pinned", false}, {"archived", false}, {"project_id", Json()},
                 {"last_message_at", dated(QStringLiteral("2026-12-10T%1:00:00Z").arg(10 + k).toLatin1().constData())},
                 {"messages", std::move(messages)}});
    }
}

void seedHugePictures(FakeNembrixService &service, int count) {
    if (!service.conversations.is_array()) service.conversations = Json::array();
    // One flat colour with a few strokes: a large picture in a file of a few hundred kilobytes.
    QImage picture(5790, 5790, QImage::Format_RGB32);
    picture.fill(QColor(0xdfe8f0));
    QPainter painter(&picture);
    painter.setPen(QPen(QColor(0x3d6b4f), 40));
    for (int k = 0; k < 6; ++k) painter.drawLine(0, k * 1000, 5790, 5790 - k * 1000);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    Json files = Json::array();
    for (int k = 0; k < count; ++k) {
        const QString id = QStringLiteral("huge-%1").arg(k + 1);
        service.files.insert(id, png);
        files.push_back(Json{{"id", id.toStdString()}, {"name", QStringLiteral("%1.png").arg(id).toStdString()},
                             {"mime", "image/png"}, {"kind", "image"}});
    }
    // A kept state has the conversation already; only the files are not kept.
    for (const Json &conversation : service.conversations)
        if (conversation.value("id", Json()) == Json(990)) return;
    Json answer = message(990002, "assistant", QStringLiteral("Here are the pictures."));
    answer["files"] = std::move(files);
    service.conversations.push_back(
        Json{{"id", 990}, {"title", "Huge pictures"}, {"pinned", false}, {"archived", false},
             {"project_id", Json()}, {"last_message_at", dated("2026-12-17T09:00:00Z")},
             {"messages", Json::array({message(990001, "user", "Draw the kitchen, large"), std::move(answer)})}});
}

// Reads FILE into the service, then writes the service's state back there whenever requests
// have come since the last write, and once more when the program ends. Yields that write.
std::function<void()> keepState(FakeNembrixService &service, const QString &path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (const auto state = toolkit::json::parse(file.readAll())) service.restoreState(*state);
        file.close();
    }
    auto seen = std::make_shared<qsizetype>(-1);
    const auto write = [&service, path, seen] {
        if (service.requests().size() == *seen) return;
        *seen = service.requests().size();
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) return;
        out.write(toolkit::json::dumpBytes(service.savedState()));
        out.commit();
    };
    auto *timer = new QTimer(&service);
    QObject::connect(timer, &QTimer::timeout, &service, write);
    timer->start(500);
    return write;
}

// The try-out ends the program with a signal (SIGTERM when Loomdesk exits, SIGINT from the
// terminal): it ends the event loop, so that what comes after it still runs.
int signalPipe[2] = {-1, -1};

void onEndingSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

void quitOnEndingSignals(QCoreApplication &app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    bool demo = false, logRequests = false;
    QString signInEmail, conversationPath, statePath;
    int longConversations = 0, hugePictures = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--port") && i + 1 < args.size()) {
            bool ok = false;
            port = args[++i].toUShort(&ok);
            if (!ok) {
                std::fprintf(stderr, "fake_service: bad port %s\n", qPrintable(args[i]));
                return 2;
            }
        } else if (args[i] == QLatin1String("--demo")) {
            demo = true;
        } else if (args[i] == QLatin1String("--state") && i + 1 < args.size()) {
            statePath = args[++i];
        } else if (args[i] == QLatin1String("--sign-in") && i + 1 < args.size()) {
            signInEmail = args[++i];
        } else if (args[i] == QLatin1String("--long-conversations") && i + 1 < args.size()) {
            longConversations = args[++i].toInt();
        } else if (args[i] == QLatin1String("--conversation") && i + 1 < args.size()) {
            conversationPath = args[++i];
        } else if (args[i] == QLatin1String("--log-requests")) {
            logRequests = true;
        } else if (args[i] == QLatin1String("--huge-pictures") && i + 1 < args.size()) {
            hugePictures = args[++i].toInt();
        } else {
            std::fprintf(stderr, "usage: fake_service [--port N] [--demo] [--state FILE] [--sign-in EMAIL] "
                                 "[--long-conversations N [--conversation PATH]] [--log-requests] "
                                 "[--huge-pictures N]\n");
            return 2;
        }
    }
    quitOnEndingSignals(app);
    FakeNembrixService service(port);
    if (demo) seedDemo(service);
    std::function<void()> writeState;
    if (!statePath.isEmpty()) writeState = keepState(service, statePath);
    if (hugePictures > 0) seedHugePictures(service, hugePictures);
    if (logRequests)
        QObject::connect(&service.http(), &TestHttpServer::requestReceived, &service, [&service](int id) {
            for (const TestHttpRequest &r : service.requests())
                if (r.id == id) std::printf("request %s %s\n", r.method.constData(), r.path.constData());
            std::fflush(stdout);
        });
    std::printf("fake Nembrix service at %s (api base %s)\n", qPrintable(service.origin()),
                qPrintable(service.apiBase()));
    if (!signInEmail.isEmpty()) {
        bool known = false;
        for (const FakeUser &user : service.users) known = known || user.email == signInEmail;
        if (!known) service.addUser(signInEmail, QStringLiteral("password"), QStringLiteral("Ada"));
        const FakeNembrixService::Tokens tokens = service.signIn(signInEmail);
        std::printf("signed in: user %s access %s refresh %s\n", qPrintable(tokens.userId),
                    qPrintable(tokens.accessToken), qPrintable(tokens.refreshToken));
    }
    std::fflush(stdout);
    // Requests that come meanwhile wait in the queue until the loop runs.
    if (longConversations > 0) seedLongConversations(service, longConversations, conversationPath);
    const int code = app.exec();
    // What changed in the last moments before the signal is kept too.
    if (writeState) writeState();
    return code;
}
