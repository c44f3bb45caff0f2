/*
 * Checks how ReadAloudController turns toggles and stops into calls on a Speaker, and how it copes
 * with speeches that end late, fail or cannot start. The controller owns a FakeSpeaker whose log
 * keeps the speak and stop calls in order; the raw pointer kept beside it lets a test read the log
 * and end a speech by its index. A toggle runs as a detached coroutine up to its pending speech,
 * so events are processed before a result is checked.
 */
#include "nembrix_ai/features/chat/message/read_aloud_controller.h"
#include "nembrix_ai/features/chat/message/system_speaker.h"

#include "support/async_test_util.h"
#include "toolkit/async.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace {

// Speeches end only when the test says so; stop() just records itself, so that a stopped
// speech can end late, as a real engine's may.
class FakeSpeaker : public Speaker {
public:
    QStringList log;
    QList<std::shared_ptr<QPromise<void>>> speeches;
    bool failSpeak = false;

    QCoro::Task<> speak(QString text) override {
        log << QStringLiteral("speak ") + text;
        // The throw comes after the log entry and before a promise is stored, so a failed speech
        // shows in log but takes no index in speeches.
        if (failSpeak) throw std::runtime_error("no voice");
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        speeches << promise;
        QFuture<void> done = promise->future();
        // Suspends until end() finishes this promise. Promises are appended in the order of the
        // speak calls, which is the index end() takes.
        co_await done;
    }
    QCoro::Task<> stop() override {
        log << QStringLiteral("stop");
        co_return;
    }
    void end(int speech) {
        speeches[speech]->finish();
        QCoreApplication::processEvents();
    }
};

struct Fixture {
    // Owned by the controller through the unique_ptr built from it on the next line, so it is
    // valid only as long as the controller. It has to be declared first, since members are
    // initialised in that order.
    FakeSpeaker *speaker = new FakeSpeaker;
    ReadAloudController controller{std::unique_ptr<Speaker>(speaker)};
    int notified = 0;
    Fixture() {
        QObject::connect(&controller, &ReadAloudController::changed, [this] { ++notified; });
    }
    void toggle(const QString &id, const QString &text) {
        toolkit::fireAndForget(controller.toggle(id, text));
        QCoreApplication::processEvents();
    }
};

const QString A = QStringLiteral("a"), B = QStringLiteral("b");

} // namespace

TEST(ReadAloud, AnotherMessageTakesOverAndTheFirstEndingLeavesItAlone) {
    Fixture f;
    f.toggle(A, QStringLiteral("# Hello\n\nworld"));
    EXPECT_TRUE(f.controller.isSpeaking(A));
    // The text is reduced from Markdown before it is spoken: the heading mark goes and the blank
    // line between the two blocks becomes one line break.
    EXPECT_EQ(f.speaker->log, QStringList({QStringLiteral("speak Hello\nworld")}));

    f.toggle(B, QStringLiteral("second"));
    EXPECT_TRUE(f.controller.isSpeaking(B));
    EXPECT_EQ(f.speaker->log, QStringList({QStringLiteral("speak Hello\nworld"), QStringLiteral("stop"),
                                           QStringLiteral("speak second")}));
    f.speaker->end(0); // A's speech ends late
    EXPECT_TRUE(f.controller.isSpeaking(B));
    f.speaker->end(1);
    EXPECT_EQ(f.controller.speakingId(), std::nullopt);
}

TEST(ReadAloud, TheSameMessageTwiceStops) {
    Fixture f;
    f.toggle(A, QStringLiteral("text"));
    const int generation = f.controller.generation();
    f.toggle(A, QStringLiteral("text"));
    EXPECT_EQ(f.controller.speakingId(), std::nullopt);
    // The stop itself must advance the generation, as the first speech is still pending and can
    // only be recognised as outdated by its older number.
    EXPECT_GT(f.controller.generation(), generation);
    EXPECT_EQ(f.speaker->log.last(), QStringLiteral("stop"));
    const int notified = f.notified;
    f.speaker->end(0);
    EXPECT_EQ(f.notified, notified); // the late end finds a newer generation
    EXPECT_EQ(f.speaker->log.size(), 2);
}

TEST(ReadAloud, StopForOnlyStopsItsOwnMessagesAndEmptyTextStartsNothing) {
    Fixture f;
    // A fenced block alone leaves nothing to speak, so the speaker is not called at all, not even
    // to stop, and the generation stays 0.
    f.toggle(A, QStringLiteral("```\ncode only\n```"));
    EXPECT_EQ(f.controller.speakingId(), std::nullopt);
    EXPECT_TRUE(f.speaker->log.isEmpty());
    EXPECT_EQ(f.controller.generation(), 0);

    f.toggle(A, QStringLiteral("text"));
    // The id being read has to be in the list: {b, c} leaves a speaking, {c, a} ends it, wherever
    // it stands in the list.
    toolkit::fireAndForget(f.controller.stopFor({B, QStringLiteral("c")}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.controller.isSpeaking(A)); // another chat's messages
    toolkit::fireAndForget(f.controller.stopFor({QStringLiteral("c"), A}));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.controller.speakingId(), std::nullopt);
}

TEST(ReadAloud, AFailingVoiceIsLoggedAndLeavesTheControllerSilent) {
    Fixture f;
    f.speaker->failSpeak = true;
    f.toggle(A, QStringLiteral("text"));
    // The exception from speak() must also take back the mark that A is being read.
    EXPECT_EQ(f.controller.speakingId(), std::nullopt);
    // Still usable.
    f.speaker->failSpeak = false;
    f.toggle(B, QStringLiteral("more"));
    EXPECT_TRUE(f.controller.isSpeaking(B));
}

TEST(ReadAloud, AMissingEngineFailsWithoutThrowingThroughTheController) {
    // An engine that does not exist: the controller stays silent and usable.
    ReadAloudController controller{std::make_unique<SystemSpeaker>(QStringLiteral("no-such-engine"))};
    testutil::run(controller.toggle(A, QStringLiteral("hello")));
    EXPECT_EQ(controller.speakingId(), std::nullopt);
    testutil::run(controller.stop());
}
