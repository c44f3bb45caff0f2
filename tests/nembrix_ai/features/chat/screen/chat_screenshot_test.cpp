// Renders a long conversation whose answer is still streaming, with code, math, citations and a
// generated picture, to build/screenshots/ for people to look at: light and dark, English and
// Arabic, wide and narrow.
#include "nembrix_ai/features/chat/chat_fakes.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/theme.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// Paints a diagonal gradient and returns it as PNG bytes, encoded in memory so the test needs no
// image file. The fill covers the whole rectangle, which matters because a new QImage starts with
// uninitialised pixels.
QByteArray picture() {
    QImage image(QSize(480, 270), QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 270);
    g.setColorAt(0, QColor(0x3b, 0x5b, 0xdb));
    g.setColorAt(1, QColor(0xf0, 0x8c, 0x4b));
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray bytes;
    // The buffer writes straight into bytes, so bytes has to be declared first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The wording of one conversation in one language. Question and answer repeat through the history,
// ask is both a stored message and the text typed into the composer, streamed is the unfinished
// live answer, and drawn stands with the picture.
struct Texts {
    QString question, answer, ask, streamed, drawn;
};

// Only the exact code "ar" selects Arabic; every other language gets the English texts. Both
// returns fill Texts by position, so their strings must keep the order of its fields.
Texts textsFor(const QString &language) {
    if (language == QLatin1String("ar"))
        return {QStringLiteral("كيف أحسب مساحة الدائرة وأرسمها؟"),
                QStringLiteral("## مساحة الدائرة\n\nالمساحة هي $A = \\pi r^2$ حيث $r$ نصف القطر [1].\n\n"
                               "$$\\int_0^{2\\pi}\\int_0^r \\rho\\,d\\rho\\,d\\theta = \\pi r^2$$\n\n"
                               "```python\nimport math\n\ndef area(r):\n    return math.pi * r ** 2\n```\n\n"
                               "- جرّب نصف قطر ٢\n- ثم ارسم النتيجة"),
                QStringLiteral("ارسم لي دائرة ملوّنة واشرح الخطوات."),
                QStringLiteral("حسناً، إليك الخطوات:\n\n1. نحسب المساحة\n2. نرسم الدائرة بألوان متدرجة\n\n"
                               "الرسم جاهز تقريباً، وما زلت أكتب"),
                QStringLiteral("هذه هي الدائرة:")};
    return {QStringLiteral("How do I compute the area of a circle and draw it?"),
            QStringLiteral("## Area of a circle\n\nThe area is $A = \\pi r^2$ where $r$ is the radius [1].\n\n"
                           "$$\\int_0^{2\\pi}\\int_0^r \\rho\\,d\\rho\\,d\\theta = \\pi r^2$$\n\n"
                           "```python\nimport math\n\ndef area(r):\n    return math.pi * r ** 2\n```\n\n"
                           "- Try a radius of 2\n- Then draw the result"),
            QStringLiteral("Draw me a colourful circle and explain the steps."),
            QStringLiteral("Sure, here are the steps:\n\n1. Compute the area\n2. Draw the circle with a gradient\n\n"
                           "The drawing is nearly ready, and I am still writing"),
            QStringLiteral("Here is the circle:")};
}

// Builds 26 messages: twelve pairs q0/a0 to q11/a11 at rows 0 to 23, then the picture request at
// row 24 and its answer at row 25. The scrolled round counts rows back from the end, so adding
// messages here shifts what it shows.
Conversation conversationFor(const Texts &t) {
    Conversation c;
    c.title = QStringLiteral("Circles");
    for (int i = 0; i < 12; ++i) {
        c.messages << message(QStringLiteral("q%1").arg(i), MessageRole::user, t.question);
        Message a = message(QStringLiteral("a%1").arg(i), MessageRole::assistant, t.answer);
        // Source number 1 matches the [1] marker in the answer text.
        a.sources = {{1, QStringLiteral("Circle"), QStringLiteral("https://example.org/circle"),
                      QStringLiteral("example.org")}};
        c.messages << a;
    }
    c.messages << message(QStringLiteral("q-img"), MessageRole::user, t.ask);
    Message drawn = message(QStringLiteral("a-img"), MessageRole::assistant, t.drawn);
    drawn.files = {{QStringLiteral("img-ok"), QStringLiteral("circle.png"), QStringLiteral("image/png"),
                    QStringLiteral("image"), std::nullopt}};
    c.messages << drawn;
    return c;
}

} // namespace

TEST(ChatScreenshot, ALongConversationWithAStreamingAnswer) {
    // Second round: scrolled up to the answer with math and citations, with the jump button.
    for (const bool scrolled : {false, true}) {
    // Declared outside the callbacks, which capture both by reference and share them for as long
    // as the loop runs.
    std::unique_ptr<ChatFixture> f;
    std::unique_ptr<QWidget> host;
    screenshots::Loop loop;
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        // Theme and language are set before the fixture and the widgets are created, so these are
        // built under them.
        toolkit::Theme::apply(theme);
        AppStrings::setCurrent(AppStrings(language));
        f = std::make_unique<ChatFixture>();
        const Texts t = textsFor(language);
        f->api->stored = conversationFor(t);
        f->api->files.value = [](const QStringList &) { return picture(); };
        f->now = QDateTime::currentDateTime().addSecs(-12);
        f->make();
        // Loading is only started here; setUp waits for the list to appear.
        toolkit::fireAndForget(f->chat->load());
        host = std::make_unique<QWidget>();
        host->setLayoutDirection(toolkit::layoutDirectionFor(language));
        host->resize(size);
        auto *box = new QVBoxLayout(host.get());
        box->setContentsMargins(0, 0, 0, 0);
        // The host owns the body, but the body gets a plain pointer to the fixture's chat, so the
        // fixture must outlive the host.
        box->addWidget(new ChatBody(f->chat.get(), true, host.get()));
    };
    loop.setUp = [&] {
        host->show();
        auto *body = host->findChild<ChatBody *>();
        LOOM_WAIT_EQ(body->shown(), ChatBody::Shown::list);
        // setUp is not passed the language, so it reads back the one makeHost installed.
        const Texts t = textsFor(AppStrings::current().languageCode());
        body->composerField()->setPlainText(t.ask);
        QTest::keyClick(body->composerField(), Qt::Key_Return);
        // The turn has to exist in the fake before events can be pushed into it.
        LOOM_WAIT_TRUE(!f->api->turns.isEmpty());
        f->api->turn().push(ChatTaskEvent{QStringLiteral("t1"), QStringLiteral("a-live")});
        f->api->turn().push(ChatDeltaEvent{t.streamed});
        // The turn goes on as a task that waits for an approval.
        f->api->tasks.value = [](const QStringList &) {
            // The id matches the one in the task and pending events. This reply is in place before
            // the pending event is pushed, so a lookup that follows it finds the approval.
            Task task;
            task.id = QStringLiteral("t1");
            task.status = TaskStatus::awaitingApproval;
            Approval a;
            a.id = QStringLiteral("ap1");
            a.server = QStringLiteral("files");
            a.tool = QStringLiteral("write_file");
            a.risk = ApprovalRisk::write;
            a.arguments = Json::object();
            a.arguments["path"] = "circle.png";
            task.approval = a;
            return task;
        };
        f->api->turn().push(ChatPendingEvent{QStringLiteral("t1")});
        for (int i = 0; i < 10; ++i) {
            // Each wait is slightly longer than one tick, so the streamed text gets time to
            // advance before the flush.
            QTest::qWait(ChatView::tickMs + 4);
            body->view()->flush();
        }
        // The picture above the question arrives a moment later.
        testutil::pump(150ms);
        body->view()->flush();
        body->composerField()->setPlainText(QString());
        if (scrolled) {
            // With the sent question and the live answer there are 28 rows, and 28 - 5 = 23 is
            // a11, the last answer with math and a citation.
            const int row = body->view()->count() - 5;
            // The rectangle is relative to the viewport, hence the added offset. At offset 5000
            // with a top of -900 the new offset is 4076, which leaves the message 24 pixels below
            // the upper edge.
            body->view()->setOffset(body->view()->offset() + int(body->view()->messageRect(row).top()) - 24);
            testutil::pump(50ms);
        }
    };
    loop.target = [&] { return host.get(); };
    loop.resetHost = [&] {
        // The widgets go first, since the body still points into the fixture's chat.
        host.reset();
        f.reset();
    };
    // Each round has its own name, so the scrolled pictures do not replace the others.
    screenshots::shootEach(scrolled ? QStringLiteral("chat_scrolled") : QStringLiteral("chat"), loop);
    }
    // The strings are global, so the last language would otherwise carry over into later tests.
    AppStrings::clearCurrent();
}
