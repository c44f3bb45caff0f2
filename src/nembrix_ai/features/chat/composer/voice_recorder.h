#pragma once
// The recorder a voice recording speaks to, and the real one over the
// platform's audio recorder. Tests put a fake in voiceRecorderFactory().

#include "platform/audio_recorder_channel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// The microphone may not be used.
class VoicePermissionDenied : public std::runtime_error {
public:
    VoicePermissionDenied() : std::runtime_error("microphone permission denied") {}
};

class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    // Whether the microphone may be used; the platform may ask the user first.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Begins recording to a new file.
    virtual QCoro::Task<> start() = 0;
    // Ends the recording: its bytes, or none.
    virtual QCoro::Task<std::optional<QByteArray>> stop() = 0;
    // Drops the recording and deletes its file.
    virtual QCoro::Task<> discard() = 0;
    // Releases the recorder.
    virtual QCoro::Task<> dispose() = 0;
};

// Makes the recorder of each recording. Callers keep the recorder alive while
// one of its operations runs.
using VoiceRecorderFactory = std::function<std::shared_ptr<VoiceRecorder>()>;
// The replaceable factory; by default a RecordVoiceRecorder over a new platform recorder.
VoiceRecorderFactory &voiceRecorderFactory();

class RecordVoiceRecorder : public VoiceRecorder {
public:
    explicit RecordVoiceRecorder(platform::AudioRecorderChannel recorder = platform::AudioRecorderChannel());

    // 16 kHz mono WAV, no automatic gain, echo cancellation or noise suppression.
    static platform::RecordSettings settings();
    // "nembrix-ai-voice" in the temporary folder, with the user's id on systems
    // whose temporary folder is shared.
    static QString folder();

    QCoro::Task<bool> hasPermission() override;
    // Makes the folder private to this user (refusing a link or another user's
    // folder) and records into a new file there whose name cannot be guessed.
    QCoro::Task<> start() override;
    QCoro::Task<std::optional<QByteArray>> stop() override;
    QCoro::Task<> discard() override;
    QCoro::Task<> dispose() override;

    const std::optional<QString> &path() const { return path_; }

private:
    platform::AudioRecorderChannel recorder_;
    std::optional<QString> path_;
};
