#pragma once
// The one way the program waits on a file dialog.

#include <QCoroTask>
#include <QStringList>

class QFileDialog;

namespace toolkit {

// Opens `dialog` window-modal, deleted once it closes, and yields the chosen paths then; [] when
// it was cancelled or went away unanswered. A wait on the dialog's own signals would never be
// woken: the dialog is gone before such a wait could resume.
QCoro::Task<QStringList> chosenPaths(QFileDialog *dialog);

} // namespace toolkit
