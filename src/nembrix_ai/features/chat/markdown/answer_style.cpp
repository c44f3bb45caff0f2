/*
 * Builds the set of text styles and colours an answer is drawn with from a theme and a message
 * text style. `of` makes one base style and copies it for code, inline code, labels and chips, so
 * what a copy does not override comes from the message. Headings are derived from the same base
 * when asked for, and charFormat turns a style into a Qt character format. The result is a plain
 * value: after a theme change it has to be built again.
 */
#include "nembrix_ai/features/chat/markdown/answer_style.h"

#include "toolkit/fonts.h"

using toolkit::TextStyle;

TextStyle AnswerStyle::messageStyle(const toolkit::ThemeData &theme) {
    TextStyle s = theme.textTheme.bodyLarge.withColor(theme.colorScheme.onSurface);
    s.height = 1.55;
    return s;
}

AnswerStyle AnswerStyle::of(const toolkit::ThemeData &theme, const TextStyle &messageStyle) {
    const toolkit::ColorScheme &c = theme.colorScheme;
    AnswerStyle a;
    a.dark = theme.isDark();
    a.base = messageStyle;
    a.base.size = 15.5;
    a.base.height = 1.6;
    if (!a.base.color.isValid()) a.base.color = c.onSurface;

    // Set ahead of the code style, which takes it as its colour.
    a.codeText = a.dark ? QColor(0xAB, 0xB2, 0xBF) : QColor(0x24, 0x29, 0x2E);
    a.code = a.base;
    a.code.family = toolkit::fontFamilies::mono;
    a.code.size = 13.5;
    a.code.height = 1.5;
    a.code.weight = 400;
    a.code.letterSpacing = 0;
    a.code.color = a.codeText;

    a.inlineCode = a.base;
    a.inlineCode.family = toolkit::fontFamilies::mono;
    a.inlineCode.size = 14;
    a.inlineCode.height = 1.4;
    a.inlineCode.letterSpacing = 0;

    // Copied once the code style is complete, so the label keeps its mono family and weight 400.
    a.codeLabel = a.code;
    a.codeLabel.size = 12;
    a.codeLabel.height = 0;
    a.codeLabel.color = a.dark ? QColor(0x87, 0x91, 0xA3) : QColor(0x67, 0x70, 0x85);

    a.chip = a.base;
    a.chip.size = 10.5;
    a.chip.weight = 600;
    a.chip.height = 1.2;
    a.chip.letterSpacing = 0;
    a.chip.color = c.primary;

    a.link = c.primary;
    a.quoteText = c.onSurfaceVariant;
    a.quoteBar = c.primary;
    a.inlineCodeBackground = c.surfaceContainerHighest;
    a.rule = c.outlineVariant;
    a.tableBorder = c.outlineVariant;
    a.tableHeadBackground = c.surfaceContainerHighest;
    a.chipText = c.primary;
    a.chipBackground = c.primary;
    a.chipBackground.setAlphaF(0.12);
    a.codeBackground = a.dark ? QColor(0x0B, 0x0C, 0x0E) : QColor(0xF6, 0xF7, 0xF9);
    a.codeHeader = a.dark ? QColor(0x1B, 0x1D, 0x22) : QColor(0xEC, 0xEE, 0xF2);
    a.codeOutline = c.outlineVariant;
    return a;
}

TextStyle AnswerStyle::heading(int level) const {
    static constexpr double sizes[] = {22, 19, 17, 15.5, 15.5, 15.5};
    TextStyle s = base;
    // The clamp keeps the index inside the table: level 0 reads sizes[0], 22, and level 9 reads
    // sizes[5], 15.5.
    s.size = sizes[std::clamp(level, 1, 6) - 1];
    s.weight = 600;
    s.height = 1.35;
    return s;
}

double AnswerStyle::headingSpaceAbove(int level) {
    return level == 1 ? 10 : level == 2 ? 8 : level == 3 ? 6 : 0;
}

QTextCharFormat AnswerStyle::charFormat(const TextStyle &style) {
    QTextCharFormat f;
    f.setFont(style.font(), QTextCharFormat::FontPropertiesAll);
    if (style.color.isValid()) f.setForeground(style.color);
    return f;
}
