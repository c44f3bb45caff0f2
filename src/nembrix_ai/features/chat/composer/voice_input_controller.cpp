/*
 * Runs a recording through coroutines that may be overtaken by a cancel, a dispose or the
 * controller's deletion at any `co_await`. Ownership of `recorder_` settles who goes on: whoever
 * ends a recording takes the pointer out, and `start` compares it with its own copy after each
 * wait. Work that outlasts the controller uses local copies and a QPointer. Signals and callbacks
 * are withheld once `disposed_` is set, while recorders are still dropped.
 */
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"

#include "nembrix_auth/state/nembrix_email_code_step.h"
#include "toolkit/async.h"

#include <QKeyEvent>
#include <QPointer>
#include <QStringView>

#include <algorithm>
#include <utility>

// Created on first use and never deleted, so a controller destroyed late in shutdown can still
// clear the flag.
VoiceActivity *VoiceActivity::instance() {
    static VoiceActivity *activity = new VoiceActivity;
    return activity;
}

void VoiceActivity::set(bool value) {
    if (value_ == value) return;
    value_ = value;
    emit changed(value);
}

VoiceInputController::VoiceInputController(Transcribe transcribe, std::function<void(QString)> onTranscript,
                                           std::function<void(std::exception_ptr)> onError, TickerFactory ticker,
                                           QObject *parent)
    : QObject(parent), transcribe_(std::move(transcribe)), onTranscript_(std::move(onTranscript)),
      onError_(std::move(onError)), makeTicker_(std::move(ticker)) {
    if (!makeTicker_) makeTicker_ = [] { return std::make_unique<NembrixTimerTicker>(tickPeriod); };
}

VoiceInputController::~VoiceInputController() {
    dispose();
}

bool VoiceInputController::active() {
    return VoiceActivity::instance()->value();
}

// The shared flag is updated before `changed` goes out, so a listener that asks `active()` gets
// the answer for the new state. After dispose the state still moves, only silently.
void VoiceInputController::set(VoiceState state) {
    state_ = state;
    VoiceActivity::instance()->set(state == VoiceState::recording);
    if (!disposed_) emit changed();
}

void VoiceInputController::setElapsed(std::chrono::milliseconds elapsed) {
    elapsed_ = elapsed;
    if (!disposed_) emit elapsedChanged(elapsed);
}

// The ticker is only stopped here: this may run inside its own tick. It is
// replaced by the next recording's, or goes with the controller.
void VoiceInputController::stopClock() {
    if (clock_) clock_->stop();
}

// Counts in steps of 100 ms, so the 600th tick reaches 60000 and stops the recording. The state
// test discards a tick that arrives after the recording has ended.
void VoiceInputController::tick() {
    if (state_ != VoiceState::recording) return;
    setElapsed(elapsed_ + tickPeriod);
    if (elapsed_ >= longest) toolkit::fireAndForget(stop());
}

// Static and given its own shared pointer, so it can finish after the controller is gone. The two
// steps have separate handlers: a failed discard must not keep the recorder from being released.
QCoro::Task<> VoiceInputController::drop(std::shared_ptr<VoiceRecorder> recorder) {
    try {
        co_await recorder->discard();
    } catch (...) {
    }
    try {
        co_await recorder->dispose();
    } catch (...) {
    }
}

QCoro::Task<> VoiceInputController::start() {
    if (state_ != VoiceState::idle || disposed_) co_return;
    QPointer<VoiceInputController> self(this);
    const std::shared_ptr<VoiceRecorder> recorder = voiceRecorderFactory()();
    recorder_ = recorder;
    // The state changes before the first wait, so a second `start` is refused and a cancel already
    // works while the permission question is open.
    setElapsed(std::chrono::milliseconds(0));
    set(VoiceState::recording);

    // Still this controller's recording? A cancel or dispose meanwhile took it.
    const auto current = [&] { return self && self->recorder_ == recorder; };
    // The failure is carried out of the handler because C++ does not allow `co_await` inside a
    // catch block.
    std::exception_ptr failure;
    try {
        if (!co_await recorder->hasPermission()) throw VoicePermissionDenied();
        if (!current()) co_return;
        co_await recorder->start();
        if (!current()) {
            // Cancelled while the recorder started: it may be recording now, after it was dropped.
            co_await drop(recorder);
            co_return;
        }
        // The clock starts only once the recorder runs, so time spent on the permission question
        // is not counted; a `stop` before this point sees 0 ms and cancels.
        clock_ = makeTicker_();
        clock_->start([this] { tick(); });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a cancel, `recorder_` may already belong to a newer recording, whose state and clock
    // must be left alone.
    if (current()) {
        recorder_.reset();
        stopClock();
        set(VoiceState::idle);
    }
    co_await drop(recorder);
    if (self && !self->disposed_) self->onError_(failure);
}

QCoro::Task<> VoiceInputController::stop() {
    if (state_ != VoiceState::recording || !recorder_) co_return;
    // Three ticks, 300 ms, cancel; four ticks, 400 ms, go on to the upload.
    if (elapsed_ < shortest) {
        co_await cancel();
        co_return;
    }
    QPointer<VoiceInputController> self(this);
    stopClock();
    // From here this coroutine alone must drop the recorder: `cancel` refuses while uploading, and
    // `dispose` finds no pointer to take.
    const std::shared_ptr<VoiceRecorder> recorder = std::exchange(recorder_, nullptr);
    set(VoiceState::uploading);
    // A copy held by the coroutine keeps the callable alive through the upload even if the
    // controller is deleted.
    const Transcribe transcribe = transcribe_;

    std::exception_ptr failure;
    try {
        const std::optional<QByteArray> bytes = co_await recorder->stop();
        // No bytes is not a failure: the state goes back to idle with neither a transcript nor an
        // error.
        if (bytes && !bytes->isEmpty()) {
            const QByteArray audio = *bytes;
            const QString name = QStringLiteral("voice.wav");
            const Transcription transcription = co_await transcribe(audio, name);
            if (self && !self->disposed_ && !transcription.text.isEmpty()) self->onTranscript_(transcription.text);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The recorder is dropped and the state reset even when reporting the failure fails.
    std::exception_ptr reportFailure;
    if (failure && self && !self->disposed_) {
        try {
            self->onError_(failure);
        } catch (...) {
            reportFailure = std::current_exception();
        }
    }
    co_await drop(recorder);
    if (self) {
        self->setElapsed(std::chrono::milliseconds(0));
        self->set(VoiceState::idle);
    }
    // Thrown last, so whoever awaits the task learns of it only after the recorder is dropped and
    // the state is idle again.
    if (reportFailure) std::rethrow_exception(reportFailure);
}

QCoro::Task<> VoiceInputController::cancel() {
    if (state_ != VoiceState::recording) co_return;
    // Emptying `recorder_` also tells a `start` that is still waiting that its recording was
    // taken.
    const std::shared_ptr<VoiceRecorder> recorder = std::exchange(recorder_, nullptr);
    stopClock();
    setElapsed(std::chrono::milliseconds(0));
    set(VoiceState::idle);
    if (recorder) co_await drop(recorder);
}

// May run twice, once from the owner and once from the destructor. The recorder is dropped without
// waiting, and the shared flag is cleared directly because no state change follows.
void VoiceInputController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    stopClock();
    if (recorder_) toolkit::fireAndForget(drop(std::exchange(recorder_, nullptr)));
    if (state_ == VoiceState::recording) VoiceActivity::instance()->set(false);
}

// For "Hello world" with the caret at 5, " there " gives "Hello there world" with the caret at 11:
// a space is added before, none after, since one already follows.
TextValue insertTranscript(const TextValue &value, const QString &transcript) {
    const QString words = transcript.trimmed();
    if (words.isEmpty()) return value;
    const int length = int(value.text.size());
    int start = value.selectionStart;
    int end = value.selectionEnd;
    // Without a selection the transcript goes to the end. A reversed selection is put in order,
    // and positions past the end are pulled back to it.
    if (start < 0 || end < 0) start = end = length;
    if (start > end) std::swap(start, end);
    start = std::min(start, length);
    end = std::min(end, length);
    const QString before = value.text.left(start);
    const QString after = value.text.mid(end);

    const QString lead = !before.isEmpty() && !before.back().isSpace() ? QStringLiteral(" ") : QString();
    QString trail;
    if (!after.isEmpty()) {
        const QChar first = after.front();
        // A character outside the basic plane takes two UTF-16 units; they are joined first, as
        // half a pair would not count as a letter.
        const char32_t code = first.isHighSurrogate() && after.size() > 1 && after.at(1).isLowSurrogate()
                                  ? QChar::surrogateToUcs4(first, after.at(1))
                                  : char32_t(first.unicode());
        if (QChar::isLetterOrNumber(code)) trail = QStringLiteral(" ");
    }
    TextValue result;
    result.text = before + lead + words + trail + after;
    result.selectionStart = result.selectionEnd = int(before.size() + lead.size() + words.size());
    return result;
}

QString formatRecordingTime(std::chrono::milliseconds duration) {
    // 65400 ms is cut to 65 s and shown as "1:05"; a negative duration shows "0:00".
    const qint64 seconds = std::clamp<qint64>(std::chrono::duration_cast<std::chrono::seconds>(duration).count(), 0, 5999);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool voiceEscape(const QKeyEvent &event, VoiceInputController *controller) {
    if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_Escape) return false;
    if (!controller || controller->state() != VoiceState::recording) return false;
    toolkit::fireAndForget(controller->cancel());
    return true;
}
