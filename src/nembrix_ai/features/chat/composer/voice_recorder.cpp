/*
 * Records into a file in a per-user temporary folder and hands its bytes back. `path_` links the
 * steps: `start` sets it, `stop` may replace it with the path the platform reports, and `discard`
 * takes it out and deletes that file. `stop` leaves the file in place, so a `discard` must follow
 * it.
 */
#include "nembrix_ai/features/chat/composer/voice_recorder.h"

#include "nembrix_ai/app/private_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Returns a reference to the one stored factory: assigning to it changes which recorder later
// recordings get.
VoiceRecorderFactory &voiceRecorderFactory() {
    static VoiceRecorderFactory factory = [] { return std::make_shared<RecordVoiceRecorder>(); };
    return factory;
}

RecordVoiceRecorder::RecordVoiceRecorder(platform::AudioRecorderChannel recorder) : recorder_(std::move(recorder)) {}

platform::RecordSettings RecordVoiceRecorder::settings() {
    return platform::RecordSettings{};
}

QString RecordVoiceRecorder::folder() {
    QString name = QStringLiteral("nembrix-ai-voice");
#ifdef Q_OS_UNIX
    name += QStringLiteral("-%1").arg(::geteuid());
#endif
    return QDir::tempPath() + QLatin1Char('/') + name;
}

QCoro::Task<bool> RecordVoiceRecorder::hasPermission() {
    const platform::AudioRecorderChannel recorder = recorder_;
    co_return co_await recorder.hasPermission();
}

QCoro::Task<> RecordVoiceRecorder::start() {
    const QString dir = folder();
    ensurePrivateFolder(dir);
    const QString name = QStringLiteral("voice-%1-%2.wav")
                             .arg(QDateTime::currentMSecsSinceEpoch() * 1000)
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // Stored before the platform is asked to record, so `discard` can delete a partial file even
    // when starting fails.
    path_ = dir + QLatin1Char('/') + name;
    const QString path = *path_;
    const platform::RecordSettings recordSettings = settings();
    const platform::AudioRecorderChannel recorder = recorder_;
    co_await recorder.start(path, recordSettings);
}

QCoro::Task<std::optional<QByteArray>> RecordVoiceRecorder::stop() {
    const platform::AudioRecorderChannel recorder = recorder_;
    const std::optional<QString> reported = co_await recorder.stop();
    const std::optional<QString> path = reported ? reported : path_;
    if (!path) co_return std::nullopt;
    // Remembers the file that was really written, so `discard` deletes that one.
    path_ = path;
    QFile file(*path);
    // A missing file counts as no recording, while one that exists but cannot be opened throws.
    if (!file.exists()) co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read the recording: %1").arg(file.errorString()).toStdString());
    co_return file.readAll();
}

QCoro::Task<> RecordVoiceRecorder::discard() {
    const platform::AudioRecorderChannel recorder = recorder_;
    // A platform failure is swallowed here so that the file is still deleted below.
    try {
        if (co_await recorder.isRecording()) co_await recorder.cancel();
    } catch (...) {
    }
    // Taking the path out makes a second call harmless: it finds no file to delete.
    const std::optional<QString> path = std::exchange(path_, std::nullopt);
    if (path && QFile::exists(*path)) QFile::remove(*path);
}

QCoro::Task<> RecordVoiceRecorder::dispose() {
    const platform::AudioRecorderChannel recorder = recorder_;
    co_await recorder.dispose();
}
