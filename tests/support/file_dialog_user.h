#pragma once
// The user's side of a file dialog the program opened: found as the active modal window and
// answered through its own field and buttons.

#include <QString>

#include <chrono>

class QFileDialog;
class QPushButton;

namespace testutil {

// The file dialog once it is the active modal window; null when none came within `limit`.
QFileDialog *activeFileDialog(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The dialog's button that accepts ("Open", "Save") and the one that cancels.
QPushButton *acceptButton(QFileDialog *dialog);
QPushButton *cancelButton(QFileDialog *dialog);

// Goes to `folder`, types `name` into the file name field in place of what it held and presses
// the accept button; false when the dialog has no such field or button.
bool answerFileDialog(QFileDialog *dialog, const QString &folder, const QString &name);

} // namespace testutil
