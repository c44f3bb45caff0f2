#pragma once
// Keeps a label's text at the start of the reading direction of its widget. Qt
// aligns a wrapped label by the direction of its text, so a Latin word (a plan
// code, an amount, a note) in a right-to-left page would stand on the left.

#include <Qt>

class QLabel;

namespace toolkit {

// Aligns `label` to the start of its layout direction (vertically as given),
// now and whenever that direction changes.
void keepAlignedToStart(QLabel *label, Qt::Alignment vertical = Qt::AlignTop);

} // namespace toolkit
