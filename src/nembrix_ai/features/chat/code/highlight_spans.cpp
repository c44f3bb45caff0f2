/*
 * Turns code into coloured spans by running a script on a worker and replaying the events it
 * returns against a colour map. A request for whole code goes first to the cache, then to the
 * parses under way, and only then to the worker; its continuation stores the result and takes the
 * request off the pending list. Pieces of growing code skip both and also report whether the parse
 * ended open. The cache, the pending list and the done flags share one mutex, which must not be
 * held while a parse is handed over. Failures end as one plain span instead of an error.
 */
#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include "toolkit/js_worker.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QVarLengthArray>

namespace {

// The map is compared by address, which works because the maps are two uncopyable statics that
// live as long as the program.
struct Key {
    QString language;
    QString code;
    const HighlightColorMap *colors = nullptr;
    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &key, size_t seed = 0) {
    return qHashMulti(seed, key.language, key.code, quintptr(key.colors));
}

// The class a node's scope names in the colour maps: its first part
// ("title.function" is a title). A keyword or string inside meta text (a
// preprocessor line) is what the maps call meta-keyword and meta-string.
QString classNameOf(const QString &scope, const QString &parentClass) {
    const qsizetype dot = scope.indexOf(u'.');
    QString name = dot < 0 ? scope : scope.left(dot);
    // Only the direct parent counts. Inside a meta node "string" becomes "meta-string"; a string
    // nested in that one keeps its plain name.
    if (parentClass == u"meta" && (name == u"keyword" || name == u"string")) name.prepend(u"meta-");
    return name;
}

// Marked open, so that a caller does not parse the text after it on its own.
HighlightPart failed(const QString &code) {
    return {plainSpans(code), true};
}

// The part from what the bundled script returns: `open`, and `events` (a string
// opens a node of that scope, a number >= 0 is that many code units of text, -1
// closes the innermost node). Text takes the colour of its innermost node that
// the map knows; adjacent text of one colour is one span.
HighlightPart partFromJson(const QString &code, const QString &json, const HighlightColorMap &colors) {
    // Broken JSON gives an empty object, so `events` is then no array and the check below catches
    // it.
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    const QJsonValue events = doc.object().value(QLatin1String("events"));
    if (!events.isArray()) return failed(code);
    struct Frame {
        QString className;
        QColor color;
    };
    QVarLengthArray<Frame, 16> stack;
    HighlightSpans spans;
    qsizetype pos = 0;
    for (const QJsonValue &event : events.toArray()) {
        if (event.isString()) {
            // This points into the stack, so the new frame is completed before append, which may
            // move the storage.
            const Frame *parent = stack.isEmpty() ? nullptr : &stack.back();
            Frame frame;
            frame.className = classNameOf(event.toString(), parent ? parent->className : QString());
            frame.color = colors.colorOf(frame.className);
            if (!frame.color.isValid() && parent) frame.color = parent->color;
            stack.append(frame);
        } else if (event.isDouble()) {
            const double value = event.toDouble();
            if (value < 0) {
                if (!stack.isEmpty()) stack.removeLast();
                continue;
            }
            const qsizetype length = qsizetype(value);
            // Compared with what is left of the code, so a count can't reach past its end.
            if (length > code.size() - pos) return failed(code);
            const QColor color = stack.isEmpty() ? QColor() : stack.back().color;
            // For "int x", the events "keyword", 3, -1, 2 give "int" in the keyword colour and "
            // x" with an invalid one. If the keyword had no colour in the map, both pieces would
            // join into one span.
            if (!spans.isEmpty() && spans.back().color == color)
                spans.back().text.append(QStringView(code).mid(pos, length));
            else
                spans.append({code.mid(pos, length), color});
            pos += length;
        } else {
            return failed(code);
        }
    }
    // The counts must cover the code exactly, otherwise text would be missing from the display.
    if (pos != code.size()) return failed(code);
    // Empty code produces no events with text; callers still get one span.
    if (spans.isEmpty()) spans = plainSpans(code);
    return {spans, doc.object().value(QLatin1String("open")).toBool(true)};
}

HighlightPart parse(QJSEngine &js, const QString &code, const QString &language, const HighlightColorMap &colors) {
    const std::optional<QString> out =
        toolkit::JsWorker::callForString(js, QStringLiteral("loomHighlight"), {code, language});
    if (!out) return failed(code); // the library failed on this code
    return partFromJson(code, *out, colors);
}

// What a kept result takes, about: the code (its key) and the spans' text, two bytes a character,
// and each span's string and colour with the allocator's share.
qsizetype costOf(const QString &code, const HighlightSpans &spans) {
    // 100 characters in 3 spans cost 400 + 288 + 64 = 752.
    constexpr qsizetype perSpan = 96;
    return 4 * code.size() + perSpan * spans.size() + 64;
}

using LanguageIndex = QHash<QString, QStringList>;

// The index beside `script` (highlight.js: highlight-languages.json) in the first of `folders` that
// has the script, read once per file; empty when there is none (a script with every language).
std::shared_ptr<const LanguageIndex> languageIndex(const QString &script, const QStringList &folders) {
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const LanguageIndex>> read;
    QString path;
    for (const QString &folder : folders) {
        // The first folder holding the script decides, even if it has no index beside it: the
        // index must belong to the script that gets loaded.
        if (!QFileInfo(QDir(folder).filePath(script)).isFile()) continue;
        QString name = script;
        if (name.endsWith(QLatin1String(".js"))) name.chop(3);
        path = QDir(folder).filePath(name + QStringLiteral("-languages.json"));
        break;
    }
    // Held while the file is read, so threads asking together read it once.
    QMutexLocker lock(&mutex);
    if (const auto it = read.constFind(path); it != read.constEnd()) return *it;
    auto index = std::make_shared<LanguageIndex>();
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QStringList scripts;
            for (const QJsonValue &name : it.value().toArray()) scripts.append(name.toString());
            index->insert(it.key(), scripts);
        }
    }
    // A missing index may still be installed later (a build fetching assets): not remembered.
    if (!index->isEmpty()) read.insert(path, index);
    return index;
}

QFuture<HighlightSpans> ready(HighlightSpans spans) {
    QPromise<HighlightSpans> promise;
    promise.start();
    promise.addResult(std::move(spans));
    promise.finish();
    return promise.future();
}

} // namespace

HighlightSpans plainSpans(const QString &code) {
    return {HighlightSpan{code, QColor()}};
}

// Shared with the continuations of running parses, which may outlive the highlighter.
struct CodeHighlighter::State {
    mutable QMutex mutex;
    QCache<Key, HighlightSpans> cache;
    struct Pending {
        QFuture<HighlightSpans> future;
        // Set under the mutex once the continuation has run.
        std::shared_ptr<bool> done;
    };
    QHash<Key, Pending> pending;
    std::atomic<int> parses{0};
};

CodeHighlighter::CodeHighlighter(Options options) : options_(std::move(options)), state_(std::make_shared<State>()) {
    // Reads options_, as the parameter has been moved from.
    state_->cache.setMaxCost(options_.cacheBytes);
}

CodeHighlighter &CodeHighlighter::shared() {
    static CodeHighlighter highlighter;
    return highlighter;
}

QFuture<HighlightSpans> CodeHighlighter::highlight(const QString &code, const QString &language,
                                                   const HighlightColorMap &colors) const {
    Key key{language.toLower(), code, &colors};
    if (key.language.isEmpty() || code.size() > options_.maxLength)
        return ready(plainSpans(code));
    {
        // Released before the parse is started: the continuation takes this mutex too and may run
        // at once on this thread if the future is already finished, which would deadlock.
        QMutexLocker lock(&state_->mutex);
        if (const HighlightSpans *known = state_->cache.object(key)) return ready(*known);
        if (const auto it = state_->pending.constFind(key); it != state_->pending.constEnd()) return it->future;
    }
    toolkit::JsWorker &worker = options_.worker ? *options_.worker : toolkit::JsWorker::shared();
    state_->parses.fetch_add(1);
    auto done = std::make_shared<bool>(false);
    const QString lang = key.language;
    const HighlightColorMap *map = &colors;
    // onFailed comes before then, so a failure also reaches the continuation as plain spans. That
    // clears its pending entry, and the plain result is cached, so the same code isn't parsed
    // again while it is kept.
    QFuture<HighlightSpans> future =
        worker
            .run<HighlightSpans>(scriptsFor(lang),
                                 [code, lang, map](QJSEngine &js) { return parse(js, code, lang, *map).spans; },
                                 options_.timeLimit)
            .onFailed([code] { return plainSpans(code); })
            .then([state = state_, key, done](HighlightSpans spans) {
                QMutexLocker lock(&state->mutex);
                // The cache owns the new copy and deletes it at once if its cost exceeds the whole
                // limit; the caller still gets `spans`.
                state->cache.insert(key, new HighlightSpans(spans), costOf(key.code, spans));
                state->pending.remove(key);
                *done = true;
                return spans;
            });
    QMutexLocker lock(&state_->mutex);
    // If the continuation has already run, nothing would remove an entry added now.
    if (!*done) state_->pending.insert(key, {future, done});
    return future;
}

QFuture<HighlightPart> CodeHighlighter::highlightPart(const QString &code, const QString &language,
                                                      const HighlightColorMap &colors) const {
    const QString lang = language.toLower();
    if (lang.isEmpty() || code.size() > options_.maxLength) {
        QPromise<HighlightPart> promise;
        promise.start();
        // Without a language nothing can be left open; code that is too long was not parsed, so it
        // counts as open.
        promise.addResult(HighlightPart{plainSpans(code), !lang.isEmpty()});
        promise.finish();
        return promise.future();
    }
    toolkit::JsWorker &worker = options_.worker ? *options_.worker : toolkit::JsWorker::shared();
    state_->parses.fetch_add(1);
    const HighlightColorMap *map = &colors;
    return worker
        .run<HighlightPart>(scriptsFor(lang),
                            [code, lang, map](QJSEngine &js) { return parse(js, code, lang, *map); },
                            options_.timeLimit)
        .onFailed([code] { return failed(code); });
}

// Makes the same early checks as highlight, so both agree on what stays plain. A parse still under
// way counts as unknown.
std::optional<HighlightSpans> CodeHighlighter::cached(const QString &code, const QString &language,
                                                      const HighlightColorMap &colors) const {
    const Key key{language.toLower(), code, &colors};
    if (key.language.isEmpty() || code.size() > options_.maxLength) return plainSpans(code);
    QMutexLocker lock(&state_->mutex);
    if (const HighlightSpans *known = state_->cache.object(key)) return *known;
    return std::nullopt;
}

QStringList CodeHighlighter::scriptsFor(const QString &language) const {
    const toolkit::JsWorker &worker = options_.worker ? *options_.worker : toolkit::JsWorker::shared();
    // A language missing from the index adds an empty list, which leaves the core alone.
    return QStringList{options_.script} + languageIndex(options_.script, worker.folders())->value(language.toLower());
}

// Pending entries stay, since each is removed by its own continuation.
void CodeHighlighter::clear() const {
    QMutexLocker lock(&state_->mutex);
    state_->cache.clear();
}

// Counts failed parses and those of highlightPart too, but not answers from the cache or joined
// requests.
int CodeHighlighter::parsesStarted() const {
    return state_->parses.load();
}

QFuture<HighlightSpans> highlightSpans(const QString &code, const QString &language, const HighlightColorMap &colors) {
    return CodeHighlighter::shared().highlight(code, language, colors);
}
