#include "nembrix_ai/features/chat/approval/pretty_arguments.h"

#include <QChar>

namespace {

QString indented(const Json &value) {
    // Replaces invalid UTF-8 instead of throwing: the card must always show something.
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

bool isHidden(char32_t c, LineBreaks lineBreaks) {
    if (c == u'\n' || c == u'\t') return lineBreaks == LineBreaks::escape;
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidirectional controls, zero-width characters, tags
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

QString escapeOf(char32_t c) {
    const QString hex = QString::number(uint(c), 16).toUpper();
    if (c <= 0xffff) return QStringLiteral("\\u") + hex.rightJustified(4, u'0');
    return QStringLiteral("\\u{") + hex + u'}';
}

} // namespace

QString prettyArguments(const Json &arguments) {
    if (!arguments.is_string()) return indented(arguments);
    const std::string &text = arguments.get_ref<const std::string &>();
    if (const std::optional<Json> decoded = toolkit::json::parse(text)) return indented(*decoded);
    return QString::fromStdString(text);
}

QString withVisibleControls(const QString &text, LineBreaks lineBreaks) {
    QString out;
    qsizetype copied = 0; // text before this index is in `out` already
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // Printable ASCII, the bulk of arguments, is never escaped.
        if (ch.unicode() >= 0x20 && ch.unicode() < 0x7f) continue;
        char32_t c = ch.unicode();
        qsizetype width = 1;
        bool hidden;
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, text[i + 1]);
            width = 2;
            hidden = isHidden(c, lineBreaks);
        } else {
            hidden = ch.isSurrogate() || isHidden(c, lineBreaks); // a lone half of a pair shows nothing by itself
        }
        if (hidden) {
            if (out.isEmpty()) out.reserve(text.size() + 16);
            out += QStringView(text).mid(copied, i - copied);
            out += escapeOf(c);
            copied = i + width;
        }
        i += width - 1;
    }
    if (copied == 0) return text; // nothing to write out: the text itself, shared
    out += QStringView(text).mid(copied);
    return out;
}
