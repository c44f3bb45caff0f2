#pragma once
// Syntax highlighting of code in answers and in the side panel: highlight.js
// (bundled into the assets) on the shared script worker, so the UI thread never
// parses. The worker's engine loads the library's core and, before the first code
// in a language, that language's script and those of the languages it embeds. Results are coloured with a HighlightColorMap and
// kept by (language, code, map); a failed or interrupted parse, a block longer
// than the limit and code without a language give one plain span.

#include "nembrix_ai/features/chat/code/highlight_color_map.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace toolkit {
class JsWorker;
}

struct HighlightSpan {
    QString text;
    QColor color; // invalid: no colour of its own (the map's base colour shows)
    bool operator==(const HighlightSpan &) const = default;
};
using HighlightSpans = QList<HighlightSpan>;

// The whole code as one plain span.
HighlightSpans plainSpans(const QString &code);

// A parsed piece of code: its spans, and whether the parse ended inside a
// construct (a comment, a string, an open tag) that text after it continues.
// Text after a piece that is not open can be parsed on its own.
struct HighlightPart {
    HighlightSpans spans;
    bool open = false;
};

struct CodeHighlighterOptions {
    toolkit::JsWorker *worker = nullptr; // nullptr: the shared worker
    std::chrono::milliseconds timeLimit{std::chrono::seconds(5)};
    qsizetype maxLength = 200'000;   // longer code stays plain
    // About how many bytes the kept results may take: the code they are kept by, their spans' text
    // and each span's own.
    qsizetype cacheBytes = 4 << 20;
    // The library's core; NAME-languages.json beside it (when there is one) maps each language name
    // and alias, in lower case, to the scripts that language needs, loaded after the core.
    QString script = QStringLiteral("highlight.js");
};

class CodeHighlighter {
public:
    using Options = CodeHighlighterOptions;

    explicit CodeHighlighter(Options options = {});
    // The one the application uses (highlightSpans below).
    static CodeHighlighter &shared();

    // The spans of `code` in `language` (any case; empty: none). Ready at once
    // for code without a language, longer than the limit or already known; one
    // parse at a time per distinct request. Never fails.
    QFuture<HighlightSpans> highlight(const QString &code, const QString &language,
                                      const HighlightColorMap &colors) const;
    // Parses `code` without the cache and tells whether the parse ended open: for
    // the growing code block of a streaming answer. A failure gives a plain, open part.
    QFuture<HighlightPart> highlightPart(const QString &code, const QString &language,
                                         const HighlightColorMap &colors) const;
    // The spans when they are known without parsing (see highlight), else none.
    std::optional<HighlightSpans> cached(const QString &code, const QString &language,
                                         const HighlightColorMap &colors) const;
    // The scripts a parse in `language` (any case) needs loaded, in order: the core first; the
    // core alone for a language it has no script for (parsed as plain text).
    QStringList scriptsFor(const QString &language) const;
    // Forgets the spans kept (a session ended); parses under way still finish.
    void clear() const;
    // Parses handed to the script worker so far.
    int parsesStarted() const;

private:
    struct State;
    Options options_;
    std::shared_ptr<State> state_;
};

// CodeHighlighter::shared().highlight(code, language, colors).
QFuture<HighlightSpans> highlightSpans(const QString &code, const QString &language, const HighlightColorMap &colors);
