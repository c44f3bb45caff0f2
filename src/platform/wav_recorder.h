#pragma once
// Records an audio input as 16-bit PCM into a WAV file of its own. The file is
// created for this recording only: never over an existing file or a link, and
// readable by this user alone. The header is written first with zero sizes
// and completed when the recording stops.

#include <QAudioDevice>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QAudioSource;
class QFile;

namespace platform {

class WavRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int bitsPerSample = 16;

    // Records from `device`; a null device means there is no microphone.
    explicit WavRecorder(QAudioDevice device, QObject *parent = nullptr);
    ~WavRecorder() override;

    // Starts recording into a new file at `path`. Throws std::runtime_error when
    // there is no microphone, it cannot record this format, or the file cannot
    // be created; no file is left behind then.
    void start(const QString &path, int sampleRate, int channels);
    // Ends the recording and completes the header: the file's path, or none
    // when nothing was recording.
    std::optional<QString> stop();
    // Ends the recording and deletes its file.
    void cancel();
    bool isRecording() const;

    // The 44-byte header of a PCM WAV file holding `dataBytes` of samples.
    static QByteArray header(quint32 dataBytes, quint32 sampleRate, quint16 channels,
                             quint16 bitsPerSample = WavRecorder::bitsPerSample);
    // Opens a new file at `path` for writing, created exclusively with mode
    // 0600: an existing file or link there is refused. Throws std::runtime_error.
    static std::unique_ptr<QFile> createPrivateFile(const QString &path);

private:
    void finish();

    QAudioDevice device_;
    std::unique_ptr<QFile> file_;
    QAudioSource *source_ = nullptr;
    quint32 sampleRate_ = 0;
    quint16 channels_ = 0;
};

} // namespace platform
