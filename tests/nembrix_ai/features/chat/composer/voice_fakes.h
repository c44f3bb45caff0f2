#pragma once
// A recorder the test scripts and watches, the factory that hands it out, and
// a gate that holds an answer until the test opens it.

#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/features/chat/composer/voice_recorder.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace voicetest {

// Holds whoever waits on it until open() (or for good when never opened).
class Gate {
public:
    Gate() { promise_->start(); }
    QFuture<void> future() const { return promise_->future(); }
    void open() {
        if (opened_) return;
        opened_ = true;
        promise_->finish();
    }
    bool isOpen() const { return opened_; }

private:
    std::shared_ptr<QPromise<void>> promise_ = std::make_shared<QPromise<void>>();
    bool opened_ = false;
};

struct FakeRecorder : VoiceRecorder {
    bool permission = true;
    std::shared_ptr<Gate> permissionGate; // hold the permission question
    std::shared_ptr<Gate> startGate;      // hold the start
    std::exception_ptr startFailure;
    std::optional<QByteArray> audio = QByteArray("RIFF-audio");
    QStringList log; // permission, start, stop, discard, dispose in the order asked

    QCoro::Task<bool> hasPermission() override {
        log << QStringLiteral("permission");
        if (permissionGate) co_await permissionGate->future();
        co_return permission;
    }
    QCoro::Task<> start() override {
        log << QStringLiteral("start");
        if (startGate) co_await startGate->future();
        if (startFailure) std::rethrow_exception(startFailure);
    }
    QCoro::Task<std::optional<QByteArray>> stop() override {
        log << QStringLiteral("stop");
        co_return audio;
    }
    QCoro::Task<> discard() override {
        log << QStringLiteral("discard");
        co_return;
    }
    QCoro::Task<> dispose() override {
        log << QStringLiteral("dispose");
        co_return;
    }
    bool dropped() const { return log.contains(QStringLiteral("discard")) && log.contains(QStringLiteral("dispose")); }
};

// Hands out `next` (a fresh FakeRecorder when empty) while it lives; the
// default factory is back afterwards.
class RecorderFactoryScope {
public:
    RecorderFactoryScope() : saved_(voiceRecorderFactory()) {
        voiceRecorderFactory() = [this] {
            made.append(next ? next : std::make_shared<FakeRecorder>());
            next.reset();
            return made.back();
        };
    }
    ~RecorderFactoryScope() { voiceRecorderFactory() = saved_; }
    std::shared_ptr<FakeRecorder> last() const { return made.isEmpty() ? nullptr : made.back(); }

    std::shared_ptr<FakeRecorder> next;
    QList<std::shared_ptr<FakeRecorder>> made;

private:
    VoiceRecorderFactory saved_;
};

} // namespace voicetest
