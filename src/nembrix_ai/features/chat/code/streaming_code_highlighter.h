#pragma once
// Colours the open code block at the end of a streaming answer without a parse
// per delta. The Markdown builder hands it the block's code after each update it
// applies (cheap: it looks only at the text after the last parse). A parse starts
// when a line has been completed, or for an unfinished last line once the stream
// has paused; at most one runs at a time, always with the latest text. A parse
// covers only the text after the last line end at which an earlier parse ended
// outside any construct (comment, string, open tag), so its cost follows what is
// new, not the block's length. Each result arrives as the spans of what changed:
// from the start of the first line whose colours differ from the previous result
// to the end of the parsed text, worked out off the UI thread. When the stream
// ends, the whole block is parsed once more by the builder (highlightSpans).

#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;

struct StreamingCodeHighlighterOptions {
    // How long an unfinished last line waits for more text before it is parsed too.
    std::chrono::milliseconds pause{400};
    // Parses a piece of the block; default: CodeHighlighter::shared().highlightPart
    // with the language and colours given.
    std::function<QFuture<HighlightPart>(const QString &code)> highlight;
};

class StreamingCodeHighlighter : public QObject {
    Q_OBJECT
public:
    using Options = StreamingCodeHighlighterOptions;

    StreamingCodeHighlighter(QString language, const HighlightColorMap &colors, Options options = {},
                             QObject *parent = nullptr);

    // The block's code so far.
    void setCode(const QString &code);

    // The spans of the text parsed so far, and that text's length.
    const HighlightSpans &spans() const { return spans_; }
    qsizetype highlightedLength() const { return highlightedLength_; }
    bool isParsing() const { return parsing_; }

signals:
    // `spans` colour the code from `from` to `to`; text before `from` keeps its colours.
    void highlighted(qsizetype from, qsizetype to, const HighlightSpans &spans);

private:
    struct Update {
        qsizetype from = 0;
        qsizetype to = 0;
        HighlightSpans tail; // the spans of [from, to)
        HighlightSpans all;  // the spans of [0, to)
        bool checkpoint = false;
    };
    static Update merge(const HighlightSpans &before, qsizetype base, const HighlightSpans &baseSpans,
                        const HighlightPart &part, const QString &piece);
    void startParse();
    void apply();

    std::function<QFuture<HighlightPart>(const QString &code)> highlight_;
    QTimer *pause_;
    QFutureWatcher<Update> *watcher_;
    QString code_;
    qsizetype wanted_ = 0;    // the length the next parse should reach
    qsizetype requested_ = 0; // the length the last parse reached
    bool parsing_ = false;
    qsizetype base_ = 0;      // parses start here: a line start outside any construct
    HighlightSpans baseSpans_; // the spans of [0, base_)
    HighlightSpans spans_;
    qsizetype highlightedLength_ = 0;
};
