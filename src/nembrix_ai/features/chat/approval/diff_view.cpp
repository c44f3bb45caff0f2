/*
 * Writes a list of diff lines into a text document, one block per line, with colours taken from
 * the theme. Both the constructor and setLines() store the list and call render(), which rebuilds
 * the whole document from lines_ and then has the height fitted. The stored lines stay uncut and
 * unescaped; shortening and escaping apply only to the text on display.
 */
#include "nembrix_ai/features/chat/approval/diff_view.h"

#include "nembrix_ai/features/chat/approval/pretty_arguments.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QTextCursor>
#include <QTextDocument>

DiffView::DiffView(QList<DiffLine> lines, QWidget *parent) : MonoTextView(parent), lines_(std::move(lines)) {
    setObjectName(QStringLiteral("local-diff"));
    // The base class constructor cannot reach this override, so the first rendering has to start
    // here.
    render();
}

void DiffView::setLines(QList<DiffLine> lines) {
    lines_ = std::move(lines);
    render();
}

void DiffView::render() {
    const toolkit::ColorScheme &colors = toolkit::Theme::of(this).colorScheme;
    document()->clear();
    QTextCursor cursor(document());
    const QFont font = monoFont();
    document()->setDefaultFont(font);
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const DiffLine &line = lines_[i];
        QColor color = colors.onSurface;
        // Stays an invalid colour for context, hunk and cut lines, which get no tint.
        QColor background;
        switch (line.kind) {
        case DiffKind::added:
            color = colors.primary;
            background = toolkit::withAlphaF(colors.primary, 0.10);
            break;
        case DiffKind::removed:
            color = colors.error;
            background = toolkit::withAlphaF(colors.error, 0.10);
            break;
        case DiffKind::context:
            break;
        case DiffKind::hunk:
        case DiffKind::cut:
            color = colors.onSurfaceVariant;
            break;
        }
        // An emptied document still has one block, so the first line is marked as such.
        startBlock(cursor, i == 0, background);
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(color);
        QString text = line.rendered();
        if (text.size() > maxLineLength) {
            // Keeps 1000 QChars, or 999 when the 1000th is the first half of a surrogate pair.
            text.truncate(text.at(maxLineLength - 1).isHighSurrogate() ? maxLineLength - 1 : maxLineLength);
            text += QChar(0x2026);
        }
        // Escaping comes after the cut so that an escape is never split. A shown line can
        // therefore be longer than maxLineLength.
        cursor.insertText(withVisibleControls(text, LineBreaks::keep), format);
    }
    fit();
}
