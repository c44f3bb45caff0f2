#include "toolkit/save_dialog.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

#include <stdexcept>

namespace toolkit {

QCoro::Task<std::optional<QString>> askSavePath(QString fileName, QString nameFilter, QString defaultSuffix) {
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!nameFilter.isEmpty()) dialog->setNameFilter(nameFilter);
    if (!defaultSuffix.isEmpty()) dialog->setDefaultSuffix(defaultSuffix);
    dialog->selectFile(fileName);
    std::optional<QString> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString &path) { chosen = path; });
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (!chosen || chosen->isEmpty()) co_return std::nullopt;
    co_return chosen;
}

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace toolkit
