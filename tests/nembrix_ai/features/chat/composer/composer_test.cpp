/*
 * Drives a Composer with real Qt key, input-method and clipboard events and checks what comes out
 * of it: the send, attach and edit-last callbacks, the calls on FakeChat and the message bar. The
 * fixture holds the chat, the window and the tickers; a test changes the chat through chat.set and
 * then reads the composer's widgets. Pasting, recording and transcribing finish later on the event
 * loop, so those tests wait for a condition, and pump for a while before they check that something
 * did not happen. The model picker test builds its own composers, because there the place in the
 * widget tree matters.
 */
#include "nembrix_ai/features/chat/composer/composer.h"

#include "fake_composer_chat.h"
#include "nembrix_ai/features/chat/composer/attachment_chip.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/features/models/model_picker_button.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/fake_service/fake_service_hub.h"
#include "toolkit/scope.h"
#include "nembrix_auth/ui/manual_ticker.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "platform/clipboard_channel.h"
#include "toolkit/async.h"
#include "toolkit/key_router.h"
#include "toolkit/snack_bar.h"
#include "voice_fakes.h"

#include "nembrix_ai/features/chat/composer/voice_recorder.h"
#include "platform/audio_recorder_channel.h"
#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QUrl>

using namespace std::chrono_literals;
using composertest::FakeChat;

namespace {

// One key press as table data. The name labels a row in failure output, and the Enter test also
// compares it to single out a row, so renaming one there changes what is checked.
struct Key {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool repeat = false;
};

// sendEvent delivers synchronously, so the handlers have run when this returns and the event can
// live on the stack. The press takes the whole route through the widget, event filters included,
// whereas a direct composer->onKey call shows only whether the composer takes the key.
void press(QWidget *target, const Key &k, const QString &text = {}) {
    QKeyEvent event(QEvent::KeyPress, k.key, k.modifiers, text, k.repeat);
    QApplication::sendEvent(target, &event);
}

// A composer in a window of its own, with the Qt clipboard plugin answering.
class ComposerTest : public ::testing::Test {
public:
    ComposerTest() {
        // The registry is one per process while the fixture is built anew for each test, so the
        // plugin is registered just when no handler answers yet.
        if (!platform::NativePluginRegistry::instance().hasMethodHandler(platform::ClipboardChannel::name))
            platform::NativePluginRegistry::instance().registerPlugin(platform::clipboardPluginKey,
                                                                     platform::registerQtClipboardPlugin);
        window.resize(640, 300);
        // The window is the parent and deletes the composer, so the fixture keeps a plain pointer.
        // The callbacks only count, except the last, whose answer a test sets through
        // editLastOpens.
        composer = new Composer(
            &chat, [this] { ++sends; }, [this] { ++attachClicks; },
            [this] {
                ++editLastAsked;
                return editLastOpens;
            },
            &window);
        // A fixed time makes the name of a pasted picture predictable: 9:05:03 becomes
        // pasted-image-090503.png.
        composer->clock = [] { return QTime(9, 5, 3); };
        // Tickers made here enter the shared set, through which record() moves the recording clock
        // by hand instead of waiting in real time.
        composer->voice()->setTickerFactory([this] { return std::make_unique<ManualTicker>(tickers); });
        composer->resize(640, 200);
        window.show();
        field()->setFocus();
    }
    // The clipboard belongs to the application, not to the fixture; what one test put there would
    // otherwise still be there for the next.
    ~ComposerTest() override { QGuiApplication::clipboard()->clear(); }

    ComposerField *field() const { return composer->field(); }
    // Looks the button up by object name and gives null if there is none, so callers assert before
    // they use it.
    QToolButton *button(const char *key) const { return composer->findChild<QToolButton *>(key); }
    // Replaces the whole text without any key events and leaves the caret at the start; tests that
    // depend on the caret move it afterwards.
    void type(const QString &text) { field()->setPlainText(text); }

    std::set<ManualTicker *> tickers; // outlives the composer's clock
    // Declared before the window and therefore destroyed after it: the composer, which goes with
    // the window, was given a pointer to this chat.
    FakeChat chat;
    QWidget window;
    Composer *composer;
    int sends = 0;
    int attachClicks = 0;
    int editLastAsked = 0;
    // What the edit-last callback answers: true means that an editor opened, false that there was
    // nothing to edit.
    bool editLastOpens = true;

    // Starts a recording and lets `ticks` tenths of a second pass on its clock.
    void record(voicetest::RecorderFactoryScope &recorders, int ticks) {
        // Needs a live RecorderFactoryScope, whose recorder writes the log that is waited for. The
        // clock may be moved only after the start got through, hence the wait and the short pump
        // before the ticks. A failed ASSERT leaves just this helper, and the calling test goes on.
        toolkit::fireAndForget(composer->voice()->start());
        ASSERT_TRUE(testutil::waitUntil([&] { return recorders.last() && recorders.last()->log.contains("start"); }));
        testutil::pump(2ms);
        ManualTicker::tickAll(tickers, ticks);
    }
};

// A really encoded PNG, so that code which decodes the bytes gets a picture and not a placeholder.
QByteArray pngBytes() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The QFile closes on return and so flushes the bytes before anyone reads the path. The path is
// good only as long as the caller's QTemporaryDir lives.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

} // namespace

// Each row starts from "hello" and a count of zero. The held row carries the auto-repeat flag: it
// must neither send nor add a line, or keeping Enter down would send again and again.
TEST_F(ComposerTest, EnterSendsOnceAndNeverInsertsANewLine) {
    struct Case {
        Key key;
        bool sends;
        bool newLine;
    } cases[] = {
        {{"Enter", Qt::Key_Return, Qt::NoModifier}, true, false},
        {{"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}, true, false},
        {{"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier}, true, false},
        {{"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier}, false, true},
        {{"Alt+Enter", Qt::Key_Return, Qt::AltModifier}, false, false},
        {{"held Enter", Qt::Key_Return, Qt::NoModifier, true}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.name);
        type("hello");
        // The caret has to stand behind the text, or the line break of Shift+Enter would come
        // before it and not give "hello\n".
        field()->moveCursor(QTextCursor::End);
        sends = 0;
        // The "\r" is the text a real Enter carries, so a field that treated the key as ordinary
        // input would have something to insert.
        press(field(), c.key, "\r");
        EXPECT_EQ(sends, c.sends ? 1 : 0);
        // Alt+Enter is checked only for not sending; what it does to the text is left open.
        if (c.newLine) {
            EXPECT_EQ(field()->toPlainText(), "hello\n");
        } else if (std::string(c.key.name) != "Alt+Enter") {
            EXPECT_EQ(field()->toPlainText(), "hello");
        }
    }
}

TEST_F(ComposerTest, EnterThatCannotSendKeepsTheTextAndAddsNoLine) {
    for (auto change : {std::function<void(FakeChat &)>([](FakeChat &c) { c.isStreaming = true; }),
                        std::function<void(FakeChat &)>([](FakeChat &c) { c.isBusy = true; }),
                        std::function<void(FakeChat &)>([](FakeChat &c) { c.sendable = false; })}) {
        // Undoes the previous round first, so each of the three reasons blocks the sending by
        // itself and not together with an earlier one.
        chat.set([](FakeChat &c) { c.isStreaming = c.isBusy = false, c.sendable = true; });
        chat.set(change);
        type("keep me");
        field()->moveCursor(QTextCursor::End);
        press(field(), {"Enter", Qt::Key_Return, Qt::NoModifier}, "\r");
        // The count is not reset between rounds: it starts at zero and has to stay there through
        // all three.
        EXPECT_EQ(sends, 0);
        EXPECT_EQ(field()->toPlainText(), "keep me");
    }
}

// While a preedit is open, Enter belongs to the input method. onKey answers false, which passes
// the key on instead of sending a half-composed message.
TEST_F(ComposerTest, EnterWhileTheInputMethodComposesOnlyLetsItCommit) {
    // Preedit text is shown in the field but is not part of its document until it is committed.
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(field(), &preedit);
    ASSERT_TRUE(field()->composing());
    EXPECT_FALSE(composer->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r")));
    EXPECT_EQ(sends, 0);

    // An event with a commit string and no preedit inserts the character and ends the composition,
    // so the next Enter is an ordinary one and sends.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(field(), &commit);
    EXPECT_FALSE(field()->composing());
    press(field(), {"Enter", Qt::Key_Return, Qt::NoModifier}, "\r");
    EXPECT_EQ(sends, 1);
}

// The box must be really empty: one space is enough to leave the key to the field, although the
// send button treats white space as nothing to send. The keypad modifier is the one modifier that
// does not count.
TEST_F(ComposerTest, ArrowUpEditsTheLastMessageOnlyFromAnEmptyIdleBoxWithoutModifiers) {
    struct Case {
        const char *name;
        QString text;
        bool busy;
        Key key;
        bool asks;
    } cases[] = {
        {"empty", "", false, {"Up", Qt::Key_Up, Qt::NoModifier}, true},
        {"keypad Up", "", false, {"Up", Qt::Key_Up, Qt::KeypadModifier}, true},
        {"one space", " ", false, {"Up", Qt::Key_Up, Qt::NoModifier}, false},
        {"busy", "", true, {"Up", Qt::Key_Up, Qt::NoModifier}, false},
        {"Shift", "", false, {"Up", Qt::Key_Up, Qt::ShiftModifier}, false},
        {"Ctrl", "", false, {"Up", Qt::Key_Up, Qt::ControlModifier}, false},
        {"Alt", "", false, {"Up", Qt::Key_Up, Qt::AltModifier}, false},
        {"Meta", "", false, {"Up", Qt::Key_Up, Qt::MetaModifier}, false},
        {"repeat", "", false, {"Up", Qt::Key_Up, Qt::NoModifier, true}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chat.set([&](FakeChat &f) { f.isBusy = c.busy; });
        type(c.text);
        editLastAsked = 0;
        // onKey is called directly because its answer matters too: with editLastOpens true, the
        // key is taken exactly when the callback was asked.
        const bool taken = composer->onKey(QKeyEvent(QEvent::KeyPress, c.key.key, c.key.modifiers, {}, c.key.repeat));
        EXPECT_EQ(editLastAsked, c.asks ? 1 : 0);
        EXPECT_EQ(taken, c.asks);
    }
    chat.set([](FakeChat &f) { f.isBusy = false; });
    type("");
    editLastOpens = false; // nothing to edit: the field gets the key
    // The callback is asked and answers false, so the key is not taken. The last row of the table
    // set the count to zero and did not ask, so one call here makes it 1.
    EXPECT_FALSE(composer->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier)));
    EXPECT_EQ(editLastAsked, 1);
}

// The three clipboards go from the most to the least specific content, and each also carries text,
// which may appear only when no picture could be taken.
TEST_F(ComposerTest, PasteTakesAPictureFirstThenPictureFilesThenText) {
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, "report.pdf", "%PDF-1.4");
    // The upper-case suffix checks that picture files are recognised whatever the case of their
    // extension, and that the name is handed on unchanged.
    const QString png = writeFile(dir, "shot.PNG", pngBytes());
    const Key paste{"paste", Qt::Key_V, Qt::ControlModifier};

    // A picture with text beside it: one PNG named after the time, no text.
    auto *picture = new QMimeData;
    picture->setImageData(QImage(3, 3, QImage::Format_RGB32));
    picture->setText("words");
    // The clipboard takes ownership of the mime data, so it is made with new and not deleted here.
    QGuiApplication::clipboard()->setMimeData(picture);
    press(field(), paste);
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat.attached.isEmpty(); }));
    EXPECT_EQ(chat.attached.at(0).first, "pasted-image-090503.png");
    EXPECT_FALSE(QImage::fromData(chat.attached.at(0).second).isNull());
    // Text pasted by mistake could arrive later than the attachment, so the loop runs on before
    // the field is found empty.
    testutil::pump(20ms);
    EXPECT_EQ(field()->toPlainText(), "");

    // A PDF and a PNG file: only the PNG is attached.
    chat.attached.clear();
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(png)});
    files->setText("file names");
    QGuiApplication::clipboard()->setMimeData(files);
    press(field(), paste);
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat.attached.isEmpty(); }));
    testutil::pump(20ms);
    // Waiting ended at the first attachment; only after the further pump does a size of 1 show
    // that the PDF was not added as well.
    ASSERT_EQ(chat.attached.size(), 1);
    EXPECT_EQ(chat.attached.at(0).first, "shot.PNG");
    EXPECT_TRUE(chat.rejected.isEmpty()) << "other files are skipped silently";
    EXPECT_EQ(field()->toPlainText(), "");

    // Only a PDF: the clipboard's text is pasted at the caret.
    chat.attached.clear();
    auto *onlyPdf = new QMimeData;
    onlyPdf->setUrls({QUrl::fromLocalFile(pdf)});
    onlyPdf->setText("pasted words");
    QGuiApplication::clipboard()->setMimeData(onlyPdf);
    // "say " with the caret at its end and the clipboard's "pasted words" must join to "say pasted
    // words", which shows that the paste inserts and does not replace.
    type("say ");
    field()->moveCursor(QTextCursor::End);
    press(field(), paste);
    ASSERT_TRUE(testutil::waitUntil([&] { return field()->toPlainText() == "say pasted words"; }));
    EXPECT_TRUE(chat.attached.isEmpty());

    // A held paste key pastes once; Shift or Alt with it is not ours.
    EXPECT_TRUE(composer->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, {}, true)));
    EXPECT_FALSE(composer->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_FALSE(composer->onKey(QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier)));
    testutil::pump(20ms);
    EXPECT_EQ(field()->toPlainText(), "say pasted words");
}

// A picture file that fails to open counts as no picture: the text is pasted and the chat gets
// neither an attachment nor a rejection.
TEST_F(ComposerTest, PastedPictureFileThatCannotBeReadFallsBackToText) {
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/nonexistent/gone.png")});
    files->setText("fallback");
    QGuiApplication::clipboard()->setMimeData(files);
    press(field(), {"paste", Qt::Key_V, Qt::ControlModifier});
    ASSERT_TRUE(testutil::waitUntil([&] { return field()->toPlainText() == "fallback"; }));
    EXPECT_TRUE(chat.attached.isEmpty());
    EXPECT_TRUE(chat.rejected.isEmpty());
}

TEST_F(ComposerTest, ControlsFollowTheChat) {
    QToolButton *send = button("send");
    QToolButton *stop = button("stop");
    QToolButton *attach = button("composer-attach");
    // Asserted together because all three pointers are dereferenced below.
    ASSERT_TRUE(send && stop && attach);

    type("");
    EXPECT_TRUE(send->isVisible());
    EXPECT_FALSE(send->isEnabled()) << "nothing to send";
    type("   \n ");
    EXPECT_FALSE(send->isEnabled()) << "only white space";
    type("hi");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(stop->isVisible());

    // Streaming exchanges the send button for the stop button and blocks attaching; setting the
    // flag through chat.set is what makes the composer look at it again.
    chat.set([](FakeChat &c) { c.isStreaming = true; });
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(send->isVisible());
    EXPECT_FALSE(attach->isEnabled());
    stop->click();
    EXPECT_EQ(chat.stops, 1);
    EXPECT_EQ(stop->toolTip(), AppStrings::current().stop() + " (Esc)");

    // A background task: send stays, disabled.
    chat.set([](FakeChat &c) { c.isStreaming = false, c.isBusy = true; });
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(send->isVisible());
    EXPECT_FALSE(send->isEnabled());

    // "hi" is still in the field, so with the chat idle both buttons are enabled again. A click on
    // a disabled button does nothing, so the counts below also confirm that.
    chat.set([](FakeChat &c) { c.isBusy = false; });
    attach->click();
    EXPECT_EQ(attachClicks, 1);
    send->click();
    EXPECT_EQ(sends, 1);
}

// Both attachments have the same name and bytes, so a chip that found its entry by either could
// remove the wrong one. The entries are told apart by their pointers.
TEST_F(ComposerTest, ChipsFollowTheAttachmentsAndRemoveTheirOwnEntry) {
    // A pasted picture and a dropped file of the same name in the same second.
    testutil::run(chat.attach("pasted-image-090503.png", pngBytes()));
    testutil::run(chat.attach("pasted-image-090503.png", pngBytes()));
    ASSERT_EQ(composer->chips().size(), 2);
    // Holding the second entry keeps it alive after its removal, so its address cannot be reused
    // and the comparison below stays meaningful.
    const std::shared_ptr<const PendingAttachment> second = chat.list.at(1);
    composer->chips().at(1)->removeButton()->click();
    ASSERT_EQ(chat.list.size(), 1);
    EXPECT_NE(chat.list.at(0), second) << "the second chip removed the second attachment";
    ASSERT_EQ(composer->chips().size(), 1);

    chat.set([](FakeChat &c) { c.list.clear(); });
    EXPECT_TRUE(composer->chips().isEmpty());
    EXPECT_FALSE(composer->findChild<QWidget *>("composer-attachments")->isVisible());
}

// Two handlers want Escape. While a recording runs the composer's must take it; once idle, the key
// has to get through to the other one.
TEST_F(ComposerTest, EscapeCancelsARunningRecordingBeforeTheWindowsOtherHandlersAct) {
    voicetest::RecorderFactoryScope recorders;
    int shellEscapes = 0;
    // Registered first, like the home shell: it leaves Escape alone while a recording runs.
    toolkit::KeyRouter::of(&window)->add(&window, [&](const QKeyEvent &event) {
        // Returning false hands the key on to the next handler, which here is how the composer
        // gets its turn.
        if (event.key() != Qt::Key_Escape || VoiceInputController::active()) return false;
        ++shellEscapes;
        return true;
    });
    toolkit::fireAndForget(composer->voice()->start());
    ASSERT_TRUE(testutil::waitUntil([&] { return recorders.last() && recorders.last()->log.contains("start"); }));
    ASSERT_EQ(composer->voice()->state(), VoiceState::recording);
    // The recording view stands in for the model picker while the recording runs.
    EXPECT_TRUE(composer->findChild<QWidget *>("voice-recording")->isVisible());
    EXPECT_FALSE(composer->findChild<QWidget *>("model-picker")->isVisible());

    press(field(), {"Escape", Qt::Key_Escape, Qt::NoModifier});
    EXPECT_EQ(composer->voice()->state(), VoiceState::idle);
    EXPECT_EQ(shellEscapes, 0);
    // The state is idle as soon as the key was handled, but the recorder is let go asynchronously,
    // so this has to be waited for.
    ASSERT_TRUE(testutil::waitUntil([&] { return recorders.last()->dropped(); }));

    press(field(), {"Escape", Qt::Key_Escape, Qt::NoModifier});
    EXPECT_EQ(shellEscapes, 1) << "no recording: the handler is gone";
}

TEST_F(ComposerTest, ATranscriptLandsAtTheCaretWithTheFocus) {
    voicetest::RecorderFactoryScope recorders;
    type("Hello world");
    QTextCursor cursor = field()->textCursor();
    // Position 5 lies between "Hello" and the space. The transcript "big" goes in as " big", with
    // a space added before it and none after it because one already follows. That gives "Hello big
    // world" with the caret at 5 + 4 = 9.
    cursor.setPosition(5);
    field()->setTextCursor(cursor);
    chat.onTranscribe = [](QByteArray, QString) -> QCoro::Task<Transcription> { co_return Transcription{"big"}; };
    record(recorders, 4);
    // Asks for the focus elsewhere, so that the last check shows the transcript bringing it back
    // to the field.
    button("send")->setFocus();
    toolkit::fireAndForget(composer->voice()->stop());
    ASSERT_TRUE(testutil::waitUntil([&] { return composer->voice()->state() == VoiceState::idle; }));
    EXPECT_EQ(field()->toPlainText(), "Hello big world");
    EXPECT_EQ(field()->textCursor().position(), 9);
    EXPECT_TRUE(field()->hasFocus());
}

TEST_F(ComposerTest, VoiceFailuresShowTheirTextAndBillingRefusalsGoToTheChat) {
    voicetest::RecorderFactoryScope recorders;
    const AppStrings texts = AppStrings::current();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        // Null means that the row fails before any transcription: the recording is then only
        // started, not run and stopped.
        std::exception_ptr transcribeFailure;
        QString shown; // empty: no message bar
    };
    // Builds the exception of a failed HTTP request. An empty code leaves e.code unset, as when
    // the service answers with a bare status.
    const auto api = [](int status, const char *code) {
        NembrixApiException e;
        e.failure = NembrixApiFailure::http;
        e.status = status;
        if (*code) e.code = QString::fromLatin1(code);
        return std::make_exception_ptr(e);
    };
    // The first two rows replace the next recorder, the others let it work and fail in the
    // transcription. The billing row must stay last, since it also counts the failures of all
    // rows.
    const QList<Case> cases{
        {"microphone refused", [&] { recorders.next = std::make_shared<voicetest::FakeRecorder>(), recorders.next->permission = false; }, {}, texts.micPermissionDenied()},
        {"recorder fails", [&] { recorders.next = std::make_shared<voicetest::FakeRecorder>(), recorders.next->startFailure = std::make_exception_ptr(std::runtime_error("no device")); }, {}, texts.voiceUnavailable()},
        {"transcription unavailable", [] {}, api(400, "transcription_unavailable"), texts.voiceUnavailable()},
        {"503 without a code", [] {}, api(503, ""), texts.voiceUnavailable()},
        {"billing", [&] { chat.billing = true; }, api(402, "insufficient_balance"), QString()},
    };
    auto *snacks = toolkit::SnackBarHost::of(field());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A bar left from the previous row would otherwise be read as this row's message.
        snacks->clear();
        testutil::pump(5ms);
        // Reset before arrange runs, because the billing row switches it on there.
        chat.billing = false;
        c.arrange();
        const std::exception_ptr failure = c.transcribeFailure;
        // A lambda coroutine reads its captures from the lambda object, not from its own frame;
        // chat.onTranscribe holds that object until the next row replaces it.
        chat.onTranscribe = [failure](QByteArray, QString) -> QCoro::Task<Transcription> {
            if (failure) std::rethrow_exception(failure);
            co_return Transcription{};
        };
        if (c.transcribeFailure) {
            record(recorders, 4);
            toolkit::fireAndForget(composer->voice()->stop());
        } else {
            toolkit::fireAndForget(composer->voice()->start());
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return composer->voice()->state() == VoiceState::idle; }));
        // Gives a message bar time to appear or, in the billing row, shows that none does.
        testutil::pump(10ms);
        QWidget *current = snacks->currentBar();
        const QLabel *bar = current ? current->findChild<QLabel *>("snack-bar-text") : nullptr;
        if (c.shown.isEmpty()) {
            // The streamed text is evaluated only when the check fails, that is when bar is not
            // null.
            EXPECT_FALSE(bar) << bar->text().toStdString();
            // billingAsked is not cleared between rows, so the five rows with one failure each add
            // up to 5. Adding a row changes this number.
            EXPECT_EQ(chat.billingAsked.size(), 5) << "every failure was offered to the chat first";
        } else {
            ASSERT_TRUE(bar);
            EXPECT_EQ(bar->text(), c.shown);
        }
        EXPECT_TRUE(field()->isEnabled()) << "the composer stays usable";
    }
}

// The desktop recorder asks the system whether the microphone may be used (macOS keeps a
// permission per application); a refusal reaches the user instead of a silent recording.
TEST_F(ComposerTest, AMicrophoneTheSystemRefusesIsShownAndNothingIsRecorded) {
    // A registry of its own gives the real RecordVoiceRecorder a plugin whose permission answer
    // comes from the coroutine below, without touching the process-wide one.
    platform::NativePluginRegistry registry;
    int asked = 0;
    registry.registerPlugin(QString::fromLatin1(platform::audioRecorderPluginKey),
                            platform::qtAudioRecorderPlugin([&asked]() -> QCoro::Task<bool> {
                                ++asked;
                                co_return false;
                            }));
    // The factory is global and the replacement refers to locals of this test, so the old one has
    // to be put back on every way out.
    const VoiceRecorderFactory saved = voiceRecorderFactory();
    std::shared_ptr<RecordVoiceRecorder> made;
    voiceRecorderFactory() = [&] {
        made = std::make_shared<RecordVoiceRecorder>(platform::AudioRecorderChannel(&registry));
        return made;
    };
    toolkit::fireAndForget(composer->voice()->start());
    // Idle is also the state before the start, so the count of permission requests is needed to
    // tell that the attempt is over. The result is kept rather than asserted, since a failed
    // ASSERT would return before the factory is restored.
    const bool settled = testutil::waitUntil([&] { return asked == 1 && composer->voice()->state() == VoiceState::idle; });
    testutil::pump(10ms);
    voiceRecorderFactory() = saved;
    ASSERT_TRUE(settled);
    QWidget *current = toolkit::SnackBarHost::of(field())->currentBar();
    const QLabel *bar = current ? current->findChild<QLabel *>("snack-bar-text") : nullptr;
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(), AppStrings::current().micPermissionDenied());
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->path()) << "no file was started";
}

TEST(ComposerModels, ThePickerFollowsTheCatalogAboveTheChatAndHandsTheChoiceToIt) {
    FakeServiceHub fake;
    fake.signIn();
    fake.service.models = Json{{"picker_enabled", true},
                               {"items", Json::array({Json{{"key", "fast"}, {"maker", "N"}, {"model", "Swift"}}})}};
    ModelsController models(fake.api());
    FakeChat chat;
    chat.modelKey = "fast";

    // Without a catalog above it the picker is off.
    QWidget bare;
    // The empty callbacks are enough here, as nothing is sent, attached or edited.
    auto *alone = new Composer(&chat, {}, {}, {}, &bare);
    bare.show();
    auto *off = alone->findChild<ModelPickerButton *>("model-picker");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->isEnabled());

    // Made before it stands below the catalog, as a chat screen builds it.
    QWidget window;
    toolkit::Scope<ModelsController>::provide(&window, &models);
    // Built without a parent, so no catalog can be found yet. Adding it to the window's layout
    // makes it a child of the window, and only then is the provided controller above it.
    auto *composer = new Composer(&chat, {}, {}, {});
    auto *column = new QVBoxLayout(&window);
    column->addWidget(composer);
    window.show();
    auto *picker = composer->findChild<ModelPickerButton *>("model-picker");
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isEnabled());
    // The chat's key "fast" is matched with the catalog entry whose model is "Swift". The text
    // changes only when the asynchronous load is done.
    ASSERT_TRUE(testutil::waitUntil([&] { return picker->text() == "Model: Swift"; })) << "the catalog was loaded";

    chat.set([](FakeChat &c) { c.isBusy = true; });
    EXPECT_FALSE(picker->isEnabled());
    // With "auto" selected, the choice of "fast" below is a real change.
    chat.set([](FakeChat &c) { c.isBusy = false, c.modelKey = "auto"; });
    EXPECT_EQ(picker->selected(), "auto");

    QTest::mouseClick(picker, Qt::LeftButton);
    QAbstractButton *row = nullptr;
    // The assignment inside the condition keeps the row that was found, for the click that
    // follows.
    ASSERT_TRUE(testutil::waitUntil([&] { return (row = window.findChild<QAbstractButton *>("model-fast")); }));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat.selectedModels.isEmpty(); }));
    EXPECT_EQ(chat.selectedModels, QStringList{"fast"});

    // The keyboard goes on to the message, not back to the chip.
    testutil::pump(20ms);
    // The keys go to whichever widget has the focus, not to the field by name, so "next" arriving
    // in the field proves where the focus went.
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClicks(QApplication::focusWidget(), "next");
    EXPECT_EQ(composer->field()->toPlainText(), "next");
}

// An Arabic composer waits at the right for what is typed: its empty line runs right to left,
// while a line typed in English still runs from the left.
TEST_F(ComposerTest, AnEmptyArabicLineHasItsCaretAtTheRight) {
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        // Set on the window, as the children inherit the layout direction from it.
        window.setLayoutDirection(direction);
        type(QString());
        testutil::pump(5ms);
        // The caret is measured against the viewport, with 20 pixels of tolerance for margins: in
        // a viewport 600 wide an empty right-to-left line needs it beyond 580, a left-to-right one
        // below 20.
        const QRect caret = field()->cursorRect();
        const int width = field()->viewport()->width();
        if (direction == Qt::RightToLeft)
            EXPECT_GT(caret.left(), width - 20) << "at " << caret.left() << " of " << width;
        else
            EXPECT_LT(caret.left(), 20);
        // After five Latin letters the caret must be in the left half in both rounds, so the
        // direction of a line with text comes from its text and not from the layout.
        QTest::keyClicks(field(), "hello");
        EXPECT_LT(field()->cursorRect().left(), width / 2) << "English runs from the left";
    }
    window.setLayoutDirection(Qt::LeftToRight);
}
