/*
 * Turns the state changes of a QTextToSpeech engine into awaitable speeches. speak stores a
 * promise in current_ and waits on its future; the engine's signals, a newer speak, stop or the
 * destructor end that wait through settle. At most one promise is pending at a time.
 */
#include "nembrix_ai/features/chat/message/system_speaker.h"

#include <QCoroFuture>
#include <QTextToSpeech>

#include <stdexcept>

SystemSpeaker::SystemSpeaker(QString engine) : engineName_(std::move(engine)) {}

SystemSpeaker::~SystemSpeaker() {
    // Releases a speak that still waits before its engine goes away.
    settle();
    delete engine_;
}

QTextToSpeech *SystemSpeaker::ready() {
    if (!engine_) {
        engine_ = engineName_.isEmpty() ? new QTextToSpeech() : new QTextToSpeech(engineName_);
        // A speech ends when the engine is ready again after speaking, or fails.
        QObject::connect(engine_, &QTextToSpeech::stateChanged, engine_, [this](QTextToSpeech::State state) {
            // Ready counts as the end only after Speaking was seen, so a Ready that arrives before
            // the speech starts does not finish it.
            if (state == QTextToSpeech::Speaking) heard_ = true;
            else if (state == QTextToSpeech::Error) settle(engine_->errorString());
            else if (state == QTextToSpeech::Ready && heard_) settle();
        });
    }
    if (engine_->state() == QTextToSpeech::Error) {
        const QString reason = engine_->errorString();
        throw std::runtime_error((reason.isEmpty() ? QStringLiteral("no text-to-speech engine") : reason).toStdString());
    }
    return engine_;
}

void SystemSpeaker::settle(const QString &failure) {
    // Taken out of current_ before it is finished, so each promise is settled once and a repeated
    // call does nothing.
    const std::shared_ptr<QPromise<void>> promise = std::exchange(current_, nullptr);
    heard_ = false;
    if (!promise) return;
    if (!failure.isEmpty()) promise->setException(std::make_exception_ptr(std::runtime_error(failure.toStdString())));
    promise->finish();
}

QCoro::Task<> SystemSpeaker::speak(QString text) {
    QTextToSpeech *engine = ready();
    settle(); // a speech still waiting has been replaced
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    // Stored before say(), so a state change raised during that call already finds its promise.
    current_ = promise;
    engine->say(text);
    co_await done;
    done.waitForFinished(); // rethrows the engine's failure
}

QCoro::Task<> SystemSpeaker::stop() {
    QTextToSpeech *engine = ready();
    engine->stop(QTextToSpeech::BoundaryHint::Immediate);
    settle();
    co_return;
}
