/*
 * Keeps at most one message marked as being read and drives a Speaker to match. A toggle claims a
 * new generation, stops what is being read, marks its own message and waits for the speech to end;
 * stop clears the mark first and only then silences the speaker. The speaker's tasks are awaited
 * through safely, so a failed speech ends like a finished one. The controller can be destroyed
 * during an await, so members are touched afterwards only behind a QPointer check.
 */
#include "nembrix_ai/features/chat/message/read_aloud_controller.h"

#include "nembrix_ai/features/chat/message/speakable_text.h"
#include "platform/media_module.h"
#include "toolkit/async.h"
#include "toolkit/scope.h"

#include <QPointer>
#include <QtDebug>

#include <stdexcept>

namespace {

// The system's voice, from the media library loaded by the first speak or stop.
class SystemVoice : public Speaker {
public:
    // Being a coroutine, this keeps a throw from voice() inside the returned task, so it surfaces
    // where the task is awaited.
    QCoro::Task<> speak(QString text) override { co_await voice().speak(std::move(text)); }
    QCoro::Task<> stop() override {
        if (voice_) co_await voice_->stop(); // nothing spoke yet: nothing to stop, nothing to load
    }

private:
    Speaker &voice() {
        if (!voice_) {
            QString error;
            platform::MediaModule *media = platform::MediaModule::load(&error);
            // voice_ stays null after a failed load, so the next speak tries to load again.
            if (!media) throw std::runtime_error(("no voice: " + error).toStdString());
            voice_ = media->makeSpeaker({});
        }
        return *voice_;
    }
    std::unique_ptr<Speaker> voice_;
};

} // namespace

ReadAloudController::ReadAloudController(std::unique_ptr<Speaker> speaker, QObject *parent)
    : QObject(parent), speaker_(speaker ? std::move(speaker) : std::make_unique<SystemVoice>()) {}

ReadAloudController::~ReadAloudController() = default;

ReadAloudController *ReadAloudController::shared() {
    static ReadAloudController *instance = new ReadAloudController();
    return instance;
}

ReadAloudController *ReadAloudController::of(const QWidget *widget) {
    if (ReadAloudController *own = toolkit::Scope<ReadAloudController>::of(widget)) return own;
    return shared();
}

QCoro::Task<> ReadAloudController::toggle(QString messageId, QString text) {
    if (speakingId_ == messageId) {
        co_await stop();
        co_return;
    }
    const QString spoken = speakableText(text);
    if (spoken.isEmpty()) co_return;
    const int mine = ++generation_;
    QPointer<ReadAloudController> self(this);
    if (speakingId_) {
        QCoro::Task<> stopping = speaker_->stop();
        co_await safely(std::move(stopping));
        if (!self) co_return;
    }
    speakingId_ = messageId;
    emit changed();
    QCoro::Task<> speaking = speaker_->speak(spoken);
    co_await safely(std::move(speaking));
    if (!self) co_return;
    // With A read as generation 1, toggling B makes it 2; when A's speech then ends, 1 no longer
    // matches and B's mark survives.
    if (generation_ == mine && speakingId_ == messageId) {
        speakingId_.reset();
        emit changed();
    }
}

QCoro::Task<> ReadAloudController::stop() {
    if (!speakingId_) co_return;
    // Outdates the toggle that still waits for its speech, so it leaves the state alone when it
    // resumes.
    ++generation_;
    speakingId_.reset();
    emit changed();
    QCoro::Task<> stopping = speaker_->stop();
    co_await safely(std::move(stopping));
}

QCoro::Task<> ReadAloudController::stopFor(QStringList messageIds) {
    if (speakingId_ && messageIds.contains(*speakingId_)) co_await stop();
}

QCoro::Task<> ReadAloudController::safely(QCoro::Task<> action) {
    QPointer<ReadAloudController> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    // The same failure again (a voice that is missing stays missing) is not repeated.
    const QString line = QStringLiteral("read aloud: ") + toolkit::exceptionText(failure);
    // Only the last line is compared: failures X, X leave one line, but X, Y, X leave three.
    if (line == lastLogged_) co_return;
    lastLogged_ = line;
    qWarning().noquote() << line;
}
