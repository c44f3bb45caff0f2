/*
 * Tests voice input from the first tap to the inserted words, along with the Escape key, the
 * splicing of a transcript and the time display. The controller goes from idle to recording to
 * uploading and back, with a FakeRecorder for the microphone, a ManualTicker for the clock and
 * VoiceInputTest::transcribe for the service. Words arrive in inserted and failures in errors.
 * Gates hold an answer back so that a test can cancel or dispose in between, and pump() gives the
 * waiting coroutines time to go on.
 */
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"

#include "nembrix_auth/ui/manual_ticker.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "voice_fakes.h"

#include "support/async_test_util.h"
#include "toolkit/async.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>

#include <set>

using namespace std::chrono_literals;
using voicetest::FakeRecorder;
using voicetest::Gate;

// Indexed by the enum's value, so the names have to stay in the order of VoiceState.
inline void PrintTo(VoiceState state, std::ostream *os) {
    const char *names[] = {"idle", "recording", "uploading"};
    *os << names[int(state)];
}

namespace {

// Views start these without waiting for them.
void go(QCoro::Task<> task) {
    toolkit::fireAndForget(std::move(task));
}

class VoiceInputTest : public ::testing::Test {
public:
    voicetest::RecorderFactoryScope recorders;
    // Shared by the tickers that make() creates, so tick() can drive the clock without knowing
    // which controller owns it.
    std::set<ManualTicker *> tickers;

    // The transcription service.
    QList<std::pair<QByteArray, QString>> uploads;
    // Counted after the gate opens, whether the answer is a text or a failure, so a test can tell
    // that a late answer has really been given.
    int uploadsEnded = 0;
    std::shared_ptr<Gate> transcribeGate;
    std::exception_ptr transcribeFailure;
    QString transcript = QStringLiteral("hello there");

    QStringList inserted;
    QList<std::exception_ptr> errors;
    // Declared last on purpose: make() hands out references to the members above, so they have to
    // exist before the controller and outlive it.
    std::unique_ptr<VoiceInputController> voice = make();

    ~VoiceInputTest() override {
        // A test may have reset the controller already, hence the check. The pump comes while the
        // fixture's members are still alive, as tasks that finish late may still use them.
        if (voice) voice->dispose();
        voice.reset();
        testutil::pump(5ms); // recorders dropped on dispose finish
    }

    // A static coroutine that gets the fixture as a parameter, so its frame holds what it needs
    // after the calling lambda has returned.
    static QCoro::Task<Transcription> transcribe(VoiceInputTest *t, QByteArray bytes, QString name) {
        t->uploads.append({bytes, name});
        // The gate is copied to a local, so it stays alive through the wait even when the test
        // replaces or resets transcribeGate.
        const std::shared_ptr<Gate> gate = t->transcribeGate;
        if (gate) co_await gate->future();
        ++t->uploadsEnded;
        if (t->transcribeFailure) std::rethrow_exception(t->transcribeFailure);
        co_return Transcription{t->transcript};
    }

    // Assigning the result to voice destroys the controller before it, so each case of a table
    // starts from idle with no time counted.
    std::unique_ptr<VoiceInputController> make() {
        return std::make_unique<VoiceInputController>(
            [this](QByteArray bytes, QString name) { return transcribe(this, bytes, name); },
            [this](QString text) { inserted << text; }, [this](std::exception_ptr e) { errors << e; },
            [this] { return std::make_unique<ManualTicker>(tickers); });
    }

    // One tick stands for a tenth of a second, so tick(4) makes 400 ms.
    void tick(int times) { ManualTicker::tickAll(tickers, times); }
    bool idleAgain() { return testutil::waitUntil([&] { return voice->state() == VoiceState::idle; }); }
    // Records for `ticks` tenths of a second; the recorder has started.
    void record(int ticks) {
        go(voice->start());
        ASSERT_TRUE(testutil::waitUntil([&] { return recorders.last() && recorders.last()->log.contains("start"); }));
        // The fake logs "start" on entry, before the controller has resumed from it. The short
        // pump lets the controller get to its clock, or the first ticks could be lost.
        testutil::pump(2ms);
        tick(ticks);
    }
};

// Rethrowing is the way to look inside an exception_ptr. An exception derived from E matches too,
// and the pointer must not be null.
template <typename E>
bool holds(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TEST_F(VoiceInputTest, ARecordingOfAtLeast400MillisecondsIsTranscribedAndTheRecorderDropped) {
    // The spies are attached before the start, so the counts at the end cover the whole run: three
    // state changes, and two activity signals, true when recording begins and false when it ends.
    QSignalSpy changes(voice.get(), &VoiceInputController::changed);
    QSignalSpy activity(VoiceActivity::instance(), &VoiceActivity::changed);
    go(voice->start());
    // The indicator shows at once, while the microphone is still being asked for.
    EXPECT_EQ(voice->state(), VoiceState::recording);
    EXPECT_TRUE(VoiceInputController::active());
    // Permission is asked before the recorder is started, and the exact log shows that nothing
    // else was asked in between.
    ASSERT_TRUE(testutil::waitUntil([&] { return recorders.last()->log == QStringList{"permission", "start"}; }));

    QSignalSpy ticks(voice.get(), &VoiceInputController::elapsedChanged);
    tick(4);
    EXPECT_EQ(voice->elapsed(), 400ms);
    EXPECT_EQ(ticks.count(), 4);

    // Without the gate the transcription could finish before the uploading state is looked at.
    transcribeGate = std::make_shared<Gate>();
    go(voice->stop());
    EXPECT_EQ(voice->state(), VoiceState::uploading);
    EXPECT_FALSE(VoiceInputController::active()) << "Escape is the others' again once the recording ended";
    transcribeGate->open();
    ASSERT_TRUE(idleAgain());
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].first, QByteArray("RIFF-audio"));
    EXPECT_EQ(uploads[0].second, "voice.wav");
    EXPECT_EQ(inserted, QStringList{"hello there"});
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(voice->elapsed(), 0ms);
    EXPECT_EQ(recorders.last()->log, (QStringList{"permission", "start", "stop", "discard", "dispose"}));
    EXPECT_EQ(changes.count(), 3) << "recording, uploading, idle";
    ASSERT_EQ(activity.count(), 2);
    EXPECT_TRUE(activity[0][0].toBool());
    EXPECT_FALSE(activity[1][0].toBool());
}

// The limits are 400 ms at the lower end and one minute at the upper. 3 ticks make 300 ms and are
// dropped, 4 make 400 ms and are sent. 600 ticks make 60 s, where the recording ends by itself,
// and with 650 the last 50 find no running clock, so there is still one upload.
TEST_F(VoiceInputTest, HowARecordingEndsDecidesWhetherItIsSent) {
    enum class End { stop, cancel, none };
    struct Case {
        const char *name;
        int ticks;
        End end;
        bool sent;
    } cases[] = {
        {"stopped at 300 ms: too short, dropped without a word", 3, End::stop, false},
        {"stopped at 400 ms", 4, End::stop, true},
        {"cancelled after a few seconds", 30, End::cancel, false},
        {"never stopped: ends by itself at 1:00", 600, End::none, true},
        {"ticks past 1:00 do not count twice", 650, End::none, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        voice = make();
        uploads.clear();
        inserted.clear();
        record(c.ticks);
        if (c.end == End::stop) go(voice->stop());
        if (c.end == End::cancel) go(voice->cancel());
        ASSERT_TRUE(idleAgain());
        testutil::pump(2ms);
        EXPECT_EQ(uploads.size(), c.sent ? 1 : 0);
        EXPECT_EQ(inserted.size(), c.sent ? 1 : 0);
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_TRUE(recorders.last()->dropped()) << "its file is deleted either way";
        // The recorder's stop() is what returns the audio, so its absence from the log shows that
        // a recording which is not sent is discarded unread.
        EXPECT_EQ(recorders.last()->log.contains("stop"), c.sent) << "a dropped recording is never read";
        EXPECT_EQ(voice->elapsed(), 0ms);
    }
}

TEST_F(VoiceInputTest, RefusalsAndFailuresGoBackToIdleAndAreReportedUnlessThereIsNothingToSay) {
    NembrixApiException unavailable;
    unavailable.failure = NembrixApiFailure::http;
    unavailable.status = 503;
    // Each case spoils one step through arrange. A null reported means the controller goes back to
    // idle in silence, as it does for missing audio, empty audio and an empty transcript.
    struct Case {
        const char *name;
        std::function<void(FakeRecorder &, VoiceInputTest &)> arrange;
        std::function<bool(std::exception_ptr)> reported; // null: nothing is reported
        bool reachesStart;
    } cases[] = {
        {"microphone not allowed", [](FakeRecorder &r, VoiceInputTest &) { r.permission = false; },
         holds<VoicePermissionDenied>, false},
        {"the recorder cannot start",
         [](FakeRecorder &r, VoiceInputTest &) { r.startFailure = std::make_exception_ptr(std::runtime_error("no microphone")); },
         holds<std::runtime_error>, true},
        {"no audio came back", [](FakeRecorder &r, VoiceInputTest &) { r.audio.reset(); }, nullptr, true},
        {"empty audio came back", [](FakeRecorder &r, VoiceInputTest &) { r.audio = QByteArray(); }, nullptr, true},
        {"the transcription is refused",
         [unavailable](FakeRecorder &, VoiceInputTest &t) { t.transcribeFailure = std::make_exception_ptr(unavailable); },
         holds<NembrixApiException>, true},
        {"an empty transcript", [](FakeRecorder &, VoiceInputTest &t) { t.transcript.clear(); }, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        voice = make();
        errors.clear();
        inserted.clear();
        // Reset before arrange runs, since the fixture is shared and the failure or empty
        // transcript of an earlier case would otherwise carry over.
        transcribeFailure = nullptr;
        transcript = QStringLiteral("hello");
        auto recorder = std::make_shared<FakeRecorder>();
        c.arrange(*recorder, *this);
        // The factory uses next once, when the controller asks for a recorder, so it has to be set
        // before start().
        recorders.next = recorder;

        go(voice->start());
        testutil::pump(5ms);
        // 5 ticks make 500 ms, above the 400 ms minimum, so a missing upload cannot be put down to
        // a short recording. Where the start was refused there is no clock to move, and the stop()
        // that follows finds the controller idle.
        tick(5);
        go(voice->stop());
        ASSERT_TRUE(idleAgain());
        testutil::pump(5ms);
        EXPECT_EQ(recorder->log.contains("start"), c.reachesStart);
        EXPECT_TRUE(recorder->dropped());
        EXPECT_TRUE(inserted.isEmpty());
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(c.reported(errors[0]));
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
        EXPECT_FALSE(VoiceInputController::active());
    }
}

// With no time recorded, stop() falls under the 400 ms minimum and has to end like cancel().
TEST_F(VoiceInputTest, CancelOrStopDuringThePermissionQuestionEndsTheRecordingBeforeItStarts) {
    for (const bool viaStop : {false, true}) {
        SCOPED_TRACE(viaStop ? "stop (0 ms recorded)" : "cancel");
        voice = make();
        auto recorder = std::make_shared<FakeRecorder>();
        recorder->permissionGate = std::make_shared<Gate>();
        recorders.next = recorder;
        go(voice->start());
        testutil::pump(2ms);
        EXPECT_EQ(voice->state(), VoiceState::recording);
        if (viaStop) go(voice->stop());
        else go(voice->cancel());
        // The state is idle at once, although the permission question is still open.
        EXPECT_EQ(voice->state(), VoiceState::idle);

        // The waiting start() resumes here with a yes. It has to notice that its recording has
        // ended and must not start the recorder.
        recorder->permissionGate->open(); // the user answers late
        testutil::pump(10ms);
        EXPECT_FALSE(recorder->log.contains("start")) << recorder->log.join(",").toStdString();
        EXPECT_TRUE(recorder->dropped());
        EXPECT_EQ(voice->state(), VoiceState::idle);
        // A clock started by the late answer would show 1 s after these ticks.
        tick(10);
        EXPECT_EQ(voice->elapsed(), 0ms) << "no clock runs";
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_TRUE(uploads.isEmpty());
    }
}

// The cancel comes while the recorder is still starting, so the first discard may find no file
// yet. The start then completes and needs a second discard, or its recording would go on and its
// file would stay.
TEST_F(VoiceInputTest, ARecorderThatFinishesStartingAfterACancelIsDroppedAgain) {
    auto recorder = std::make_shared<FakeRecorder>();
    recorder->startGate = std::make_shared<Gate>();
    recorders.next = recorder;
    go(voice->start());
    ASSERT_TRUE(testutil::waitUntil([&] { return recorder->log.contains("start"); }));
    go(voice->cancel());
    testutil::pump(2ms);
    recorder->startGate->open(); // it records now, after its file was already dropped
    testutil::pump(10ms);
    EXPECT_EQ(recorder->log.count("discard"), 2) << "the late recording's file is deleted as well";
    EXPECT_EQ(voice->state(), VoiceState::idle);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(VoiceInputTest, DisposingDuringTheUploadInsertsAndReportsNothing) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the transcription fails" : "the transcription succeeds");
        voice = make();
        uploadsEnded = 0;
        transcribeGate = std::make_shared<Gate>();
        transcribeFailure = fails ? std::make_exception_ptr(std::runtime_error("down")) : nullptr;
        record(8);
        go(voice->stop());
        ASSERT_TRUE(testutil::waitUntil([&] { return !uploads.isEmpty(); }));
        EXPECT_EQ(voice->state(), VoiceState::uploading);
        voice->dispose();
        // The controller is gone before the answer arrives, so the rest of the upload must not
        // touch it or call its callbacks.
        voice.reset(); // the view went away with it
        transcribeGate->open();
        // Waits until the service has really answered, as the empty lists below would prove
        // nothing if the answer were still held.
        ASSERT_TRUE(testutil::waitUntil([&] { return uploadsEnded == 1; }));
        testutil::pump(5ms);
        EXPECT_TRUE(inserted.isEmpty());
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_TRUE(recorders.last()->dropped());
        // Cleared for the next round, whose wait for a first upload would otherwise pass at once
        // on this one.
        uploads.clear();
    }
    transcribeGate.reset();
}

TEST_F(VoiceInputTest, DisposingWhileRecordingDropsTheRecordingAndClearsTheSharedFlag) {
    record(3);
    // Attached after the recording began, so the count covers the dispose alone.
    QSignalSpy changes(voice.get(), &VoiceInputController::changed);
    ASSERT_TRUE(VoiceInputController::active());
    voice->dispose();
    EXPECT_FALSE(VoiceInputController::active());
    testutil::pump(5ms);
    EXPECT_TRUE(recorders.last()->dropped());
    EXPECT_EQ(changes.count(), 0) << "a disposed controller tells nobody";
    go(voice->start());
    EXPECT_EQ(recorders.made.size(), 1) << "and starts nothing";
}

TEST_F(VoiceInputTest, StartDoesNothingUnlessIdle) {
    transcribeGate = std::make_shared<Gate>();
    record(5);
    // Each extra call is checked by the number of recorders made, which stays at 1. The cancel
    // during the upload leaves the state alone, and the words still arrive.
    go(voice->start()); // while recording
    EXPECT_EQ(recorders.made.size(), 1);
    go(voice->stop());
    ASSERT_EQ(voice->state(), VoiceState::uploading);
    go(voice->start()); // while uploading
    go(voice->cancel()); // a cancel does not stop the upload either
    EXPECT_EQ(voice->state(), VoiceState::uploading);
    EXPECT_EQ(recorders.made.size(), 1);
    transcribeGate->open();
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(inserted, QStringList{"hello there"});
}

TEST(VoiceEscape, TakesOnlyAKeyPressOfEscapeWhileRecording) {
    voicetest::RecorderFactoryScope recorders;
    // Declared before the controller, whose ticker factory refers to it, so it is destroyed after
    // the controller.
    std::set<ManualTicker *> tickers;
    VoiceInputController voice([](QByteArray, QString) -> QCoro::Task<Transcription> { co_return Transcription{}; },
                               [](QString) {}, [](std::exception_ptr) {},
                               [&] { return std::make_unique<ManualTicker>(tickers); });
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The last argument marks the event as an auto-repeat, as sent while the key is held down.
    const QKeyEvent escapeRepeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    const QKeyEvent escapeUp(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    const QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));

    EXPECT_FALSE(voiceEscape(escape, &voice)) << "idle";
    EXPECT_FALSE(voiceEscape(escape, nullptr));
    struct Case {
        const char *name;
        const QKeyEvent *event;
        bool taken;
    } cases[] = {
        {"a key release", &escapeUp, false},
        {"another key", &other, false},
        {"Escape", &escape, true},
        {"Escape held down", &escapeRepeat, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        go(voice.start());
        ASSERT_EQ(voice.state(), VoiceState::recording);
        EXPECT_EQ(voiceEscape(*c.event, &voice), c.taken);
        EXPECT_EQ(voice.state(), c.taken ? VoiceState::idle : VoiceState::recording);
        // Brings the untaken cases back to idle, so the next start() is not ignored. After a taken
        // Escape the controller is idle already and this changes nothing.
        go(voice.cancel());
        testutil::pump(2ms);
    }
    voice.dispose();
}

// A value is the text with the two ends of its selection, which are equal for a plain caret.
// "helloworld" with the caret at 5 and "there" gives "hello there world" and a caret at 5 + 1 + 5
// = 11, right after the new word and before the added space. An end of -1 means no selection and
// appends. A backwards selection from 5 to 2 replaces the same characters as one from 2 to 5.
TEST(InsertTranscript, SplicesTheWordsAtTheCaretWithSpacesOnlyWhereNeeded) {
    struct Case {
        const char *name;
        TextValue value;
        QString transcript;
        TextValue expected;
    } cases[] = {
        {"between two words written together", {"helloworld", 5, 5}, "there", {"hello there world", 11, 11}},
        {"after a word and a space", {"hello ", 6, 6}, "world", {"hello world", 11, 11}},
        {"in an empty box", {"", 0, 0}, "hi", {"hi", 2, 2}},
        {"before a comma", {"Hello, you", 5, 5}, "there", {"Hello there, you", 11, 11}},
        {"before a full stop", {"end.", 3, 3}, "ing", {"end ing.", 7, 7}},
        {"no selection: at the end", {"hello", -1, -1}, "there", {"hello there", 11, 11}},
        {"a selection is replaced", {"a BIG b", 2, 5}, "small", {"a small b", 7, 7}},
        {"a selection made backwards", {"a BIG b", 5, 2}, "small", {"a small b", 7, 7}},
        {"the transcript is trimmed", {"x", 1, 1}, "  y  ", {"x y", 3, 3}},
        {"a blank transcript changes nothing", {"keep", 2, 2}, " \n ", {"keep", 2, 2}},
        {"before a digit", {"ab", 0, 0}, "3", {"3 ab", 1, 1}},
        {"before a letter of another script", {"مرحبا", 0, 0}, "hi", {"hi مرحبا", 2, 2}},
        {"after a no-break space", {QStringLiteral("a\u00A0"), 2, 2}, "b", {QStringLiteral("a\u00A0b"), 3, 3}},
        {"after a line break", {"line\n", 5, 5}, "next", {"line\nnext", 9, 9}},
        {"before a space", {"a b", 1, 1}, "x", {"a x b", 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TextValue result = insertTranscript(c.value, c.transcript);
        EXPECT_EQ(result.text, c.expected.text);
        EXPECT_EQ(result.selectionStart, c.expected.selectionStart);
        EXPECT_EQ(result.selectionEnd, c.expected.selectionEnd);
    }
}

// Part seconds are cut and not rounded, so 59900 ms shows 0:59. Negative times show 0:00. The top
// is 99 * 60 + 59 = 5999 s, and 6000 s or a whole day still show 99:59, which keeps the text at
// five characters or fewer.
TEST(FormatRecordingTime, ShowsMinutesAndTwoDigitSecondsClampedTo99_59) {
    struct Case {
        std::chrono::milliseconds duration;
        const char *text;
    } cases[] = {
        {0ms, "0:00"},      {-5s, "0:00"},      {999ms, "0:00"},     {7s, "0:07"},
        {59900ms, "0:59"},  {60s, "1:00"},      {61500ms, "1:01"},   {10min, "10:00"},
        {5999s, "99:59"},   {6000s, "99:59"},   {24h, "99:59"},
    };
    for (const Case &c : cases) EXPECT_EQ(formatRecordingTime(c.duration), QString::fromLatin1(c.text)) << c.text;
}
