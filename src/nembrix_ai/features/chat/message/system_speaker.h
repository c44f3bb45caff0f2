#pragma once
// The system's text-to-speech voice (Qt TextToSpeech; the flite engine on Linux), with its
// own defaults: no language, voice, rate or volume is set.

#include "nembrix_ai/features/chat/message/speaker.h"

#include <QPointer>
#include <QPromise>
#include <QString>

#include <memory>

class QTextToSpeech;

class SystemSpeaker : public Speaker {
public:
    // `engine`: a text-to-speech engine by name; empty, the platform's default.
    explicit SystemSpeaker(QString engine = {});
    ~SystemSpeaker() override;

    // Fails when the engine cannot be made or cannot speak.
    QCoro::Task<> speak(QString text) override;
    QCoro::Task<> stop() override;

    // Made on the first speak or stop and kept; null before.
    QTextToSpeech *engine() const { return engine_; }

private:
    // The engine, made on first use; throws when it is unusable.
    QTextToSpeech *ready();
    void settle(const QString &failure = {});

    QString engineName_;
    QTextToSpeech *engine_ = nullptr;
    // The speech under way: settled when the engine is ready again, fails, or is stopped.
    std::shared_ptr<QPromise<void>> current_;
    bool heard_ = false; // the current speech has reached the speaking state
};
