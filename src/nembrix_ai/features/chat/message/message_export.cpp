/*
 * Copies text to the clipboard and saves pictures as PNG. Saving runs as a coroutine: encode on a
 * worker, ask for a path, write, confirm. Encoding comes first, so a picture that cannot be
 * encoded never opens the dialog.
 */
#include "nembrix_ai/features/chat/message/message_export.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/save_dialog.h"
#include "toolkit/snack_bar.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroFuture>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QCoro::Task<std::optional<QString>> pickWithDialog(QString fileName) {
    return toolkit::askSavePath(std::move(fileName), QStringLiteral("PNG (*.png)"), QStringLiteral("png"));
}

void confirm(QWidget *context, const QString &text) { toolkit::sayNow(context, text, std::chrono::seconds(2)); }

} // namespace

std::function<QCoro::Task<std::optional<QString>>(QString fileName)> pickImageSavePath = pickWithDialog;

void copyToClipboard(QWidget *context, const QString &text) {
    QGuiApplication::clipboard()->setText(text);
    if (context) confirm(context, AppStrings::of(context).copied());
}

QString withPngExtension(const QString &path) {
    // "a.PNG" stays as it is, while "a.jpg" becomes "a.jpg.png".
    return path.toLower().endsWith(QLatin1String(".png")) ? path : path + QStringLiteral(".png");
}

QCoro::Task<std::optional<QString>> saveAnswerPicture(QWidget *context, QImage picture, bool scaled) {
    if (picture.isNull()) co_return std::nullopt;
    // The widget may be destroyed during either wait below; the file is then still written, but
    // nothing is confirmed.
    QPointer<QWidget> at(context);
    // Encoding a tall picture takes seconds: a worker does it while the window goes on.
    QFuture<QByteArray> encoding = QtConcurrent::run([image = std::move(picture)] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Empty bytes carry the failure back to the coroutine.
        if (!image.save(&buffer, "PNG")) bytes.clear();
        return bytes;
    });
    picture = QImage(); // released before the dialog waits (the worker's copy goes with it)
    const QByteArray png = co_await encoding;
    if (png.isEmpty()) co_return std::nullopt;
    const QString suggested = QStringLiteral("answer.png");
    std::optional<QString> chosen;
    try {
        chosen = co_await pickImageSavePath(suggested);
    } catch (...) {
        // A picker that throws ends the save just as a cancelled one does.
        co_return std::nullopt;
    }
    if (!chosen) co_return std::nullopt;
    const QString path = withPngExtension(*chosen);
    // Writes to a temporary file that replaces the target only on commit, so a failed write leaves
    // an existing file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) co_return std::nullopt;
    if (at) confirm(at, scaled ? AppStrings::of(at).imageSavedSmaller() : AppStrings::of(at).imageSaved());
    co_return path;
}
