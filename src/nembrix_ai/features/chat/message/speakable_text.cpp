/*
 * Turns Markdown into plain lines for a voice in two passes. The text is parsed into a cmark tree,
 * which walk flattens depth first into one buffer, adding a line break after each block that ends
 * a line. The buffer is then split at those breaks, and each line is tidied or dropped, so walk
 * may add surplus breaks and spaces freely.
 */
#include "nembrix_ai/features/chat/message/speakable_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <array>
#include <cstring>

namespace {

// The caller owns the returned tree and must release it with cmark_node_free; the parser is
// already freed by then.
cmark_node *parse(const QByteArray &utf8) {
    // Registration and lookup happen once, on the first call, and later parsers share the result.
    static const std::array<cmark_syntax_extension *, 4> extensions = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return std::array<cmark_syntax_extension *, 4>{
            cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
            cmark_find_syntax_extension("autolink"), cmark_find_syntax_extension("tasklist")};
    }();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    // An extension that was not found is null and is skipped; its syntax is then parsed as
    // ordinary text.
    for (cmark_syntax_extension *e : extensions)
        if (e) cmark_parser_attach_syntax_extension(parser, e);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}

QString literalOf(cmark_node *node) {
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// Blocks that end their line: paragraphs, headings, list items, quotes, table rows and
// cells, rules.
bool endsLine(cmark_node *node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_THEMATIC_BREAK:
        return true;
    // Table node types get their values when the extension is registered, so they cannot be case
    // labels and are told apart by name.
    default: {
        const char *type = cmark_node_get_type_string(node);
        return type && (std::strcmp(type, "table_row") == 0 || std::strcmp(type, "table_header") == 0 ||
                        std::strcmp(type, "table_cell") == 0);
    }
    }
}

void walk(cmark_node *node, QString &out) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_HTML_BLOCK:
        out += literalOf(node);
        return;
    // Returning here also skips the children, so the alternative text of an image is not read.
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_IMAGE:
        return;
    case CMARK_NODE_LINEBREAK:
        out += QLatin1Char('\n');
        return;
    case CMARK_NODE_SOFTBREAK:
        // A paragraph wrapped in the source is still one spoken line.
        out += QLatin1Char(' ');
        return;
    default:
        break;
    }
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) walk(child, out);
    // Nested blocks each add a break: the item "- one" holds a paragraph and gives "one" with two
    // breaks. The empty line between them is dropped in speakableText.
    if (endsLine(node)) out += QLatin1Char('\n');
}

} // namespace

QString speakableText(const QString &markdown) {
    cmark_node *root = parse(markdown.toUtf8());
    QString buffer;
    for (cmark_node *n = cmark_node_first_child(root); n; n = cmark_node_next(n)) walk(n, buffer);
    cmark_node_free(root);

    // With Unicode properties, \s also matches white space such as the no-break space.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList lines;
    for (QString line : buffer.split(QLatin1Char('\n'))) {
        line = line.replace(space, QStringLiteral(" ")).trimmed();
        if (!line.isEmpty()) lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}
