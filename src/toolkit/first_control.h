#pragma once
// Where a page or an overlay opens with the keyboard: its first control that takes it by Tab,
// else its first scrolling area. A scroll area takes the keyboard too, but a form inside one
// should open with the keyboard in its first field, not on the area around it.

#include <functional>

class QWidget;

namespace toolkit {

// Null when `root` holds no such control. `skip` leaves out controls the caller does not want
// (a bar's Back button).
QWidget *firstControlIn(QWidget *root, const std::function<bool(const QWidget *)> &skip = {});

} // namespace toolkit
