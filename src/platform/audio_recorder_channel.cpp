#include "platform/audio_recorder_channel.h"

#include "platform/media_module.h"

#include <QVariantMap>

#include <atomic>
#include <exception>
#include <memory>

namespace platform {

namespace {

std::atomic<qint64> nextRecorderId{1};

// Every call names the recorder. Arguments are built here, outside the awaited call.
QCoro::Task<ChannelReply> call(MethodChannel channel, QString method, qint64 id, QVariantMap extra) {
    extra.insert(QStringLiteral("id"), id);
    const QVariant arguments = extra;
    co_return co_await channel.invokeMethod(method, arguments);
}

} // namespace

AudioRecorderChannel::AudioRecorderChannel(NativePluginRegistry *registry)
    : channel_(name, registry), id_(nextRecorderId++) {}

QCoro::Task<bool> AudioRecorderChannel::hasPermission() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("hasPermission");
    const qint64 id = id_;
    const QVariantMap none;
    const ChannelReply reply = co_await call(channel, method, id, none);
    if (!reply.isHandled()) co_return false;
    if (!reply.isSuccess()) throw ChannelError(reply);
    co_return reply.value.toBool();
}

QCoro::Task<> AudioRecorderChannel::start(QString path, RecordSettings settings) const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("start");
    const qint64 id = id_;
    const QVariantMap arguments{{QStringLiteral("path"), path},
                                {QStringLiteral("encoder"), settings.encoder},
                                {QStringLiteral("bitRate"), settings.bitRate},
                                {QStringLiteral("sampleRate"), settings.sampleRate},
                                {QStringLiteral("numChannels"), settings.numChannels},
                                {QStringLiteral("autoGain"), settings.autoGain},
                                {QStringLiteral("echoCancel"), settings.echoCancel},
                                {QStringLiteral("noiseSuppress"), settings.noiseSuppress}};
    const ChannelReply reply = co_await call(channel, method, id, arguments);
    if (!reply.isSuccess()) throw ChannelError(reply);
}

QCoro::Task<std::optional<QString>> AudioRecorderChannel::stop() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("stop");
    const qint64 id = id_;
    const QVariantMap none;
    const ChannelReply reply = co_await call(channel, method, id, none);
    if (!reply.isSuccess()) throw ChannelError(reply);
    const QString path = reply.value.toString();
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

QCoro::Task<> AudioRecorderChannel::cancel() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("cancel");
    const qint64 id = id_;
    const QVariantMap none;
    const ChannelReply reply = co_await call(channel, method, id, none);
    if (!reply.isSuccess()) throw ChannelError(reply);
}

QCoro::Task<bool> AudioRecorderChannel::isRecording() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("isRecording");
    const qint64 id = id_;
    const QVariantMap none;
    const ChannelReply reply = co_await call(channel, method, id, none);
    if (!reply.isHandled()) co_return false;
    if (!reply.isSuccess()) throw ChannelError(reply);
    co_return reply.value.toBool();
}

QCoro::Task<> AudioRecorderChannel::dispose() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("dispose");
    const qint64 id = id_;
    const QVariantMap none;
    const ChannelReply reply = co_await call(channel, method, id, none);
    if (reply.isHandled() && !reply.isSuccess()) throw ChannelError(reply);
}

namespace {

// Asking for the microphone needs no media library; everything else is the recorders', which live
// in the media library, loaded by the first such call.
QCoro::Task<ChannelReply> answer(MicrophoneAccess access, QString method, QVariant arguments) {
    if (method == QLatin1String("hasPermission")) {
        const bool allowed = access ? co_await access() : true;
        co_return ChannelReply::success(allowed);
    }
    QString error;
    MediaModule *media = MediaModule::load(&error);
    if (!media) co_return ChannelReply::failure(QStringLiteral("record"), error);
    co_return media->recorderCall(method, arguments.toMap());
}

} // namespace

Registrar qtAudioRecorderPlugin(MicrophoneAccess access) {
    return [access](PluginRegistrar &registrar) {
        registrar.setMethodHandler(AudioRecorderChannel::name,
                                   [access](const QString &method, const QVariant &arguments) {
                                       return answer(access, method, arguments);
                                   });
    };
}

void registerQtAudioRecorderPlugin(PluginRegistrar &registrar) {
    qtAudioRecorderPlugin(systemMicrophoneAccess)(registrar);
}

} // namespace platform
