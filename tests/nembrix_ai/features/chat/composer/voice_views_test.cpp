/*
 * Drives the voice button and the recording indicator against a real controller whose recorder,
 * clock and upload are under the test's control. Each test builds a Voice, attaches a widget to
 * its controller, and starts recording by click, hold or a direct call. Time passes only through
 * manual ticks, and an upload stays pending until its gate opens, so the uploading state can be
 * inspected at leisure. A test that ticks waits for started() first.
 */
#include "nembrix_ai/features/chat/composer/mic_button.h"
#include "nembrix_ai/features/chat/composer/recording_indicator.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/manual_ticker.h"
#include "toolkit/async.h"
#include "toolkit/snack_bar.h"
#include "voice_fakes.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <set>

using namespace std::chrono_literals;

namespace {

// The controller is declared last and so destroyed first, while the members its callbacks reach
// through `this` still exist.
struct Voice {
    voicetest::RecorderFactoryScope recorders;
    std::set<ManualTicker *> tickers;
    std::shared_ptr<voicetest::Gate> transcribeGate = std::make_shared<voicetest::Gate>();
    QStringList uploads;
    VoiceInputController controller{
        [this](QByteArray, QString name) -> QCoro::Task<Transcription> {
            // Noted before the wait, so `uploads` counts uploads begun, not finished; the hold
            // test relies on this, as it never opens the gate itself.
            uploads << name;
            // The coroutine's own reference keeps the gate alive while it is suspended.
            const std::shared_ptr<voicetest::Gate> gate = transcribeGate;
            co_await gate->future();
            co_return Transcription{"words"};
        },
        [](QString) {}, [](std::exception_ptr) {},
        [this] { return std::make_unique<ManualTicker>(tickers); }};

    ~Voice() {
        // Lets an upload still waiting at the gate run on; the pump at the end gives pending work
        // a chance to finish before the members go.
        transcribeGate->open();
        controller.dispose();
        testutil::pump(5ms);
    }
    bool started() {
        // The short pump runs only after "start" was logged, and the comma keeps its result out of
        // the answer.
        return testutil::waitUntil([&] { return recorders.last() && recorders.last()->log.contains("start"); }) &&
               (testutil::pump(2ms), true);
    }
};

} // namespace

TEST(MicButton, AClickStartsAndStopsAndTheSpinnerTakesNoInputWhileUploading) {
    Voice voice;
    const AppStrings texts = AppStrings::current();
    MicButton mic(&voice.controller, true);
    // Qt reports children of a hidden widget as not visible, so the visibility checks below need
    // this.
    mic.show();
    QToolButton *button = mic.button();
    EXPECT_EQ(button->objectName(), "voice-mic");
    EXPECT_EQ(button->toolTip(), texts.voiceInputDesktop());

    button->click();
    ASSERT_TRUE(voice.started());
    EXPECT_EQ(voice.controller.state(), VoiceState::recording);
    EXPECT_EQ(button->toolTip(), texts.stopRecording());
    ManualTicker::tickAll(voice.tickers, 4);
    button->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return voice.controller.state() == VoiceState::uploading; }));
    EXPECT_FALSE(button->isVisible());
    auto *spinner = mic.findChild<QWidget *>("voice-uploading");
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->testAttribute(Qt::WA_TransparentForMouseEvents));
    toolkit::fireAndForget(voice.controller.start());
    EXPECT_EQ(voice.controller.state(), VoiceState::uploading) << "start while uploading does nothing";

    voice.transcribeGate->open();
    ASSERT_TRUE(testutil::waitUntil([&] { return voice.controller.state() == VoiceState::idle; }));
    EXPECT_EQ(voice.uploads, QStringList{"voice.wav"});
    EXPECT_TRUE(button->isVisible());
}

TEST(MicButton, HoldingRecordsWhileHeld) {
    Voice voice;
    MicButton mic(&voice.controller, true);
    // Keeps the press from having to last a real long-press time.
    mic.setLongPressDelay(1ms);
    mic.show();
    QTest::mousePress(mic.button(), Qt::LeftButton);
    ASSERT_TRUE(voice.started());
    ManualTicker::tickAll(voice.tickers, 5);
    QTest::mouseRelease(mic.button(), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return voice.uploads.size() == 1; }));
    EXPECT_EQ(voice.recorders.made.size(), 1) << "the release is no second tap";
}

TEST(MicButton, OutsideDesktopModeATapExplainsHoldingInstead) {
    Voice voice;
    QWidget window;
    // The window owns the button and is destroyed before `voice`, so the controller outlives it.
    auto *mic = new MicButton(&voice.controller, false, &window);
    window.show();
    EXPECT_EQ(mic->button()->toolTip(), AppStrings::current().voiceInputHold());
    mic->button()->click();
    testutil::pump(5ms);
    EXPECT_EQ(voice.controller.state(), VoiceState::idle);
    auto *bar = window.findChild<QLabel *>("snack-bar-text");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(), AppStrings::current().voiceInputHold());
}

TEST(RecordingIndicator, ShowsTheElapsedTimeAndCancels) {
    Voice voice;
    RecordingIndicator indicator(&voice.controller);
    indicator.show();
    toolkit::fireAndForget(voice.controller.start());
    ASSERT_TRUE(voice.started());
    // 75 ticks read as 0:07, which fits ten ticks a second: 7.5 seconds with the fraction dropped.
    ManualTicker::tickAll(voice.tickers, 75);
    EXPECT_EQ(indicator.elapsedLabel()->text(), "0:07");
    EXPECT_EQ(indicator.cancelButton()->toolTip(), AppStrings::current().cancel() + " (Esc)");
    indicator.cancelButton()->click();
    // Checked without pumping: cancelling must take effect within the click.
    EXPECT_EQ(voice.controller.state(), VoiceState::idle);
    EXPECT_TRUE(voice.uploads.isEmpty());
    EXPECT_EQ(indicator.elapsedLabel()->text(), "0:00");

    indicator.setReduceMotion(true);
    // Phase 0 is where the moving dot is faint (0.25), so full opacity here shows that reduced
    // motion ignores the phase.
    indicator.setPulsePhase(0);
    EXPECT_EQ(indicator.dotOpacity(), 1.0);
    indicator.setReduceMotion(false);
    indicator.setPulsePhase(0);
    EXPECT_NEAR(indicator.dotOpacity(), 0.25, 0.01);
    indicator.setPulsePhase(0.5);
    EXPECT_NEAR(indicator.dotOpacity(), 1.0, 0.01);
}
