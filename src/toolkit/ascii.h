#pragma once
// Character classes of machine-readable text, where only ASCII counts (QChar::isDigit takes every script's digits).

#include <QChar>

namespace toolkit {

inline bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

} // namespace toolkit
