// Answers shaped to make the Markdown parser or the layout slow, opened and streamed in the
// real chat view: the UI thread is never held for long, whatever the shape.
#include "nembrix_ai/features/chat/markdown/answer_trees.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "support/hostile_answers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <ctime>

namespace hostile_view {

#if defined(__SANITIZE_ADDRESS__)
constexpr double slowdown = 8; // our code unoptimised and checked: seven to eight times slower here
#else
constexpr double slowdown = 1;
#endif
constexpr double stallBound = 250 * slowdown;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The longest piece of work of the UI thread: each call given, and each pass of the event
// loop, in the thread's own processor time (a loaded machine taking the processor away is
// not the view holding it).
struct Stalls {
    double longest = 0;
    template <typename F>
    void run(F f) {
        const double t0 = threadCpuMs();
        f();
        longest = std::max(longest, threadCpuMs() - t0);
    }
    // Passes of the event loop until `done` or `ms` have gone by.
    template <typename F>
    void pump(F done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) run([] { QApplication::processEvents(QEventLoop::AllEvents, 5); });
    }
};

// The product's waits, whatever the test main set; and the step costs every layout shares,
// which these answers would teach the tests after them, given back.
struct ProductBounds {
    AnswerTrees::Bounds saved = AnswerTrees::bounds();
    MessageLayout::StepCosts costs = MessageLayout::stepCosts();
    ProductBounds() { AnswerTrees::bounds() = AnswerTrees::Bounds{}; }
    ~ProductBounds() {
        AnswerTrees::bounds() = saved;
        MessageLayout::stepCosts() = costs;
    }
};

Message messageOf(const QString &id, MessageRole role, const QString &content) {
    Message m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

struct View {
    QList<Message> messages;
    bool active = false;
    ChatView view;

    View() {
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & { return messages[i]; };
        source.input = [this](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            in.active = active && i == messages.size() - 1;
            return in;
        };
        view.resize(700, 500);
        view.setSource(std::move(source));
    }
    const AnswerDocument *answer() const {
        const MessageLayout *layout = view.layoutOf(QStringLiteral("a"));
        return layout ? layout->answer() : nullptr;
    }
    // Laid out, built from its parse, nothing left to do ahead.
    bool settled() const { return !view.isLayingOutAhead() && answer() && !answer()->isPlain(); }
};

TEST(ChatViewHostile, NoAnswerHoldsTheUiThreadWhateverItsShape) {
    ProductBounds bounds;
    const QList<hostile::Shape> shapes = hostile::answers();
    // Streamed smaller: a tick lays out the growing last block whole, whatever its parse.
    const QList<hostile::Shape> streamedShapes = hostile::answers(30000);
    for (qsizetype k = 0; k < shapes.size(); ++k) {
        const hostile::Shape &shape = shapes[k];
        SCOPED_TRACE(shape.name);
        // Opened: the answer is the last message, on screen at once.
        Stalls opened;
        {
            View v;
            opened.run([&] {
                v.messages = {messageOf(QStringLiteral("u"), MessageRole::user, QStringLiteral("Question?")),
                              messageOf(QStringLiteral("a"), MessageRole::assistant, shape.text)};
                v.view.reset();
                v.view.show();
                v.view.flush();
            });
            opened.pump([&] { return v.settled(); }, 20000);
            EXPECT_TRUE(v.settled()) << "still plain or laying out";
            // What is shown is the answer's text, whatever became of its Markdown.
            ASSERT_TRUE(v.answer());
            EXPECT_FALSE(v.answer()->textDocument()->toPlainText().isEmpty());
        }
        // Streamed: the same kind arriving in twelve ticks, then ending.
        Stalls streamed;
        {
            const QString &text = streamedShapes[k].text;
            View v;
            v.active = true;
            v.messages = {messageOf(QStringLiteral("u"), MessageRole::user, QStringLiteral("Question?")),
                          messageOf(QStringLiteral("a"), MessageRole::assistant, QString())};
            v.view.reset();
            v.view.show();
            v.view.flush();
            for (int i = 1; i <= 12; ++i) {
                streamed.run([&] {
                    v.messages[1].content = text.left(text.size() * i / 12);
                    v.view.refresh(1);
                });
                streamed.pump([] { return false; }, 40);
            }
            streamed.run([&] {
                v.active = false;
                v.view.refresh(1);
            });
            streamed.pump([&] { return v.settled(); }, 20000);
        }
        EXPECT_LT(opened.longest, stallBound) << "opened";
        EXPECT_LT(streamed.longest, stallBound) << "streamed";
        std::printf("%-24s opened %6.1f ms, streamed %6.1f ms (UI thread processor time)\n", shape.name, opened.longest,
                    streamed.longest);
    }
}

} // namespace hostile_view
