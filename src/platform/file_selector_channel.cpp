/*
 * Holds both ends of the file dialog channel. The client methods send a call through the channel,
 * await the reply and throw ChannelError for anything but success. The handler installed by
 * registerQtFileSelectorPlugin receives that call, opens a Qt dialog through runDialog and replies
 * with the chosen paths. A cancelled dialog is a success too, with an empty list for files and a
 * null value for a folder.
 */
#include "platform/file_selector_channel.h"

#include "toolkit/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QVariantMap>

namespace platform {

QCoro::Task<QStringList> FileSelectorChannel::openFiles(QStringList extensions, bool multiple) const {
    // The copy lives in the coroutine's frame, so nothing after the co_await depends on this
    // object still existing while the dialog is open.
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("openFiles");
    const QVariant arguments =
        QVariantMap{{QStringLiteral("extensions"), extensions}, {QStringLiteral("multiple"), multiple}};
    const ChannelReply reply = co_await channel.invokeMethod(method, arguments);
    if (!reply.isSuccess()) throw ChannelError(reply);
    co_return reply.value.toStringList();
}

QCoro::Task<std::optional<QString>> FileSelectorChannel::openDirectory() const {
    const MethodChannel channel = channel_;
    const QString method = QStringLiteral("openDirectory");
    const ChannelReply reply = co_await channel.invokeMethod(method);
    if (!reply.isSuccess()) throw ChannelError(reply);
    const QString path = reply.value.toString();
    // A cancelled dialog replies with a null value, which toString() turns into an empty text, so
    // both cases end up as no folder.
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

namespace {

// The chosen paths once the dialog closes; [] when it was cancelled or went away unanswered.
QCoro::Task<QStringList> runDialog(QStringList extensions, bool multiple, bool folder) {
    auto *dialog = new QFileDialog(QApplication::activeWindow());
    if (folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!extensions.isEmpty()) {
        QStringList patterns;
        // All extensions go into one filter: "png" and "jpg" become "*.png *.jpg". With no
        // extensions no filter is set.
        for (const QString &extension : extensions) patterns << QStringLiteral("*.") + extension;
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    co_return co_await toolkit::chosenPaths(dialog);
}

} // namespace

void registerQtFileSelectorPlugin(PluginRegistrar &registrar) {
    registrar.setMethodHandler(
        FileSelectorChannel::name, [](const QString &method, const QVariant &arguments) -> QCoro::Task<ChannelReply> {
            if (method == QLatin1String("openDirectory")) {
                const QStringList none;
                const QStringList chosen = co_await runDialog(none, false, true);
                // constFirst() needs a non-empty list, so a cancelled dialog is answered with a
                // null QVariant instead.
                co_return ChannelReply::success(chosen.isEmpty() ? QVariant() : QVariant(chosen.constFirst()));
            }
            if (method != QLatin1String("openFiles")) co_return ChannelReply::notImplemented();
            const QVariantMap map = arguments.toMap();
            const QStringList extensions = map.value(QStringLiteral("extensions")).toStringList();
            // A call that leaves out "multiple" gets true, the same default as
            // FileSelectorChannel::openFiles.
            const bool multiple = map.value(QStringLiteral("multiple"), true).toBool();
            const QStringList paths = co_await runDialog(extensions, multiple, false);
            co_return ChannelReply::success(paths);
        });
}

} // namespace platform
