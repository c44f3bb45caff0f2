// The media library: recording and speech over Qt Multimedia and Qt TextToSpeech (see
// media_module.h). Built apart from the application library and loaded on first use.
#include "nembrix_ai/features/chat/message/system_speaker.h"
#include "platform/media_module.h"
#include "platform/wav_recorder.h"

#include <QHash>
#include <QMediaDevices>
#include <QPointer>

namespace platform {

namespace {

// The recorder plugin's recorders by id; a recorder is made by its first call.
class QtMediaModule : public MediaModule {
public:
    ChannelReply recorderCall(const QString &method, const QVariantMap &arguments) override {
        const qint64 id = arguments.value(QStringLiteral("id")).toLongLong();
        if (method == QLatin1String("hasPermission")) return ChannelReply::success(true);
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

    std::unique_ptr<Speaker> makeSpeaker(const QString &engine) override {
        return std::make_unique<SystemSpeaker>(engine);
    }

private:
    QHash<qint64, QPointer<WavRecorder>> recorders_;
};

} // namespace

} // namespace platform

extern "C" Q_DECL_EXPORT platform::MediaModule *loomMediaModule() {
    static platform::QtMediaModule module;
    return &module;
}
