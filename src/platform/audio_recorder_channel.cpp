#include "platform/audio_recorder_channel.h"

#include "platform/wav_recorder.h"

#include <QHash>
#include <QMediaDevices>
#include <QPointer>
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

// The plugin's recorders by id; a recorder is made by its first call.
class RecorderPlugin {
public:
    ChannelReply handle(const QString &method, const QVariantMap &arguments) {
        const qint64 id = arguments.value(QStringLiteral("id")).toLongLong();
        if (method == QLatin1String("dispose")) {
            delete recorders_.take(id).data();
            return ChannelReply::success();
        }
        if (method == QLatin1String("isRecording")) {
            WavRecorder *recorder = recorders_.value(id);
            return ChannelReply::success(recorder && recorder->isRecording());
        }
        if (method == QLatin1String("cancel")) {
            if (WavRecorder *recorder = recorders_.value(id)) recorder->cancel();
            return ChannelReply::success();
        }
        if (method == QLatin1String("stop")) {
            WavRecorder *recorder = recorders_.value(id);
            const std::optional<QString> path = recorder ? recorder->stop() : std::nullopt;
            return ChannelReply::success(path ? QVariant(*path) : QVariant());
        }
        if (method == QLatin1String("start")) {
            if (arguments.value(QStringLiteral("encoder")).toString() != QLatin1String("wav"))
                return ChannelReply::failure(QStringLiteral("unsupported"), QStringLiteral("only WAV is recorded"));
            QPointer<WavRecorder> &recorder = recorders_[id];
            if (!recorder) recorder = new WavRecorder(QMediaDevices::defaultAudioInput());
            try {
                recorder->start(arguments.value(QStringLiteral("path")).toString(),
                                arguments.value(QStringLiteral("sampleRate"), 16000).toInt(),
                                arguments.value(QStringLiteral("numChannels"), 1).toInt());
            } catch (const std::exception &e) {
                return ChannelReply::failure(QStringLiteral("record"), QString::fromUtf8(e.what()));
            }
            return ChannelReply::success();
        }
        return ChannelReply::notImplemented();
    }

private:
    QHash<qint64, QPointer<WavRecorder>> recorders_;
};

QCoro::Task<ChannelReply> answer(std::shared_ptr<RecorderPlugin> plugin, MicrophoneAccess access, QString method,
                                 QVariant arguments) {
    if (method == QLatin1String("hasPermission")) {
        const bool allowed = access ? co_await access() : true;
        co_return ChannelReply::success(allowed);
    }
    co_return plugin->handle(method, arguments.toMap());
}

} // namespace

Registrar qtAudioRecorderPlugin(MicrophoneAccess access) {
    return [access](PluginRegistrar &registrar) {
        auto plugin = std::make_shared<RecorderPlugin>();
        registrar.setMethodHandler(AudioRecorderChannel::name,
                                   [plugin, access](const QString &method, const QVariant &arguments) {
                                       return answer(plugin, access, method, arguments);
                                   });
    };
}

void registerQtAudioRecorderPlugin(PluginRegistrar &registrar) {
    qtAudioRecorderPlugin(systemMicrophoneAccess)(registrar);
}

} // namespace platform
