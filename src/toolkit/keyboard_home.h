#pragma once
// Where the keyboard goes after an action. When the control that holds it is hidden, disabled or
// deleted (a row redrawn, a button swapped for a spinner, a step's buttons replaced), Qt hands it
// along its focus chain to whatever comes next: a bar's Back, the sidebar's first button, a link.
// A region names its keyboard home instead. Once the event loop has settled the change, and
// unless somebody placed the keyboard meanwhile, it goes to the region's control of the same key
// (objectName) when there is one again, else to the home. A control of that key that the region
// shows later (its row rebuilt once a request ends) takes it back from the home.
//
//     toolkit::setKeyboardHome(rows, [rows] { return rows; }); // wait on the list itself
//
// An action that ends on a control with nothing more to do (a choice from a sheet, a file dialog
// that closed, a form whose check failed) says where the keyboard goes next with keyboardTo.

#include <functional>

class QKeyEvent;
class QWidget;

namespace toolkit {

// `home` gives the control for the keyboard when the lost one is not there (null: leave it where Qt
// put it); it may be the region itself, which then holds the keyboard until the control is back.
// Held as long as `region` lives.
void setKeyboardHome(QWidget *region, std::function<QWidget *()> home);

// The keyboard to `target` (its focus proxy), when it is shown and enabled.
void keyboardTo(QWidget *target);

// Enter on a focused button inside `root` presses it, as in a dialog: true when it did. For
// in-window overlays, whose buttons Qt's own Enter handling leaves alone outside a QDialog.
bool pressFocusedButton(QWidget *root, const QKeyEvent &event);
// The same for every Enter that reaches `root` from inside it (held as long as `root` lives).
void pressButtonsOnEnter(QWidget *root);

} // namespace toolkit
