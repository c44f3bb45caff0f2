#pragma once
// Counted texts of the text tables with each "{name, plural, ...}" folded into "{name}", so that
// tables written with and without plural forms compare placeholder by placeholder. A plural
// whose braces do not close stays as written, and so shows up as stray braces.

#include <QRegularExpression>
#include <QString>

namespace testutil {

inline QString foldPlurals(QString text) {
    static const QRegularExpression head(QStringLiteral("\\{(\\w+),\\s*plural\\s*,"));
    qsizetype from = 0;
    for (auto match = head.match(text, from); match.hasMatch(); match = head.match(text, from)) {
        int depth = 0;
        qsizetype end = -1;
        for (qsizetype i = match.capturedStart(); i < text.size() && end < 0; ++i) {
            if (text[i] == u'{') ++depth;
            else if (text[i] == u'}' && --depth == 0) end = i;
        }
        if (end < 0) break;
        const QString folded = u'{' + match.captured(1) + u'}';
        text.replace(match.capturedStart(), end - match.capturedStart() + 1, folded);
        from = match.capturedStart() + folded.size();
    }
    return text;
}

} // namespace testutil
