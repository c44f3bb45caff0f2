#include "toolkit/file_dialog.h"

#include <QCoroFuture>
#include <QFileDialog>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace toolkit {

QCoro::Task<QStringList> chosenPaths(QFileDialog *dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The answer is taken in the signal itself, while the dialog is still there.
    auto promise = std::make_shared<QPromise<QStringList>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    const auto settle = [promise, settled](const QStringList &paths) {
        if (*settled) return;
        *settled = true;
        promise->addResult(paths);
        promise->finish();
    };
    QPointer<QFileDialog> guard(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [settle, guard](int result) {
        settle(result == QDialog::Accepted && guard ? guard->selectedFiles() : QStringList());
    });
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle({}); });
    dialog->open();
    QFuture<QStringList> future = promise->future();
    co_await future;
    co_return future.result();
}

} // namespace toolkit
