#pragma once
// What the files of AnswerDocument share: the chunks of long tables, results of work off the UI
// thread, link references. Not for other folders.

#include "nembrix_ai/features/chat/markdown/answer_layout.h"

#include <QColor>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace answer {

// A long table is written as chunks, one after the other with an empty block between
// them: the chunk after `t`, or before it.
inline QTextTable *nextChunk(const QTextDocument *doc, const QTextTable *t) {
    const QTextBlock b = doc->findBlock(t->lastPosition() + 1).next();
    QTextTable *next = b.isValid() ? QTextCursor(b).currentTable() : nullptr;
    return next && next != t && next->format().boolProperty(TableChunk) ? next : nullptr;
}
inline QTextTable *previousChunk(const QTextDocument *doc, const QTextTable *t) {
    if (!t->format().boolProperty(TableChunk)) return nullptr;
    const QTextBlock b = doc->findBlock(t->firstPosition()).previous().previous();
    QTextTable *previous = b.isValid() ? QTextCursor(b).currentTable() : nullptr;
    return previous != t ? previous : nullptr;
}

// Calls `onResult` on `owner`'s thread with the future's result, unless the future
// fails or `owner` is gone first (a continuation with a context would assert then).
template <typename T, typename F>
inline void whenReady(QObject *owner, const QFuture<T> &future, F onResult) {
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, onResult = std::move(onResult)]() mutable {
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        // Failed or cancelled: no result (asking for one would wait for ever).
        if (done.isCanceled() || done.resultCount() < 1) return;
        T result;
        try {
            result = done.result();
        } catch (...) {
            return;
        }
        onResult(result);
    });
    watcher->setFuture(future);
}

// Whether a line of `text` may define a link reference ("[label]: destination", also
// inside quotes and list items). A definition changes the links of blocks before it
// and after it, so such a text is never parsed in parts. Errs on the side of yes.
inline bool mayDefineReference(QStringView text) {
    static const QRegularExpression definition(QStringLiteral("^[ \\t>*+\\-.)0-9]*\\[[^\\]\\n]*\\]:"),
                                               QRegularExpression::MultilineOption);
    return text.contains(u"]:") && definition.match(text).hasMatch();
}

// The colour a picture of a table is drawn on: an opaque one, else none (0).
inline QRgb groundOf(const QColor &ground) {
    return ground.isValid() && ground.alpha() == 255 ? ground.rgba() : 0;
}

} // namespace answer
