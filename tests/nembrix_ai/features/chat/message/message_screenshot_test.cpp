// Renders user and assistant messages with every part to build/screenshots/ for people to
// look at: light and dark, English and Arabic.
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/message/message_action_row.h"
#include "nembrix_ai/features/chat/message/message_bubble.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/theme.h"

#include "support/async_test_util.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPromise>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// What a bubble shows of a message, nothing else asked of it.
MessageBubbleInput screenshotInput(Message message, bool active = false) {
    MessageBubbleInput in;
    in.message = std::move(message);
    in.active = active;
    return in;
}

// Makes the PNG bytes for the one image that loads. The QImage starts with undefined pixels and is
// not filled first; that is fine only because the opaque gradient then covers the whole 480 by 270
// rectangle.
QByteArray picture() {
    QImage image(QSize(480, 270), QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 270);
    g.setColorAt(0, QColor(0x3b, 0x5b, 0xdb));
    g.setColorAt(1, QColor(0xf0, 0x8c, 0x4b));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(330, 110), 60, 60);
    // The painter has to be finished before the image is encoded and before it goes out of scope,
    // so painting ends here and not in the destructor.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers at once with a future that is already finished: "img-ok" gives the picture, any other id
// fails with HTTP status 500. So one loader shows both a loaded image and a failed one, with no
// network.
QFuture<QByteArray> loadFile(const QString &id) {
    QPromise<QByteArray> promise;
    promise.start();
    if (id == QLatin1String("img-ok")) {
        promise.addResult(picture());
    } else {
        NembrixApiException e;
        e.failure = NembrixApiFailure::http;
        e.status = 500;
        promise.setException(std::make_exception_ptr(e));
    }
    // Needed after the exception as well as after a result: a QPromise destroyed unfinished
    // cancels its future, and the reader would see a cancelled load instead of the outcome set
    // above.
    promise.finish();
    return promise.future();
}

// A display formula far wider than the column: it scrolls sideways under its own bar.
QString widePolynomial() {
    // Gives 25 terms, from a_0 to a_{24}x^{24}. One arg() call fills both %1 marks, and the braces
    // keep two-digit indices together, as x^24 would raise only the 2.
    QString terms = QStringLiteral("a_0");
    for (int i = 1; i <= 24; ++i) terms += QStringLiteral(" + a_{%1}x^{%1}").arg(i);
    return QStringLiteral("$$p(x) = ") + terms + QStringLiteral("$$");
}

// The strings that change with the language. The thinking is stored without its tags, since the
// finished answer closes them and the streaming one does not.
struct Texts {
    QString question, answer, thinking, edited;
};

// Every language but "ar" gets the English texts. Both answers need the same blocks, as the test
// waits for exactly what they contain: one [1] citation, one Python fence and one formula.
// Dropping the citation or the formula from either would let that wait run into its time limit.
Texts textsFor(const QString &language) {
    if (language == QLatin1String("ar"))
        return {QStringLiteral("كيف أرسم منحنى في بايثون؟"),
                QStringLiteral("## رسم منحنى\n\nاستخدم مكتبة `matplotlib` كما يلي [1].\n\n```python\nimport matplotlib.pyplot as plt\nplt.plot([1, 2, 3], [4, 1, 9])\nplt.show()\n```\n\n- ثبّت المكتبة أولاً\n- ثم شغّل البرنامج\n\n") + widePolynomial(),
                QStringLiteral("يريد المستخدم مثالاً قصيراً. سأعرض الشيفرة ثم الخطوات."),
                QStringLiteral("كيف أرسم منحنيين معاً؟")};
    return {QStringLiteral("How do I draw a curve in Python?"),
            QStringLiteral("## Drawing a curve\n\nUse `matplotlib` like this [1].\n\n```python\nimport matplotlib.pyplot as plt\nplt.plot([1, 2, 3], [4, 1, 9])\nplt.show()\n```\n\n- Install the library first\n- Then run the script\n\n") + widePolynomial(),
            QStringLiteral("The user wants a short example. I will show the code, then the steps."),
            QStringLiteral("How do I draw two curves together?")};
}

// A task that is over, with a model step of 1830 ms and a tool step of 640 ms. The model step
// leaves type, server and tool at their defaults; only the tool step names them.
Task finishedTask() {
    Task task;
    task.status = TaskStatus::succeeded;
    task.statusText = QStringLiteral("succeeded");
    TaskStep model;
    model.n = 1;
    model.status = StepStatus::ok;
    model.ms = 1830;
    TaskStep tool;
    tool.n = 2;
    tool.type = QStringLiteral("tool");
    tool.server = QStringLiteral("web");
    tool.tool = QStringLiteral("search");
    tool.status = StepStatus::ok;
    tool.ms = 640;
    task.steps = {model, tool};
    return task;
}

} // namespace

// Runs four times, for two themes by two languages, and writes two pictures each time, eight files
// in all. It checks that the formula and the colours arrive and that the files can be saved; how
// the pictures look is left to the person who opens them.
TEST(MessageScreenshot, EveryPartInEveryThemeAndLanguage) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    // An action is offered only when its callback is set, so an empty function is enough to bring
    // up a button that nobody presses.
    const auto noop = [] {};
    for (bool dark : {false, true}) {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ar")}) {
            const toolkit::ThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
            // Theme and strings are shared by the whole process. They are set before the page is
            // built, so that its bubbles are created under the combination being drawn.
            toolkit::Theme::apply(theme);
            AppStrings::setCurrent(AppStrings(language));
            const Texts t = textsFor(language);
            QWidget page;
            // Child widgets inherit the direction from the page, so setting it once here mirrors
            // the whole column for Arabic.
            page.setLayoutDirection(toolkit::layoutDirectionFor(language));
            page.setAutoFillBackground(true);
            QPalette p = page.palette();
            p.setColor(QPalette::Window, theme.pageBackground);
            page.setPalette(p);
            auto *column = new QVBoxLayout(&page);
            column->setContentsMargins(24, 24, 24, 24);
            column->setSpacing(20);
            MessageServices services;
            services.loadFile = loadFile;
            services.openInPanel = [](const QString &, const std::optional<QString> &, const QString &) {};
            QList<MessageBubble *> bubbles;
            // Bubbles stack in the order of these calls. The page is their parent and lives on the
            // stack, so the returned pointers hold until the end of this loop turn.
            const auto add = [&](const MessageBubbleInput &in) {
                auto *bubble = new MessageBubble(services, &page);
                bubble->setInput(in);
                column->addWidget(bubble);
                bubbles << bubble;
                return bubble;
            };

            Message question;
            question.id = QStringLiteral("u1");
            question.role = MessageRole::user;
            question.content = t.question;
            MessageBubbleInput userIn = screenshotInput(question);
            userIn.actions.onFork = noop;
            userIn.actions.onUndo = noop;
            userIn.actions.onEdit = noop;
            MessageBubble *user = add(userIn);

            Message answer;
            answer.id = QStringLiteral("a1");
            answer.content = QStringLiteral("<think>") + t.thinking + QStringLiteral("</think>\n\n") + t.answer;
            answer.canRetryStronger = true;
            answer.sources = {{1, QStringLiteral("Pyplot tutorial"), QStringLiteral("https://matplotlib.example/tutorial"),
                               QStringLiteral("matplotlib.example")}};
            // Three states of an image side by side: one that loads, one whose load fails in
            // loadFile(), and one whose date lies two days in the past.
            answer.files = {{QStringLiteral("img-ok"), QStringLiteral("curve.png"), QStringLiteral("image/png"),
                             QStringLiteral("image"), std::nullopt},
                            {QStringLiteral("img-down"), QStringLiteral("b.png"), QStringLiteral("image/png"),
                             QStringLiteral("image"), std::nullopt},
                            {QStringLiteral("img-old"), QStringLiteral("c.png"), QStringLiteral("image/png"),
                             QStringLiteral("image"), QDateTime::currentDateTime().addDays(-2)}};
            // The amounts agree with each other: 0.0123 is 60 % of 0.0205, which makes the saving
            // 40 %. The two steps match those of finishedTask().
            Receipt receipt;
            receipt.steps = 2;
            receipt.tier = QStringLiteral("pro");
            receipt.amountEur = 0.0123;
            receipt.apiPriceEur = 0.0205;
            receipt.savedPct = 40;
            receipt.toolsUnavailable = true;
            answer.receipt = receipt;
            MessageBubbleInput answerIn = screenshotInput(answer);
            // The status starts out empty, so it needs a TurnStatus before its fields can be
            // reached through the arrow.
            answerIn.status = TurnStatus{};
            answerIn.status->elapsed = 65s;
            answerIn.status->task = finishedTask();
            answerIn.actions.onStronger = noop;
            answerIn.actions.onRegenerate = noop;
            answerIn.actions.onFork = noop;
            MessageBubble *assistant = add(answerIn);
            assistant->messageLayout()->toggleThinking(); // opened by the reader
            assistant->messageLayout()->setStepsExpanded(true);

            // A copy of the question under an id of its own, shown in its editing state. The draft
            // differs from the message's content, so the picture tells which of the two the editor
            // shows.
            Message edited = question;
            edited.id = QStringLiteral("u2");
            MessageBubbleInput editIn = screenshotInput(edited);
            editIn.editing = true;
            editIn.editDraft = t.edited;
            editIn.actions.onEditCancel = noop;
            editIn.actions.onEditSubmit = [](const QString &) {};
            add(editIn);

            Message streaming;
            streaming.id = QStringLiteral("a2");
            // The think tag stays open, as in a stream that has not yet reached the answer. Such a
            // turn has a start time, here 12 seconds ago, where the finished one above has a fixed
            // elapsed time.
            streaming.content = QStringLiteral("<think>") + t.thinking;
            MessageBubbleInput streamIn = screenshotInput(streaming);
            streamIn.active = true;
            streamIn.status = TurnStatus{};
            streamIn.status->startedAt = QDateTime::currentDateTime().addSecs(-12);
            add(streamIn);

            // An answer that failed before any text came: no content, only the error status and
            // the offer to regenerate.
            Message failed;
            failed.id = QStringLiteral("a3");
            failed.status = MessageStatus::error;
            MessageBubbleInput failedIn = screenshotInput(failed);
            failedIn.actions.onRegenerate = noop;
            add(failedIn);

            column->addStretch(1);
            // Only the width counts here. The height of 100 is provisional, since the real one
            // depends on the formula and is set after the wait.
            page.resize(760, 100);
            page.show(); // before the wait: the editor takes the focus once it shows
            // The formula is typeset and the code coloured off the UI thread: wait for both.
            const AnswerDocument *doc = assistant->messageLayout()->answer();
            // Polls for up to 30 seconds. Citation chip and formula each stand in the document as
            // one object replacement character, so fewer than two means the formula is still
            // missing. The code is looked up with this theme's colours, so each theme waits for
            // its own.
            EXPECT_TRUE(testutil::waitUntil(
                [&] {
                    const QString text = doc->textDocument()->toPlainText();
                    if (text.count(QChar::ObjectReplacementCharacter) < 2 /* citation chip, formula */) return false;
                    for (int i = 0; i < doc->codeBlockCount(); ++i) {
                        if (!CodeHighlighter::shared().cached(doc->code(i), doc->codeBlock(i).language,
                                                              HighlightColorMap::of(theme)))
                            return false;
                    }
                    return true;
                },
                30s));
            // Lets events still queued reach the widgets before the height is measured from them.
            testutil::pump(30ms);
            // Same width as before, so no line wraps anew; the page grows to the height the column
            // needs at 760, with 712 left for the bubbles between the margins of 24.
            page.resize(760, column->totalHeightForWidth(760));
            testutil::pump(30ms);
            // Show the action rows as the pointer would.
            user->partWidgets()->setHovered(QStringLiteral("u1"));
            assistant->partWidgets()->setHovered(QStringLiteral("a1"));
            testutil::pump(200ms);
            // Gives names such as message_dark_ar.png. Passing all three values to one arg() call
            // replaces them in a single pass, so a percent sign in the directory is not taken for
            // a place mark.
            const QString file = QStringLiteral("%1/message_%2_%3.png").arg(dir, dark ? "dark" : "light", language);
            EXPECT_TRUE(page.grab().save(file)) << file.toStdString();
            const QString answerFile =
                QStringLiteral("%1/message_capture_%2_%3.png").arg(dir, dark ? "dark" : "light", language);
            EXPECT_TRUE(assistant->capture().save(answerFile));
        }
    }
    // Puts the shared strings and theme back for later tests in this process. The checks above are
    // all EXPECT, which do not leave the test, so a failed one still gets here.
    AppStrings::clearCurrent();
    toolkit::Theme::apply(AppTheme::light());
}
