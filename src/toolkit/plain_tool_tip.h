#pragma once
// Tool tips that show text from the service or the user as it is. Qt guesses
// whether a tool tip is rich text and would render "<b>x</b>" in bold (or
// swallow an unknown tag); these helpers escape such text so its characters,
// line breaks and spaces show unchanged. Use them for every tool tip that can
// hold outside text (titles, names, addresses).

#include <QString>

class QWidget;

namespace toolkit {

// The tool tip string that shows `text` literally: `text` itself when Qt would
// show it as plain text anyway, else the text escaped inside a rich-text span.
QString plainToolTip(const QString &text);

// Sets `widget`'s tool tip to show `text` literally. Where the tip has to be
// escaped, the accessible description carries the text itself (unless the
// widget has one of its own), so screen readers never read markup.
void setPlainToolTip(QWidget *widget, const QString &text);

} // namespace toolkit
