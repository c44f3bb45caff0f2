#include "support/file_dialog_user.h"

#include "support/async_test_util.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace testutil {

namespace {

QPushButton *buttonOf(QFileDialog *dialog, QDialogButtonBox::ButtonRole role) {
    auto *box = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
    if (!box) return nullptr;
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == role) return qobject_cast<QPushButton *>(button);
    return nullptr;
}

} // namespace

QFileDialog *activeFileDialog(std::chrono::milliseconds limit) {
    QFileDialog *dialog = nullptr;
    waitUntil([&] {
        dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible();
    }, limit);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

QPushButton *acceptButton(QFileDialog *dialog) { return buttonOf(dialog, QDialogButtonBox::AcceptRole); }
QPushButton *cancelButton(QFileDialog *dialog) { return buttonOf(dialog, QDialogButtonBox::RejectRole); }

bool answerFileDialog(QFileDialog *dialog, const QString &folder, const QString &name) {
    auto *field = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    auto *model = dialog ? dialog->findChild<QFileSystemModel *>() : nullptr;
    QPushButton *accept = acceptButton(dialog);
    if (!field || !model || !accept) return false;
    // What is typed counts once the folder is read, as it is by the time a person types.
    const QString wanted = QDir(folder).canonicalPath();
    bool read = false;
    const QMetaObject::Connection reading =
        QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, [&read, wanted](const QString &path) {
            if (QDir(path).canonicalPath() == wanted) read = true;
        });
    dialog->setDirectory(folder);
    waitUntil([&] { return read; }, std::chrono::seconds(2));
    QObject::disconnect(reading);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, name);
    if (!accept->isEnabled()) return false;
    QTest::mouseClick(accept, Qt::LeftButton);
    return true;
}

} // namespace testutil
