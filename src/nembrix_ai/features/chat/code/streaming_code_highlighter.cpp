#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"

#include <QTimer>

#include <algorithm>

StreamingCodeHighlighter::StreamingCodeHighlighter(QString language, const HighlightColorMap &colors, Options options,
                                                   QObject *parent)
    : QObject(parent), highlight_(std::move(options.highlight)), pause_(new QTimer(this)),
      watcher_(new QFutureWatcher<Update>(this)) {
    connect(watcher_, &QFutureWatcherBase::finished, this, &StreamingCodeHighlighter::apply);
    if (!highlight_) {
        const HighlightColorMap *map = &colors;
        highlight_ = [language, map](const QString &code) {
            return CodeHighlighter::shared().highlightPart(code, language, *map);
        };
    }
    pause_->setSingleShot(true);
    pause_->setInterval(options.pause);
    connect(pause_, &QTimer::timeout, this, [this] {
        wanted_ = std::max(wanted_, code_.size());
        startParse();
    });
}

void StreamingCodeHighlighter::setCode(const QString &code) {
    code_ = code;
    const qsizetype lineEnd = code.lastIndexOf(u'\n') + 1;
    if (lineEnd > wanted_) wanted_ = lineEnd;
    startParse();
    // An unfinished last line is parsed once the text stops growing for a moment.
    if (code.size() > lineEnd && code.size() != requested_)
        pause_->start();
    else
        pause_->stop();
}

void StreamingCodeHighlighter::startParse() {
    const qsizetype target = std::min(wanted_, code_.size());
    if (parsing_ || target <= requested_) return;
    parsing_ = true;
    requested_ = target;
    // Only the text after the last restart point is copied and parsed.
    const QString piece = code_.mid(base_, target - base_);
    // The watcher belongs to this object: a result that comes after it is gone goes nowhere.
    watcher_->setFuture(highlight_(piece).then(
        QtFuture::Launch::Async, [before = spans_, base = base_, baseSpans = baseSpans_, piece](HighlightPart part) {
            return merge(before, base, baseSpans, part, piece);
        }));
}

void StreamingCodeHighlighter::apply() {
    parsing_ = false;
    if (!watcher_->future().isValid() || watcher_->isCanceled() || watcher_->future().resultCount() == 0) return;
    Update update = watcher_->result();
    spans_ = std::move(update.all);
    highlightedLength_ = update.to;
    if (update.checkpoint) {
        base_ = update.to;
        baseSpans_ = spans_;
    }
    emit highlighted(update.from, update.to, update.tail);
    startParse();
}

// Puts the part (the parse of `piece`, the text from `base` on) after the spans
// before `base`, finds the first position whose colour differs from the previous
// result (moved back to the start of its line) and takes the spans from there on.
// Only the text after `base` is compared.
StreamingCodeHighlighter::Update StreamingCodeHighlighter::merge(const HighlightSpans &before, qsizetype base,
                                                                 const HighlightSpans &baseSpans,
                                                                 const HighlightPart &part, const QString &piece) {
    Update update;
    update.to = base + piece.size();
    update.checkpoint = piece.endsWith(u'\n') && !part.open;
    update.all = baseSpans;
    for (const HighlightSpan &s : part.spans) {
        if (!update.all.isEmpty() && update.all.back().color == s.color)
            update.all.back().text += s.text;
        else
            update.all.append(s);
    }

    // The previous result's spans from `base` on, as (end, colour), walked beside the part's.
    std::vector<std::pair<qsizetype, QColor>> old;
    qsizetype oldEnd = 0;
    for (const HighlightSpan &s : before) {
        oldEnd += s.text.size();
        if (oldEnd > base) old.emplace_back(oldEnd, s.color);
    }
    const qsizetype common = std::min(oldEnd, update.to);
    qsizetype firstDifference = common;
    qsizetype pos = base;
    size_t i = 0;
    qsizetype j = 0;
    qsizetype partEnd = base + (part.spans.isEmpty() ? 0 : part.spans[0].text.size());
    while (pos < common) {
        while (i < old.size() && old[i].first <= pos) ++i;
        while (j < part.spans.size() && partEnd <= pos)
            if (++j < part.spans.size()) partEnd += part.spans[j].text.size();
        if (i >= old.size() || j >= part.spans.size() || old[i].second != part.spans[j].color) {
            firstDifference = pos;
            break;
        }
        pos = std::min(old[i].first, partEnd);
    }
    // `base` is a line start: the line's start is found within the piece.
    update.from = firstDifference > base ? base + piece.lastIndexOf(u'\n', firstDifference - base - 1) + 1 : base;

    qsizetype start = 0;
    for (const HighlightSpan &s : update.all) {
        const qsizetype stop = start + s.text.size();
        if (stop > update.from) update.tail.append({s.text.mid(std::max<qsizetype>(0, update.from - start)), s.color});
        start = stop;
    }
    return update;
}
