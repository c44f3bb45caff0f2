#pragma once
// Keeps a label's text at the start of the reading direction of its widget. Qt
// aligns a wrapped label by the direction of its text, so a Latin word (a plan
// code, an amount, a note) in a right-to-left page would stand on the left.

#include <QString>
#include <Qt>

class QLabel;

namespace toolkit {

// The start or end edge of a right-to-left or left-to-right line as an absolute alignment, for
// text painted by hand: the painter of a mirrored widget would flip a plain left or right once more.
inline Qt::Alignment startEdge(bool rightToLeft) {
    return (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}
inline Qt::Alignment endEdge(bool rightToLeft) {
    return (rightToLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute;
}

// A drawText flag that lays `text` out in its own direction, whatever the widget's: a title cut to
// fit then ends with the ellipsis at its own end.
inline int ownDirection(const QString &text) {
    return text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
}

// Aligns `label` to the start of its layout direction (vertically as given),
// now and whenever that direction changes.
void keepAlignedToStart(QLabel *label, Qt::Alignment vertical = Qt::AlignTop);

} // namespace toolkit
