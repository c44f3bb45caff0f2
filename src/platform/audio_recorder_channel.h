#pragma once
// The platform's audio recorder, through the plugin that answers the channel
// "loomdesk/audio_recorder". One client object is one recorder of the plugin:
// every call carries its "id".
//   "hasPermission" {id}          -> whether the microphone may be used (the
//                                    platform may ask the user)
//   "start" {id, path, encoder, bitRate, sampleRate, numChannels, autoGain,
//            echoCancel, noiseSuppress}
//                                 -> null; records into a new file at path
//   "stop" {id}                   -> the path of the file written, or null
//   "cancel" {id}                 -> null; ends the recording, deletes its file
//   "isRecording" {id}            -> bool
//   "dispose" {id}                -> null; the plugin forgets the recorder

#include "platform/microphone_access.h"
#include "platform/native_plugins.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace platform {

struct RecordSettings {
    QString encoder = QStringLiteral("wav");
    int bitRate = 128000;
    int sampleRate = 16000;
    int numChannels = 1;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
};

class AudioRecorderChannel {
public:
    static inline const QString name = QStringLiteral("loomdesk/audio_recorder");

    // A new recorder, with an id of its own.
    explicit AudioRecorderChannel(NativePluginRegistry *registry = nullptr);

    qint64 id() const { return id_; }

    // False when nothing answers the channel.
    QCoro::Task<bool> hasPermission() const;
    // Refusals, and nothing answering, throw ChannelError.
    QCoro::Task<> start(QString path, RecordSettings settings) const;
    QCoro::Task<std::optional<QString>> stop() const;
    QCoro::Task<> cancel() const;
    QCoro::Task<bool> isRecording() const;
    QCoro::Task<> dispose() const;

private:
    MethodChannel channel_;
    qint64 id_;
};

// The plugin over WavRecorder on the system's default audio input, recording
// 16-bit PCM WAV files. "hasPermission" is the system's answer
// (systemMicrophoneAccess); the second form takes another.
inline constexpr char audioRecorderPluginKey[] = "audio_recorder";
void registerQtAudioRecorderPlugin(PluginRegistrar &registrar);
Registrar qtAudioRecorderPlugin(MicrophoneAccess access);

} // namespace platform
