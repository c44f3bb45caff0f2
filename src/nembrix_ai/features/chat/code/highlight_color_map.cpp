/*
 * Builds two fixed tables from highlighter class name to colour and picks one by theme. Each is
 * written as rows of one colour with the classes that share it, and is turned into a hash by class
 * name on first use. After that a map stays as it is, and its address serves as its identity.
 */
#include "nembrix_ai/features/chat/code/highlight_color_map.h"

#include <initializer_list>
#include <utility>

namespace {

using Row = std::pair<const char *, std::initializer_list<const char *>>;

// A class listed in two rows would take the later row's colour, since insert replaces.
QHash<QString, QColor> table(std::initializer_list<Row> rows) {
    QHash<QString, QColor> colors;
    for (const auto &[hex, classes] : rows)
        for (const char *name : classes) colors.insert(QString::fromLatin1(name), QColor(QString::fromLatin1(hex)));
    return colors;
}

} // namespace

// colors_ is declared before base_, so it is already filled when `_base` is looked up in it;
// swapping the declarations would break this.
HighlightColorMap::HighlightColorMap(QHash<QString, QColor> colors)
    : colors_(std::move(colors)), base_(colors_.value(QStringLiteral("_base"))) {}

const HighlightColorMap &HighlightColorMap::light() {
    static const HighlightColorMap map(table({
        {"#24292E", {"_base", "params"}},
        {"#6A737D", {"comment", "quote", "meta"}},
        {"#D73A49", {"keyword", "selector-tag", "type", "meta-keyword"}},
        {"#005CC5", {"literal", "number", "variable", "template-variable", "attr", "attribute"}},
        {"#032F62", {"string", "regexp", "doctag", "meta-string", "link"}},
        {"#6F42C1", {"title", "section", "selector-id", "selector-class"}},
        {"#E36209", {"built_in", "builtin-name", "symbol", "bullet"}},
        {"#22863A", {"name", "tag", "addition"}},
        {"#B31D28", {"deletion"}},
    }));
    return map;
}

const HighlightColorMap &HighlightColorMap::dark() {
    // No meta-keyword here: a keyword inside meta text finds no colour of its own and is shown in
    // the meta colour, #61AEEE.
    static const HighlightColorMap map(table({
        {"#ABB2BF", {"_base"}},
        {"#5C6370", {"comment", "quote"}},
        {"#C678DD", {"keyword", "formula", "doctag"}},
        {"#E06C75", {"selector-tag", "section", "name", "tag", "deletion", "subst"}},
        {"#56B6C2", {"literal"}},
        {"#98C379", {"string", "regexp", "addition", "attribute", "meta-string"}},
        {"#E6C07B", {"built_in", "builtin-name", "class", "type"}},
        {"#D19A66", {"attr", "variable", "template-variable", "selector-attr", "selector-pseudo", "number"}},
        {"#61AEEE", {"symbol", "bullet", "link", "meta", "selector-id", "title"}},
    }));
    return map;
}

const HighlightColorMap &HighlightColorMap::of(const toolkit::ThemeData &theme) {
    return theme.isDark() ? dark() : light();
}
