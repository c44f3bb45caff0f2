#include "nembrix_ai/features/chat/message/thinking_split.h"

#include <QRegularExpression>

ThinkingSplit ThinkingSplit::of(const QString &text) {
    static const QRegularExpression opening(QStringLiteral("^\\s*<(think|thinking)>"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = opening.match(text);
    if (!m.hasMatch()) return {std::nullopt, text, false};
    const QString closing = QStringLiteral("</") + m.captured(1) + QLatin1Char('>');
    const QString rest = text.mid(m.capturedEnd());
    // Searched in the text itself: lower-casing first can change its length (İ becomes two
    // code units), which would move every position after it.
    const qsizetype at = rest.indexOf(closing, 0, Qt::CaseInsensitive);
    if (at < 0) return {rest.trimmed(), QString(), true};
    QString content = rest.mid(at + closing.size());
    qsizetype lead = 0;
    while (lead < content.size() && content.at(lead).isSpace()) ++lead;
    return {rest.left(at).trimmed(), content.mid(lead), false};
}
