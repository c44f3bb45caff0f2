#include "nembrix_ai/features/chat/markdown/answer_parser.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

// The GFM extensions every answer is parsed with, registered once for the process.
const std::array<cmark_syntax_extension *, 4> &extensions() {
    static const std::array<cmark_syntax_extension *, 4> list = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return std::array<cmark_syntax_extension *, 4>{
            cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
            cmark_find_syntax_extension("autolink"), cmark_find_syntax_extension("tasklist")};
    }();
    return list;
}

cmark_node *parseMarkdown(const QByteArray &utf8, int options) {
    cmark_parser *parser = cmark_parser_new(options);
    for (cmark_syntax_extension *e : extensions())
        if (e) cmark_parser_attach_syntax_extension(parser, e);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

QList<qsizetype> lineStartsOf(const QString &s) {
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        if (c == u'\n' || c == u'\r') starts.append(i + 1);
    }
    return starts;
}

// Inside a block quote a formula that spans lines carries the quote markers of its
// later lines: they are not TeX.
QString stripQuoteMarkers(const QString &tex, int depth) {
    if (depth == 0 || !tex.contains(u'\n')) return tex;
    QStringList lines = tex.split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Up to three spaces, ">", and one optional space, `depth` times at most.
        const QString &line = lines[i];
        qsizetype at = 0;
        for (int d = 0; d < depth; ++d) {
            qsizetype k = at;
            while (k < line.size() && k - at < 3 && line[k] == u' ') ++k;
            if (k >= line.size() || line[k] != u'>') break;
            ++k;
            if (k < line.size() && line[k] == u' ') ++k;
            at = k;
        }
        lines[i].remove(0, at);
    }
    return lines.join(u'\n').trimmed();
}

struct Segment {
    qsizetype start, end;
    int quoteDepth;
};

struct Replacement {
    qsizetype start, length;
};

class Scanner {
public:
    Scanner(const QString &source, const CitationSyntax &citations, QList<InlineToken> &tokens,
            QList<Replacement> &replacements)
        : s_(source), citations_(citations), tokens_(tokens), replacements_(replacements) {}

    void scan(const Segment &seg) {
        const QStringView view = QStringView(s_).mid(seg.start, seg.end - seg.start);
        const qsizetype n = view.size();
        // What failed searches learnt, for this segment only: every scan below then
        // stays linear in the segment, however many openers lack their closers.
        math_ = MathSyntax::Memo();
        runs_.reset();
        parens_.reset();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = view[i];
            switch (c.unicode()) {
            case u'`':
                i = skipCodeSpan(view, i);
                break;
            case u'\\':
                if (takeMath(view, seg, i)) break;
                i += (i + 1 < n && isAsciiPunctuation(view[i + 1])) ? 2 : 1;
                break;
            case u'$':
                if (!takeMath(view, seg, i)) ++i;
                break;
            case u'[':
                if (!takeCitation(view, seg, i)) ++i;
                break;
            case u']':
                i = (i + 1 < n && view[i + 1] == u'(') ? skipDestination(view, i) : i + 1;
                break;
            case u'<':
                i = skipAutolink(view, i);
                break;
            default:
                ++i;
            }
        }
    }

private:
    // The backtick runs of a segment by length, each list in text order, with how far
    // openers have used it up.
    struct Runs {
        QHash<qsizetype, QList<qsizetype>> starts;
        QHash<qsizetype, qsizetype> used;
    };

    // A code span runs to the next backtick run of the same length; without one the
    // run is literal.
    qsizetype skipCodeSpan(QStringView v, qsizetype i) {
        const qsizetype n = v.size();
        qsizetype r = 0;
        while (i + r < n && v[i + r] == u'`') ++r;
        if (!runs_) { // the closers: the whole runs of the segment
            runs_.emplace();
            for (qsizetype k = 0; (k = v.indexOf(u'`', k)) >= 0;) {
                qsizetype len = 0;
                while (k + len < n && v[k + len] == u'`') ++len;
                runs_->starts[len].append(k);
                k += len;
            }
        }
        // Openers come in text order: a run passed by one is passed for all later ones.
        const auto found = runs_->starts.constFind(r);
        if (found == runs_->starts.cend()) return i + r;
        qsizetype &next = runs_->used[r];
        while (next < found->size() && (*found)[next] < i + r) ++next;
        return next < found->size() ? (*found)[next] + r : i + r;
    }

    // "](" starts a link destination: formulas are not looked for inside it. It ends at
    // the ")" that closes the "(" (backslashes escape the next character).
    qsizetype skipDestination(QStringView v, qsizetype i) {
        if (!parens_) {
            // One pass pairs every parenthesis of the segment. A "(" after "]" is never
            // escaped, and from the character after it this pass reads the text as a
            // search from that "(" would: so its pair is where that search would stop.
            parens_.emplace();
            QList<qsizetype> open;
            for (qsizetype k = 0; k < v.size(); ++k) {
                const QChar ch = v[k];
                if (ch == u'\\') {
                    ++k;
                } else if (ch == u'(') {
                    open.append(k);
                } else if (ch == u')' && !open.isEmpty()) {
                    parens_->insert(open.takeLast(), k);
                }
            }
        }
        const auto close = parens_->constFind(i + 1);
        return close != parens_->cend() ? *close + 1 : i + 1;
    }

    // "<", a scheme (a letter, then 1 to 31 letters, digits, ".", "+" or "-"), ":", and
    // anything but "<", ">" and white space up to ">". (By hand: a regular expression
    // checks the whole text before each match.)
    static qsizetype skipAutolink(QStringView v, qsizetype i) {
        const qsizetype n = v.size();
        const auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
        qsizetype k = i + 1;
        if (k >= n || !letter(v[k])) return i + 1;
        const qsizetype scheme = ++k;
        while (k < n && k - scheme < 31 &&
               (letter(v[k]) || (v[k] >= u'0' && v[k] <= u'9') || v[k] == u'.' || v[k] == u'+' || v[k] == u'-'))
            ++k;
        if (k == scheme || k >= n || v[k] != u':') return i + 1;
        for (++k; k < n && v[k] != u'<' && v[k] != u'>' && !v[k].isSpace(); ++k) {
        }
        return k < n && v[k] == u'>' ? k + 1 : i + 1;
    }

    bool takeMath(QStringView v, const Segment &seg, qsizetype &i) {
        auto m = MathSyntax::matchAt(v, i, &math_);
        if (!m) return false;
        if (m->tex.isEmpty()) { // stays text; parsing goes on after it
            i += m->length;
            return true;
        }
        InlineToken t;
        t.kind = InlineToken::Kind::math;
        t.source = v.mid(i, m->length).toString();
        m->tex = stripQuoteMarkers(m->tex, seg.quoteDepth);
        t.math = std::move(*m);
        add(std::move(t), seg.start + i);
        i += tokens_.last().source.size();
        return true;
    }

    bool takeCitation(QStringView v, const Segment &seg, qsizetype &i) {
        auto m = citations_.matchAt(v, i);
        if (!m) return false;
        InlineToken t;
        t.kind = InlineToken::Kind::citation;
        t.source = v.mid(i, m->length).toString();
        t.numbers = std::move(m->numbers);
        add(std::move(t), seg.start + i);
        i += tokens_.last().source.size();
        return true;
    }

    void add(InlineToken token, qsizetype at) {
        replacements_.append({at, token.source.size()});
        tokens_.append(std::move(token));
    }

    const QString &s_;
    const CitationSyntax &citations_;
    QList<InlineToken> &tokens_;
    QList<Replacement> &replacements_;
    MathSyntax::Memo math_;
    std::optional<Runs> runs_;
    std::optional<QHash<qsizetype, qsizetype>> parens_;
};

constexpr qsizetype maxParsedCells = ParsedAnswer::maxParsedCells;

// A line with "> " and white space at its start taken away.
QStringView lineBody(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u'>' || line[i] == u' ' || line[i] == u'\t')) ++i;
    return line.mid(i);
}

// The columns of a table's delimiter row ("|:--|---:|"), or 0 for another line.
qsizetype delimiterColumns(QStringView body) {
    qsizetype columns = 0;
    bool pipe = false, inDashes = false;
    for (QChar c : body) {
        if (c == u'-') {
            if (!inDashes) ++columns;
            inDashes = true;
            continue;
        }
        if (c == u'|') pipe = true;
        else if (c != u':' && c != u' ' && c != u'\t' && c != u'\r') return 0;
        if (c == u'|') inDashes = false;
    }
    return pipe ? columns : 0;
}

} // namespace

int ParsedAnswer::quoteMarkers(QStringView line) {
    return int(quoteMarked(line).first);
}

// The quote markers at the start of a line (each after up to three spaces) and where the
// rest starts, after up to three spaces more.
std::pair<qsizetype, qsizetype> ParsedAnswer::quoteMarked(QStringView line) {
    qsizetype i = 0, markers = 0;
    for (;;) {
        qsizetype k = i;
        while (k < line.size() && k - i < 3 && line[k] == u' ') ++k;
        if (k < line.size() && line[k] == u'>') {
            i = k + 1;
            ++markers;
            continue;
        }
        return {markers, k};
    }
}

bool ParsedAnswer::endsTableRows(QStringView line, int depth) {
    const auto [markers, i] = quoteMarked(line);
    if (markers > depth) return true; // a quote opens inside the table's container
    QStringView rest = line.mid(i);
    while (!rest.isEmpty() && (rest.back() == u'\r' || rest.back() == u'\n')) rest.chop(1);
    if (rest.trimmed().isEmpty() || rest.trimmed() == u"|") return true; // a lone pipe is a row of no cells
    const QChar c = rest.front();
    if (c == u'#') { // a heading: one to six, then white space or nothing
        qsizetype n = 0;
        while (n < rest.size() && rest[n] == u'#') ++n;
        return n <= 6 && (n == rest.size() || rest[n] == u' ' || rest[n] == u'\t');
    }
    if (c == u'`' || c == u'~') { // a fence (a backtick fence's info holds no backtick)
        qsizetype n = 0;
        while (n < rest.size() && rest[n] == c) ++n;
        return n >= 3 && (c == u'~' || !rest.mid(n).contains(u'`'));
    }
    if (c == u'-' || c == u'*' || c == u'_') { // a rule
        const qsizetype n = rest.count(c);
        if (n >= 3 && n + rest.count(u' ') + rest.count(u'\t') == rest.size()) return true;
    }
    // A list item, also an empty one (a table, unlike a paragraph, is ended by any).
    qsizetype n = 0;
    if (c == u'-' || c == u'+' || c == u'*') {
        n = 1;
    } else {
        while (n < rest.size() && n < 9 && rest[n] >= u'0' && rest[n] <= u'9') ++n;
        n = n > 0 && n < rest.size() && (rest[n] == u'.' || rest[n] == u')') ? n + 1 : 0;
    }
    return n > 0 && (n == rest.size() || rest[n] == u' ' || rest[n] == u'\t');
}

qsizetype ParsedAnswer::tableBodyLines(QStringView markdown, qsizetype from, qsizetype atMost, int depth) {
    qsizetype rows = 0;
    for (qsizetype at = from; at < markdown.size() && rows < atMost; ++rows) {
        qsizetype next = markdown.indexOf(u'\n', at);
        if (next < 0) next = markdown.size();
        if (endsTableRows(markdown.mid(at, next - at), depth)) break;
        at = next + 1;
    }
    return rows;
}

namespace {

// A table whose rows would make more than maxParsedCells cells, or that has more than
// maxParsedColumns columns, is not a table for the parser: the first "-" of its delimiter
// row becomes literalHyphen (one character for one, lines and offsets unchanged), and the
// table reads as the text it is.
QString withoutHugeTables(const QString &markdown) {
    QString out;
    qsizetype start = 0;
    bool previousBlank = true;
    while (start < markdown.size()) {
        qsizetype end = markdown.indexOf(u'\n', start);
        if (end < 0) end = markdown.size();
        const QStringView body = lineBody(QStringView(markdown).mid(start, end - start));
        const qsizetype columns = previousBlank ? 0 : delimiterColumns(body);
        if (columns > 0) {
            // The rows: the lines up to a blank one (each looked at once: a line in a
            // table's body is a row, whatever it looks like).
            const int depth = ParsedAnswer::quoteMarkers(QStringView(markdown).mid(start, end - start));
            qsizetype rows = 0, at = end + 1;
            while (at < markdown.size() && rows * columns <= maxParsedCells) {
                qsizetype next = markdown.indexOf(u'\n', at);
                if (next < 0) next = markdown.size();
                if (ParsedAnswer::endsTableRows(QStringView(markdown).mid(at, next - at), depth)) break;
                at = next + 1;
                ++rows;
            }
            if (rows * columns > maxParsedCells || columns > ParsedAnswer::maxParsedColumns) {
                if (out.isNull()) out = markdown;
                out[markdown.indexOf(u'-', start)] = ParsedAnswer::literalHyphen;
            }
            previousBlank = false;
            start = at;
            continue;
        }
        previousBlank = body.trimmed().isEmpty();
        start = end + 1;
    }
    return out.isNull() ? markdown : out;
}

// A closing fence of `ch`, at least `length` (and three) long, alone on its line. (By hand:
// parses run on several threads at once.)
bool isClosingFence(QStringView line, QChar ch, int length) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ') ++i;
    qsizetype run = 0;
    while (i + run < line.size() && line[i + run] == ch) ++run;
    if (run < std::max(3, length)) return false;
    for (qsizetype k = i + run; k < line.size(); ++k)
        if (line[k] != u' ' && line[k] != u'\t') return false;
    return true;
}

// Whether the character at `i` is escaped by the backslashes before it.
bool escaped(QStringView s, qsizetype i) {
    qsizetype n = 0;
    while (i - n - 1 >= 0 && s[i - n - 1] == u'\\') ++n;
    return n % 2 == 1;
}

// Makes `s[i]` a stand-in (detaching `s` only then).
void makeLiteral(QString &s, qsizetype i) {
    s[i] = ParsedAnswer::literal(s[i]);
}

// The quotes and list items a line opens or continues, bounded: the marker that would take
// it past maxParsedDepth becomes text, and so the rest of the line. A level continued by
// indent takes two columns of it at least (a list item's content is one past its marker),
// one opened takes its marker: so markers and half the indent count every level there is.
void boundDepth(QString &s, qsizetype start, qsizetype end) {
    const auto space = [&](qsizetype k) { return k >= end || s[k] == u' ' || s[k] == u'\t' || s[k] == u'\r'; };
    int levels = 0, indent = 0, column = 0;
    for (qsizetype i = start; i < end;) {
        const QChar c = s[i];
        if (c == u' ' || c == u'\t') {
            const int width = c == u'\t' ? 4 - column % 4 : 1;
            indent += width;
            column += width;
            ++i;
            continue;
        }
        qsizetype marker = -1; // the character that makes it one
        qsizetype next = i + 1;
        if (c == u'>') {
            marker = i;
        } else if ((c == u'-' || c == u'+' || c == u'*') && space(i + 1)) {
            marker = i;
        } else if (c >= u'0' && c <= u'9') {
            qsizetype k = i;
            while (k < end && k - i < 9 && s[k] >= u'0' && s[k] <= u'9') ++k;
            if (k < end && (s[k] == u'.' || s[k] == u')') && space(k + 1)) {
                marker = k;
                next = k + 1;
            }
        }
        if (marker < 0) return;
        if (levels + indent / 2 >= ParsedAnswer::maxParsedDepth) {
            makeLiteral(s, marker);
            return;
        }
        ++levels;
        column += int(next - i);
        i = next;
    }
}

// HTML openers whose closer is not on their line, past maxOpenHtml in the answer, and
// image openers past maxImages become text. A table's cells are parsed apart: a closer
// counts only up to the next unescaped pipe.
void boundOpeners(QString &s, qsizetype start, qsizetype end, ParseContext &counts) {
    for (qsizetype from = start; from < end;) {
        qsizetype to = from;
        while (to < end && !(s[to] == u'|' && !escaped(s, to))) ++to;
        const QStringView region = QStringView(s).mid(from, to - from);
        qsizetype pi = -2, comment = -2, cdata = -2, gt = -2; // where the last closers start
        for (qsizetype i = region.indexOf(u'<'); i >= 0 && i < region.size(); i = region.indexOf(u'<', i + 1)) {
            if (i + 1 >= region.size() || (region[i + 1] != u'?' && region[i + 1] != u'!') || escaped(region, i)) continue;
            if (gt == -2) {
                pi = region.lastIndexOf(u"?>");
                comment = region.lastIndexOf(u"-->");
                cdata = region.lastIndexOf(u"]]>");
                gt = region.lastIndexOf(u'>');
            }
            const QStringView rest = region.mid(i);
            bool closed = true;
            if (rest.startsWith(u"<?")) {
                closed = pi >= i + 2;
            } else if (rest.startsWith(u"<!--")) {
                closed = comment >= i + 4;
            } else if (rest.startsWith(u"<![CDATA[")) {
                closed = cdata >= i + 9;
            } else if (rest.size() > 2 && rest[2].isLetter() && rest[2].unicode() < 0x80) {
                closed = gt > i + 2;
            }
            if (!closed && counts.openHtml++ >= ParsedAnswer::maxOpenHtml) makeLiteral(s, from + i);
        }
        for (qsizetype i = region.indexOf(u"!["); i >= 0; i = region.indexOf(u"![", i + 2))
            if (!escaped(region, i) && counts.images++ >= ParsedAnswer::maxImages) makeLiteral(s, from + i + 1);
        from = to + 1;
    }
}

// `markdown` with the constructs the parser is slow on made text past their bounds;
// `counts` goes on from what came before and ends with what the text holds too.
QString bounded(const QString &markdown, ParseContext &counts) {
    QString out = withoutHugeTables(markdown);
    for (qsizetype start = 0; start < out.size();) {
        qsizetype end = start;
        while (end < out.size() && out[end] != u'\n' && out[end] != u'\r') ++end;
        boundDepth(out, start, end);
        boundOpeners(out, start, end, counts);
        start = end + 1;
    }
    return out;
}

bool isTable(cmark_node *n) {
    const char *type = n ? cmark_node_get_type_string(n) : nullptr;
    return type && qstrcmp(type, "table") == 0;
}

// A table can take the last line of a paragraph as its header. The parser then gives the
// table and its header row the paragraph's first line, and the paragraph left before it
// no line at all: the header is the line before the delimiter row.
int headerLine(cmark_node *table) {
    cmark_node *header = cmark_node_first_child(table);
    cmark_node *row = header ? cmark_node_next(header) : nullptr;
    const int delimiter = row ? cmark_node_get_start_line(row) - 1 : cmark_node_get_end_line(table);
    return std::max(cmark_node_get_start_line(table), delimiter - 1);
}

bool tookParagraphLine(cmark_node *paragraph) {
    return cmark_node_get_type(paragraph) == CMARK_NODE_PARAGRAPH && cmark_node_get_start_line(paragraph) == 0 &&
           isTable(cmark_node_next(paragraph));
}

int startLineOf(cmark_node *n) {
    if (isTable(n)) return headerLine(n);
    if (tookParagraphLine(n)) return cmark_node_get_start_line(cmark_node_next(n));
    return cmark_node_get_start_line(n);
}

// The first and last line of a node (1-based, as the parser counts), also around a table
// that took a paragraph's last line, and of a setext heading (which the parser ends on
// the line after its underline).
std::pair<int, int> linesOf(cmark_node *n) {
    if (isTable(n)) return {headerLine(n), cmark_node_get_end_line(n)};
    if (cmark_node *parent = cmark_node_parent(n); isTable(parent) && cmark_node_first_child(parent) == n) {
        const int line = headerLine(parent);
        return {line, line};
    }
    if (tookParagraphLine(n)) {
        cmark_node *table = cmark_node_next(n);
        return {cmark_node_get_start_line(table), std::max(cmark_node_get_start_line(table), headerLine(table) - 1)};
    }
    const int start = cmark_node_get_start_line(n);
    int end = cmark_node_get_end_line(n);
    if (cmark_node *next = cmark_node_next(n)) end = std::min(end, std::max(start, startLineOf(next) - 1));
    return {start, end};
}

// Whether two parsed texts have the same blocks, kind for kind, in the same order.
bool sameBlocks(cmark_node *a, cmark_node *b) {
    cmark_iter *x = cmark_iter_new(a);
    cmark_iter *y = cmark_iter_new(b);
    const auto nextBlock = [](cmark_iter *it) -> cmark_node * {
        for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
            cmark_node *n = cmark_iter_get_node(it);
            if (ev == CMARK_EVENT_ENTER && (cmark_node_get_type(n) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK)
                return n;
        }
        return nullptr;
    };
    bool same = true;
    for (;;) {
        cmark_node *m = nextBlock(x), *n = nextBlock(y);
        if (!m || !n) {
            same = !m && !n;
            break;
        }
        if (cmark_node_get_type(m) != cmark_node_get_type(n)) {
            same = false;
            break;
        }
    }
    cmark_iter_free(x);
    cmark_iter_free(y);
    return same;
}

QString tokenText(int index) {
    QString t(ParsedAnswer::tokenOpen);
    const QString hex = QString::number(index, 16);
    for (QChar d : hex) t.append(QChar(0xFDE0 + (d.isDigit() ? d.unicode() - u'0' : d.unicode() - u'a' + 10)));
    t.append(ParsedAnswer::tokenClose);
    return t;
}

} // namespace

void ParsedAnswer::NodeDeleter::operator()(cmark_node *node) const {
    if (node) cmark_node_free(node);
}

QString ParsedAnswer::clean(QString markdown) {
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        QChar &c = markdown[i];
        if (c.unicode() >= 0xFDD0 && c.unicode() <= 0xFDEF) {
            c = QChar::ReplacementCharacter;
        } else if (c.isHighSurrogate() && i + 1 < markdown.size() && markdown[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            // Half a character (a stream may stop between the halves): read through UTF-8
            // by the parser it would be a '?', but a line added to a code block keeps it.
            c = QChar::ReplacementCharacter;
        }
    }
    return markdown;
}

bool ParsedAnswer::lineBlank(int line) const {
    if (line < 0 || line >= lineStarts_.size()) return false;
    const qsizetype end = line + 1 < lineStarts_.size() ? lineStarts_[line + 1] : source_.size();
    for (qsizetype i = lineStarts_[line]; i < end; ++i)
        if (!source_[i].isSpace()) return false;
    return true;
}

int ParsedAnswer::tokenIndex(QStringView digits) const {
    if (digits.isEmpty() || digits.size() > 6) return -1;
    int index = 0;
    for (QChar d : digits) {
        const int v = d.unicode() - 0xFDE0;
        if (v < 0 || v > 15) return -1;
        index = index * 16 + v;
    }
    return index < tokens_.size() ? index : -1;
}

QString ParsedAnswer::restore(QStringView parsed) const {
    QString out;
    if (!parsed.contains(tokenOpen)) {
        out = parsed.toString();
    } else {
        out.reserve(parsed.size());
        split(parsed, [&](QStringView text) { out.append(text); }, [&](const InlineToken &t) { out.append(t.source); });
    }
    return unliteral(std::move(out));
}

namespace {
constexpr char16_t literalOf[] = u"->[<*+.)";
}

QChar ParsedAnswer::literal(QChar c) {
    for (int i = 0; literalOf[i]; ++i)
        if (literalOf[i] == c.unicode()) return QChar(char16_t(literalHyphen.unicode() + i));
    return c;
}

QChar ParsedAnswer::unliteral(QChar c) {
    return isLiteral(c) ? QChar(literalOf[c.unicode() - literalHyphen.unicode()]) : c;
}

QString ParsedAnswer::unliteral(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isLiteral(text[i])) text[i] = unliteral(text[i]);
    return text;
}

ParseContext ParseContext::of(QStringView text) {
    ParseContext counts;
    bounded(text.toString(), counts);
    return counts;
}

ParsedAnswer ParsedAnswer::parse(const QString &text, const CitationSyntax &citations, const ParseContext &before) {
    ParsedAnswer p;
    p.source_ = text;
    ParseContext counts = before;
    const QString markdown = bounded(text, counts);
    p.lineStarts_ = lineStartsOf(markdown);
    const auto lineEnd = [&](int line) {
        qsizetype end = line + 1 < p.lineStarts_.size() ? p.lineStarts_[line + 1] : markdown.size();
        while (end > p.lineStarts_[line] && (markdown[end - 1] == u'\n' || markdown[end - 1] == u'\r')) --end;
        return end;
    };
    const auto offsetOf = [&](int line, int column) {
        const qsizetype start = p.lineStarts_[line];
        return std::min(start + std::max(column - 1, 0), lineEnd(line));
    };
    const int lines = int(p.lineStarts_.size());
    const auto lineOf = [&](int cmarkLine) { return std::clamp(cmarkLine - 1, 0, lines - 1); };

    cmark_node *first = parseMarkdown(markdown.toUtf8(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS);
    p.root_.reset(first);

    for (cmark_node *n = cmark_node_first_child(first); n; n = cmark_node_next(n)) {
        TopBlock b;
        b.startLine = lineOf(linesOf(n).first);
        b.endLine = std::max(b.startLine, lineOf(linesOf(n).second));
        int length = 0, offset = 0;
        char ch = 0;
        if (cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK && cmark_node_get_fenced(n, &length, &offset, &ch)) {
            b.fenced = true;
            b.fenceChar = QLatin1Char(ch);
            b.fenceLength = length;
            b.fenceIndent = offset;
            if (b.endLine > b.startLine && p.lineComplete(b.endLine)) {
                b.closedFence = isClosingFence(QStringView(markdown).mid(p.lineStarts_[b.endLine],
                                                                      lineEnd(b.endLine) - p.lineStarts_[b.endLine]),
                                            b.fenceChar, b.fenceLength);
            }
        }
        const cmark_node_type type = cmark_node_get_type(n);
        const char *ext = cmark_node_get_type_string(n);
        if (type == CMARK_NODE_LIST)
            b.kind = TopBlock::Kind::list;
        else if (type == CMARK_NODE_BLOCK_QUOTE)
            b.kind = TopBlock::Kind::quote;
        else if (ext && qstrcmp(ext, "table") == 0)
            b.kind = TopBlock::Kind::table;
        if (b.kind != TopBlock::Kind::other)
            for (cmark_node *c = cmark_node_first_child(n); c; c = cmark_node_next(c))
                b.partLines.append(lineOf(linesOf(c).first));
        if (b.kind == TopBlock::Kind::list || b.kind == TopBlock::Kind::quote) {
            for (cmark_node *c = n; c && b.path.size() < maxPathLevels; c = cmark_node_last_child(c)) {
                TopBlock::Level level;
                const cmark_node_type t = cmark_node_get_type(c);
                if (t == CMARK_NODE_LIST)
                    level.kind = TopBlock::Level::Kind::list;
                else if (t == CMARK_NODE_ITEM)
                    level.kind = TopBlock::Level::Kind::item;
                else if (t == CMARK_NODE_BLOCK_QUOTE)
                    level.kind = TopBlock::Level::Kind::quote;
                else
                    break;
                for (cmark_node *k = cmark_node_first_child(c); k; k = cmark_node_next(k))
                    level.partLines.append(lineOf(linesOf(k).first));
                // Columns count bytes; what precedes a marker or an item's first block on
                // its line is markers and white space, one byte a character.
                const auto charAt = [&](int line, int column) {
                    const qsizetype at = p.lineStarts_[line] + column - 1;
                    return column > 0 && at < lineEnd(line) ? at - p.lineStarts_[line] : -1;
                };
                if (cmark_node *last = cmark_node_last_child(c))
                    level.lastColumn = int(charAt(lineOf(cmark_node_get_start_line(last)), cmark_node_get_start_column(last)));
                cmark_node *first = cmark_node_first_child(c);
                if (t == CMARK_NODE_LIST && first) {
                    const int line = lineOf(cmark_node_get_start_line(first));
                    const qsizetype at = charAt(line, cmark_node_get_start_column(first));
                    if (at >= 0) level.bullet = markdown[p.lineStarts_[line] + at];
                } else if (t == CMARK_NODE_ITEM && first &&
                           cmark_node_get_start_line(first) == cmark_node_get_start_line(c)) {
                    level.contentColumn = int(charAt(lineOf(cmark_node_get_start_line(c)), cmark_node_get_start_column(first)));
                }
                b.path.append(level);
            }
        }
        p.blocks_.append(b);
    }

    // The lines withoutHugeTables() takes for delimiter rows.
    for (int line = 1, b = 0; line < lines && b < p.blocks_.size(); ++line) {
        while (b < p.blocks_.size() && p.blocks_[b].endLine < line) ++b;
        if (b == p.blocks_.size() || p.blocks_[b].startLine > line) continue;
        const auto body = [&](int l) { return lineBody(QStringView(markdown).mid(p.lineStarts_[l], lineEnd(l) - p.lineStarts_[l])); };
        if (delimiterColumns(body(line)) > 0 && !body(line - 1).trimmed().isEmpty()) p.blocks_[b].delimiterRow = true;
    }

    // Where inline text lives.
    QList<Segment> segments;
    static const QByteArray tableType("table");
    cmark_iter *it = cmark_iter_new(first);
    int quoteDepth = 0;
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node *n = cmark_iter_get_node(it);
        const cmark_node_type type = cmark_node_get_type(n);
        if (type == CMARK_NODE_BLOCK_QUOTE) {
            quoteDepth += ev == CMARK_EVENT_ENTER ? 1 : -1;
            continue;
        }
        if (ev != CMARK_EVENT_ENTER) continue;
        const int sl = lineOf(linesOf(n).first), el = lineOf(linesOf(n).second);
        if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
            segments.append({offsetOf(sl, cmark_node_get_start_column(n)), lineEnd(std::max(sl, el)), quoteDepth});
            cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
        } else if (cmark_node_get_type_string(n) == tableType) {
            // Cells are split at unescaped pipes, also inside code spans.
            // (A header that was a paragraph's last line starts where its line does.)
            const bool tookLine = linesOf(n).first != cmark_node_get_start_line(n);
            for (int line = sl; line <= std::max(sl, el); ++line) {
                if (line == sl + 1) continue; // the delimiter row
                qsizetype start = line == sl && !tookLine ? offsetOf(sl, cmark_node_get_start_column(n)) : p.lineStarts_[line];
                const qsizetype end = lineEnd(line);
                for (qsizetype i = start; i < end; ++i) {
                    if (markdown[i] == u'\\') {
                        ++i;
                    } else if (markdown[i] == u'|') {
                        if (i > start) segments.append({start, i, quoteDepth});
                        start = i + 1;
                    }
                }
                if (end > start) segments.append({start, end, quoteDepth});
            }
            cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
        }
    }
    cmark_iter_free(it);

    QList<Replacement> replacements;
    Scanner scanner(markdown, citations, p.tokens_, replacements);
    qsizetype scanned = 0; // no text is scanned twice, whatever the positions say
    for (Segment s : segments) {
        s.start = std::max(s.start, scanned);
        if (s.end <= s.start) continue;
        scanner.scan(s);
        scanned = s.end;
    }
    if (p.tokens_.isEmpty()) return p;

    // A token can hide what made a line no block of its own (a backtick in what would be
    // a fence's info, a pipe that made a table's header one cell too many): the blocks
    // must be the first parse's. The tokens of a top-level block whose blocks differ stay
    // text, so that the rest of the answer keeps its own, as any part of it parsed alone.
    int startDiffered = -1; // the block found to start on another line in the round before
    for (int round = 0;; ++round) {
        QString protectedText;
        protectedText.reserve(markdown.size());
        QList<qsizetype> tokenEnds, shortened; // where each token ends in protectedText, and by how much it is shorter
        qsizetype at = 0;
        for (qsizetype i = 0; i < replacements.size(); ++i) {
            protectedText.append(QStringView(markdown).mid(at, replacements[i].start - at));
            const QString token = tokenText(int(i));
            protectedText.append(token);
            tokenEnds.append(protectedText.size());
            shortened.append(replacements[i].length - token.size());
            at = replacements[i].start + replacements[i].length;
        }
        protectedText.append(QStringView(markdown).mid(at));
        cmark_node *second = parseMarkdown(protectedText.toUtf8(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS);
        // A block's first line in the second parse, as a line of the source (a token may
        // hide line breaks); the blocks are asked in order.
        const QList<qsizetype> protectedStarts = lineStartsOf(protectedText);
        qsizetype passed = 0, shift = 0; // tokens before the line asked last, and what they shortened
        const auto sourceLine = [&](cmark_node *n) {
            const qsizetype q = protectedStarts[std::clamp(linesOf(n).first - 1, 0, int(protectedStarts.size()) - 1)];
            for (; passed < tokenEnds.size() && tokenEnds[passed] <= q; ++passed) shift += shortened[passed];
            return int(std::upper_bound(p.lineStarts_.cbegin(), p.lineStarts_.cend(), q + shift) - p.lineStarts_.cbegin()) - 1;
        };
        int differs = 0;
        cmark_node *m = cmark_node_first_child(first), *n = cmark_node_first_child(second);
        bool sameStart = true;
        for (; m && n && (sameStart = p.blocks_[differs].startLine == sourceLine(n)) && sameBlocks(m, n);
             m = cmark_node_next(m), n = cmark_node_next(n))
            ++differs;
        if (!m && !n) {
            p.root_.reset(second);
            return p;
        }
        cmark_node_free(second);
        p.asText_.resize(p.blocks_.size());
        if (round >= 8) {
            p.tokens_.clear();
            p.asText_.fill(true);
            return p;
        }
        // The blocks whose tokens stay text, from their first line to the next block's: the
        // one that differs; when the second parse's last block ran into the next ones, it
        // and the first of those; when the last block split, it alone. When it starts on
        // another line, the one before ended early or late: a token there, or in it (a pipe
        // that made a table's header one cell too many). The one before goes first; it too
        // when that was not it.
        const auto textOf = [&](int first, int last) {
            return std::pair(p.lineStarts_[p.blocks_[first].startLine],
                             last + 1 < p.blocks_.size() ? p.lineStarts_[p.blocks_[last + 1].startLine] : markdown.size());
        };
        const auto holdsTokens = [&](std::pair<qsizetype, qsizetype> text) {
            return std::any_of(replacements.cbegin(), replacements.cend(),
                               [&](const Replacement &r) { return r.start >= text.first && r.start < text.second; });
        };
        int firstBlamed = differs, lastBlamed = differs;
        if (!m) {
            firstBlamed = lastBlamed = differs - 1;
        } else if (!n) {
            firstBlamed = std::max(0, differs - 1);
        } else if (!sameStart && differs > 0) {
            firstBlamed = differs - 1;
            if (differs != startDiffered && holdsTokens(textOf(firstBlamed, firstBlamed))) lastBlamed = firstBlamed;
            startDiffered = differs;
        }
        const auto [from, to] = textOf(firstBlamed, lastBlamed);
        for (int b = firstBlamed; b <= lastBlamed; ++b) p.asText_[b] = true;
        QList<InlineToken> keptTokens;
        QList<Replacement> keptReplacements;
        for (qsizetype i = 0; i < replacements.size(); ++i) {
            if (replacements[i].start >= from && replacements[i].start < to) continue;
            keptTokens.append(std::move(p.tokens_[i]));
            keptReplacements.append(replacements[i]);
        }
        p.tokens_ = std::move(keptTokens);
        replacements = std::move(keptReplacements);
        if (p.tokens_.isEmpty()) return p;
    }
}
