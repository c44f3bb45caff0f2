#pragma once
// How an answer looks: the text styles and colours of every Markdown element, derived
// from the theme and the message's text style.

#include "toolkit/theme_data.h"

#include <QColor>
#include <QTextCharFormat>

struct AnswerStyle {
    bool dark = false;
    toolkit::TextStyle base;      // paragraphs, list items, table cells
    toolkit::TextStyle code;      // code block lines
    toolkit::TextStyle inlineCode;
    toolkit::TextStyle codeLabel; // the language in a code block's header
    toolkit::TextStyle chip;      // the number of a citation chip

    QColor link;
    QColor quoteText;
    QColor quoteBar;
    QColor inlineCodeBackground;
    QColor rule;
    QColor tableBorder;
    QColor tableHeadBackground;
    QColor chipText;
    QColor chipBackground;
    QColor codeBackground;
    QColor codeHeader;
    QColor codeText;
    QColor codeOutline;

    // Measures, in logical pixels.
    static constexpr double blockSpacing = 12;
    static constexpr double listIndent = 28;
    static constexpr double bulletGap = 4;
    static constexpr double tightItemSpacing = 4;
    static constexpr double quoteInsetStart = 14, quoteInsetTop = 2, quoteInsetEnd = 8, quoteInsetBottom = 2;
    static constexpr double quoteBarWidth = 3;
    static constexpr double codeMargin = 4;       // above and below a code block's frame
    static constexpr double codeHeaderHeight = 34;
    static constexpr double codePadding = 14;     // left and right of the code
    static constexpr double codeTopPadding = 8;
    static constexpr double codeScrollStrip = 10; // under the code; a scroll bar goes there
    static constexpr double codeFoldHeight = 32;  // the fold button's row
    static constexpr double codeCut = 8;
    static constexpr double cellPaddingH = 10, cellPaddingV = 6;
    static constexpr double tableBorderWidth = 0.5;
    static constexpr double mathMargin = 6;       // above and below display math
    static constexpr double chipCut = 8;

    // The message text style: the theme's large body style in the on-surface colour,
    // line height 1.55.
    static toolkit::TextStyle messageStyle(const toolkit::ThemeData &theme);
    // `messageStyle` at 15.5 with line height 1.6 is the answer's base.
    static AnswerStyle of(const toolkit::ThemeData &theme, const toolkit::TextStyle &messageStyle);

    // Heading `level` (1..6): weight 600, line height 1.35, sizes 22, 19, 17, 15.5...
    toolkit::TextStyle heading(int level) const;
    static double headingSpaceAbove(int level);

    static QTextCharFormat charFormat(const toolkit::TextStyle &style);
};
