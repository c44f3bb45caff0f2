#include "platform/clipboard_channel.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace platform {

QCoro::Task<std::optional<QByteArray>> ClipboardChannel::image() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("image");
    const ChannelReply reply = co_await channel.invokeMethod(method);
    if (!reply.isHandled()) co_return std::nullopt;
    if (!reply.isSuccess()) throw ChannelError(reply);
    if (reply.value.isNull() || !reply.value.isValid()) co_return std::nullopt;
    co_return reply.value.toByteArray();
}

QCoro::Task<QStringList> ClipboardChannel::files() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("files");
    const ChannelReply reply = co_await channel.invokeMethod(method);
    if (!reply.isHandled()) co_return QStringList();
    if (!reply.isSuccess()) throw ChannelError(reply);
    co_return reply.value.toStringList();
}

namespace {

// Encoded pictures taken as they are, in this order; anything else Qt decodes is sent as PNG.
const char *const kEncodedImages[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};

QVariant clipboardImage() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data) return {};
    for (const char *type : kEncodedImages) {
        const QByteArray bytes = data->data(QString::fromLatin1(type));
        if (!bytes.isEmpty()) return bytes;
    }
    if (!data->hasImage()) return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return png;
}

QStringList clipboardFiles() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

} // namespace

void registerQtClipboardPlugin(PluginRegistrar &registrar) {
    registrar.setMethodHandler(ClipboardChannel::name,
                               [](const QString &method, const QVariant &) -> QCoro::Task<ChannelReply> {
                                   if (method == QLatin1String("image")) co_return ChannelReply::success(clipboardImage());
                                   if (method == QLatin1String("files")) co_return ChannelReply::success(clipboardFiles());
                                   co_return ChannelReply::notImplemented();
                               });
}

} // namespace platform
