#include "nembrix_ai/features/chat/message/message_export.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/snack_bar.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

namespace {

QCoro::Task<std::optional<QString>> pickWithDialog(QString fileName) {
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(fileName);
    std::optional<QString> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString &path) { chosen = path; });
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (!chosen || chosen->isEmpty()) co_return std::nullopt;
    co_return chosen;
}

void confirm(QWidget *context, const QString &text) {
    toolkit::SnackBarHost *host = toolkit::SnackBarHost::of(context);
    if (!host) return;
    host->hideCurrent();
    host->show({text, {}, {}, std::chrono::seconds(2)});
}

} // namespace

std::function<QCoro::Task<std::optional<QString>>(QString fileName)> pickImageSavePath = pickWithDialog;

void copyToClipboard(QWidget *context, const QString &text) {
    QGuiApplication::clipboard()->setText(text);
    if (context) confirm(context, AppStrings::of(context).copied());
}

QString withPngExtension(const QString &path) {
    return path.toLower().endsWith(QLatin1String(".png")) ? path : path + QStringLiteral(".png");
}

QCoro::Task<std::optional<QString>> saveAnswerPicture(QWidget *context, QImage picture) {
    if (picture.isNull()) co_return std::nullopt;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) co_return std::nullopt;
    }
    picture = QImage(); // released before the dialog waits
    if (png.isEmpty()) co_return std::nullopt;
    QPointer<QWidget> at(context);
    const QString suggested = QStringLiteral("answer.png");
    std::optional<QString> chosen;
    try {
        chosen = co_await pickImageSavePath(suggested);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!chosen) co_return std::nullopt;
    const QString path = withPngExtension(*chosen);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) co_return std::nullopt;
    if (at) confirm(at, AppStrings::of(at).imageSaved());
    co_return path;
}
