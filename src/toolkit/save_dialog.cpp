/*
 * Asks for a target path in a save dialog, awaited as a coroutine, and writes bytes through a
 * temporary file that replaces the target only on commit.
 */
#include "toolkit/save_dialog.h"

#include "toolkit/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QSaveFile>

#include <stdexcept>

namespace toolkit {

// The strings are taken by value so that the coroutine holds its own copies while suspended.
QCoro::Task<std::optional<QString>> askSavePath(QString fileName, QString nameFilter, QString defaultSuffix) {
    auto *dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!nameFilter.isEmpty()) dialog->setNameFilter(nameFilter);
    if (!defaultSuffix.isEmpty()) dialog->setDefaultSuffix(defaultSuffix);
    dialog->selectFile(fileName);
    const QStringList chosen = co_await chosenPaths(dialog);
    if (chosen.isEmpty() || chosen.constFirst().isEmpty()) co_return std::nullopt;
    co_return chosen.constFirst();
}

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    // A short write counts as failure; without a commit the existing target stays untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace toolkit
