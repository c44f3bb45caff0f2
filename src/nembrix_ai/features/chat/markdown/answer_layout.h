#pragma once
// What an answer's QTextDocument carries besides its text: the roles of its blocks,
// the hit targets of its characters, and the records of its code blocks and quotes.
// Shared by the renderer, the document and the text objects; not for other folders.

#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTextFormat>

namespace answer {

enum Property {
    // Block formats.
    Role = QTextFormat::UserProperty + 1, // BlockRole
    CodeIndex,                            // the code block's ordinal
    Marker,                               // a list item's marker ("•", "3.")
    MarkerOrdered,                        // bool
    MarkerOffset,                         // where the item's text starts, from its start edge
    MarkerRtl,                            // bool: the start edge is the right one
    QuoteIds,                             // QVariantList of quote ordinals, outermost first
    TableChunk,                           // table formats: bool, the rows go on from the table before
    TableColumnsAsk,                      // QVariantList: per column, the least and most width its cells ask
    // Character formats.
    TargetKind,  // int, AnswerTarget::Kind
    TargetValue, // QString href, or qint64 source number
    SourceText,  // QString: an object as written (for copying)
    MathIndex,   // int: the formula's ordinal
    ChipFont,    // QFont of a citation chip's number
    ChipText,    // QColor
    ChipFill,    // QColor
    AddedBreak,  // bool: a zero-width space of ours in a long run without breaks (not copied)
};

enum class BlockRole { text = 0, codeHeader, codeLine, codeFooter, rule, mathDisplay, spacer };

enum ObjectType { CitationObject = QTextFormat::UserObject + 1, MathObject };

inline BlockRole roleOf(const QTextBlockFormat &f) {
    return BlockRole(f.intProperty(Role));
}

struct CodeRecord {
    QString language;
    QStringList lines;
    double left = 0, right = 0; // the frame's margins in the document
    bool rtl = false;           // the container's direction: the language label's side
    QList<int> quoteIds;
    QTextCursor header; // at the header block
    QTextCursor footer; // at the footer block
    // Colours: per line, the spans known so far (a line's spans may cover only its
    // start; a line without spans is plain), made with `colors`.
    QList<HighlightSpans> lineSpans;
    const HighlightColorMap *colors = nullptr;
    bool highlighted = false; // the whole code's colours are in
    quint64 serial = 0;       // tells a record from a later one at the same index
};

// `spans` of a whole code, cut at its line breaks: one list per line.
QList<HighlightSpans> spansByLine(const HighlightSpans &spans);

struct QuoteRecord {
    double offset = 0; // the bar's distance from its side's edge
    bool rtl = false;  // the bar is on the right
};

// What the user chose for a code block; kept across rebuilds of the same answer.
struct CodeUi {
    bool expanded = false;
    bool wrap = false;
    double scroll = 0;
};

} // namespace answer
