#include "platform/wav_recorder.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QtEndian>

#include <stdexcept>

namespace platform {

namespace {

void putU32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU16(QByteArray &out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}

} // namespace

WavRecorder::WavRecorder(QAudioDevice device, QObject *parent) : QObject(parent), device_(std::move(device)) {}

WavRecorder::~WavRecorder() {
    cancel();
}

QByteArray WavRecorder::header(quint32 dataBytes, quint32 sampleRate, quint16 channels, quint16 bits) {
    const quint16 blockAlign = quint16(channels * (bits / 8));
    QByteArray out;
    out.reserve(44);
    out.append("RIFF", 4);
    putU32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    putU32(out, 16); // the size of a PCM format block
    putU16(out, 1);  // PCM
    putU16(out, channels);
    putU32(out, sampleRate);
    putU32(out, sampleRate * blockAlign); // bytes per second
    putU16(out, blockAlign);
    putU16(out, bits);
    out.append("data", 4);
    putU32(out, dataBytes);
    return out;
}

std::unique_ptr<QFile> WavRecorder::createPrivateFile(const QString &path) {
    auto file = std::make_unique<QFile>(path);
    // NewOnly creates exclusively (O_EXCL), which also refuses a link at the path.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(QStringLiteral("cannot create the recording: %1").arg(file->errorString()));
    return file;
}

void WavRecorder::start(const QString &path, int sampleRate, int channels) {
    if (isRecording()) fail(QStringLiteral("already recording"));
    if (device_.isNull()) fail(QStringLiteral("no microphone"));
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device_.isFormatSupported(format)) fail(QStringLiteral("the microphone cannot record 16-bit PCM at this rate"));

    file_ = createPrivateFile(path);
    sampleRate_ = quint32(sampleRate);
    channels_ = quint16(channels);
    if (file_->write(header(0, sampleRate_, channels_)) != 44) {
        const QString error = file_->errorString();
        cancel();
        fail(QStringLiteral("cannot write the recording: %1").arg(error));
    }
    source_ = new QAudioSource(device_, format, this);
    source_->start(file_.get());
    if (source_->error() != QAudio::NoError) {
        cancel();
        fail(QStringLiteral("the microphone did not start"));
    }
}

void WavRecorder::finish() {
    if (source_) {
        source_->stop();
        source_->deleteLater();
        source_ = nullptr;
    }
}

std::optional<QString> WavRecorder::stop() {
    if (!file_) return std::nullopt;
    finish();
    const qint64 size = file_->size();
    const quint32 data = quint32(std::max<qint64>(0, size - 44));
    file_->seek(0);
    file_->write(header(data, sampleRate_, channels_));
    file_->close();
    const QString path = file_->fileName();
    file_.reset();
    return path;
}

void WavRecorder::cancel() {
    finish();
    if (!file_) return;
    file_->close();
    file_->remove();
    file_.reset();
}

bool WavRecorder::isRecording() const {
    return file_ != nullptr;
}

} // namespace platform
