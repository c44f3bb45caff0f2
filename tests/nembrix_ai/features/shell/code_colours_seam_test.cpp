// Code in answers as the program colours it: the home shell's chat over the real chat controller,
// against the local fake service, with the application's own script worker.
#include "shell_fixture.h"

#include "nembrix_ai/features/chat/code/highlight_color_map.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "toolkit/js_worker.h"

#include <QCoroFuture>

using namespace std::chrono_literals;

namespace {

Json conversation(int id, const char *title, const QString &answer) {
    const auto message = [](qint64 messageId, const char *role, const std::string &content) {
        return Json{{"id", messageId}, {"role", role}, {"content", content}, {"status", "complete"},
                    {"created_at", "2026-03-01T10:00:00Z"}};
    };
    return Json{{"id", id}, {"title", title}, {"pinned", false}, {"archived", false}, {"project_id", nullptr},
                {"model", "auto"}, {"last_message_at", "2026-03-01T10:00:00Z"},
                {"messages", Json::array({message(2 * id, "user", "Show me."),
                                          message(2 * id + 1, "assistant", answer.toStdString())})}};
}

class CodeColoursSeam : public ShellFixture {};

// A conversation opened has its code coloured; the script engine that coloured it goes soon after
// (a reader needs none, and it holds megabytes) while the colours stay, and the next conversation's
// code is coloured by a new one.
TEST_F(CodeColoursSeam, TheScriptEngineGoesSoonAfterAConversationsCodeIsColoured) {
    toolkit::JsWorker &scripts = toolkit::JsWorker::shared();
    testutil::run([](QFuture<void> done) -> QCoro::Task<> { co_await done; }(scripts.release())); // none left by others
    const QString cpp = QStringLiteral("int answer = 42; // kept\n");
    const QString python = QStringLiteral("def twice(x):\n    return 2 * x\n");
    fake.service.conversations = Json::array(
        {conversation(7, "C", QStringLiteral("Here:\n\n```cpp\n%1```\n").arg(cpp)),
         conversation(8, "Python", QStringLiteral("Here:\n\n```python\n%1```\n").arg(python))});
    open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
    const HighlightColorMap &colors = HighlightColorMap::light();
    const auto coloured = [&](const QString &code, const char *language) {
        const std::optional<HighlightSpans> spans = CodeHighlighter::shared().cached(code.chopped(1), QString::fromLatin1(language), colors);
        return spans && spans->size() > 1;
    };
    const int enginesBefore = scripts.enginesMade();

    shell->open(QStringLiteral("7"));
    ASSERT_TRUE(testutil::waitUntil([&] { return coloured(cpp, "cpp"); }, 10s));
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(testutil::waitUntil([&] { return !scripts.hasEngine(); }, 3s))
        << "the engine is still there " << since.elapsed() << " ms after the colours came";
    EXPECT_TRUE(coloured(cpp, "cpp"));

    shell->open(QStringLiteral("8"));
    ASSERT_TRUE(testutil::waitUntil([&] { return coloured(python, "python"); }, 10s));
    EXPECT_TRUE(testutil::waitUntil([&] { return !scripts.hasEngine(); }, 3s));
    EXPECT_EQ(scripts.enginesMade() - enginesBefore, 2);
}

} // namespace
