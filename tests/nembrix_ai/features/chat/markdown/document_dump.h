/*
 * Walks a text document block by block and writes each block's format, then its fragments with
 * theirs, through small helpers that mostly name only what differs from the default. An answer
 * document is unwrapped to its text document and takes the same path. Nothing is stored or
 * changed, so a document can be dumped before and after a step and the strings compared. A
 * property that no helper writes cannot make two dumps differ, so a new one has to be added here
 * before tests can notice it.
 */
#pragma once
// A readable dump of an answer document: one line per block with its role and layout
// properties, then its runs of text with their formats. Two documents that dump alike
// look alike; tests compare dumps and search them.

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/answer_layout.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace dump {

// The parts come in a fixed order, joined by spaces, so equal formats give equal strings; a bold
// run at 14 pixels with no family gives "14px w700". A run with nothing set gives an empty string.
inline QString charFormat(const QTextCharFormat &f) {
    QStringList parts;
    if (f.isImageFormat()) parts << QStringLiteral("IMAGE");
    if (f.objectType() == answer::CitationObject) parts << QStringLiteral("chip");
    if (f.objectType() == answer::MathObject) parts << QStringLiteral("math");
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty()) parts << families.first();
    if (f.hasProperty(QTextFormat::FontPixelSize)) parts << QStringLiteral("%1px").arg(f.intProperty(QTextFormat::FontPixelSize));
    // Weights below 600 are left out, so 400 and 500 read the same.
    if (f.fontWeight() >= 600) parts << QStringLiteral("w%1").arg(f.fontWeight());
    if (f.fontItalic()) parts << QStringLiteral("italic");
    if (f.fontStyleStrategy() & QFont::PreferNoShaping) parts << QStringLiteral("unshaped");
    if (f.fontStrikeOut()) parts << QStringLiteral("strike");
    if (f.fontUnderline()) parts << QStringLiteral("underline");
    // An unset brush still has a colour, so the style decides whether there is one to write. The
    // background is written with its alpha, the foreground without.
    if (f.foreground().style() != Qt::NoBrush) parts << QStringLiteral("fg") + f.foreground().color().name();
    if (f.background().style() != Qt::NoBrush) parts << QStringLiteral("bg") + f.background().color().name(QColor::HexArgb);
    if (f.hasProperty(answer::TargetKind))
        parts << QStringLiteral("target%1=%2").arg(f.intProperty(answer::TargetKind)).arg(f.property(answer::TargetValue).toString());
    return parts.join(u' ');
}

// The role is written even when it is unset, and then reads 0. Zero margins are left out.
inline QString blockFormat(const QTextBlockFormat &f) {
    QStringList parts;
    parts << QStringLiteral("role%1").arg(f.intProperty(answer::Role));
    if (f.headingLevel()) parts << QStringLiteral("h%1").arg(f.headingLevel());
    if (f.topMargin() != 0) parts << QStringLiteral("top%1").arg(f.topMargin());
    if (f.leftMargin() != 0) parts << QStringLiteral("left%1").arg(f.leftMargin());
    if (f.rightMargin() != 0) parts << QStringLiteral("right%1").arg(f.rightMargin());
    // An unset alignment reads as left, so the property is tested to keep that apart from a left
    // set on purpose.
    if (f.hasProperty(QTextFormat::BlockAlignment)) parts << QStringLiteral("align%1").arg(int(f.alignment()));
    if (f.layoutDirection() == Qt::RightToLeft) parts << QStringLiteral("rtl");
    if (f.nonBreakableLines()) parts << QStringLiteral("nowrap");
    // A marker "1." at offset 20 gives marker'1.'@20, with an r after it when it runs right to
    // left.
    if (f.hasProperty(answer::Marker))
        parts << QStringLiteral("marker'%1'@%2%3")
                     .arg(f.stringProperty(answer::Marker))
                     .arg(f.doubleProperty(answer::MarkerOffset))
                     .arg(f.boolProperty(answer::MarkerRtl) ? QStringLiteral("r") : QString());
    // The ids keep their order, so nested quotes 1 and 2 give quote[1,2].
    if (f.hasProperty(answer::QuoteIds)) {
        QStringList ids;
        for (const QVariant &v : f.property(answer::QuoteIds).toList()) ids << v.toString();
        parts << QStringLiteral("quote[%1]").arg(ids.join(u','));
    }
    if (f.lineHeightType() != QTextBlockFormat::SingleHeight)
        parts << QStringLiteral("lh%1:%2").arg(f.lineHeightType()).arg(f.lineHeight());
    return parts.join(u' ');
}

// Line separators and the single characters that hold the place of inline objects are hard to see
// in a failure message, so they get visible signs.
inline QString text(const QString &s) {
    QString t = s;
    t.replace(QChar::LineSeparator, QStringLiteral("⏎"));
    t.replace(QChar::ObjectReplacementCharacter, QStringLiteral("◆"));
    return t;
}

// Every block; blocks in table cells carry "cell r,c".
inline QString document(const QTextDocument &doc) {
    QString out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        QString where;
        // Null outside tables, so ordinary blocks carry no cell position.
        if (QTextTable *t = c.currentTable()) {
            const QTextTableCell cell = t->cellAt(b.position());
            where = QStringLiteral("cell %1,%2 ").arg(cell.row()).arg(cell.column());
            // The table's own line is written once, ahead of its first cell. The last test is for
            // a first cell of several blocks, which would otherwise repeat it.
            if (cell.row() == 0 && cell.column() == 0 && b == cell.firstCursorPosition().block()) {
                const QTextTableFormat tf = t->format();
                out += QStringLiteral("TABLE %1x%2 top%3 left%4 head%5\n")
                           .arg(t->rows())
                           .arg(t->columns())
                           .arg(tf.topMargin())
                           .arg(tf.leftMargin())
                           .arg(tf.headerRowCount());
            }
        }
        // Written for empty blocks too, so a stray blank paragraph shows up as a difference.
        out += where + QStringLiteral("[") + blockFormat(b.blockFormat()) + QStringLiteral("]\n");
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out += QStringLiteral("  '") + text(it.fragment().text()) + QStringLiteral("' ") +
                   charFormat(it.fragment().charFormat()) + u'\n';
    }
    return out;
}

inline QString document(const AnswerDocument &doc) {
    return document(*doc.textDocument());
}

} // namespace dump
