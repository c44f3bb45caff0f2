#pragma once
// Parses answers off the UI thread.
//
// An answer's text comes from outside, and the next shape its parser is slow on will too:
// the UI thread never parses an answer it shows, it asks for the parse here and waits for it
// a moment at most (Bounds::wait). A parse not done by then is drawn as plain text until it
// is; one that runs past Bounds::plainAfter stays plain. A few workers parse, one job each;
// a worker whose parse has run past that bound no longer counts as one, so an answer that
// keeps its worker busy for minutes holds up no other. A job no longer wanted is not parsed
// when it has not started, and its tree is freed when it has.
//
// The parser's extensions are registered once, on the first use here (from the UI thread),
// before any worker parses.

#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/citation_syntax.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

class AnswerTree {
public:
    AnswerTree(QString text, CitationSyntax citations, ParseContext before);

    const QString &text() const { return text_; }
    const CitationSyntax &citations() const { return citations_; }
    const ParseContext &before() const { return before_; }
    // Whether it is a parse of `text` with these citations and what came before.
    bool isFor(const QString &text, const CitationSyntax &citations, const ParseContext &before) const;

    // Waits until parsed or `deadline`; whether parsed.
    bool wait(QDeadlineTimer deadline);
    bool isDone() const;
    // How long its parse took, or has run so far; zero while it waits for a worker.
    std::chrono::milliseconds parseTime() const;
    // The processor time its parse took, once done.
    std::chrono::milliseconds parseCost() const;
    // The tree once parsed (taken once; none after).
    std::optional<ParsedAnswer> take();
    // Calls `onDone` on `context`'s thread once parsed, unless `context` is gone or the job
    // was dropped first.
    void whenDone(QObject *context, std::function<void()> onDone);
    // No longer wanted.
    void drop();

private:
    friend class AnswerTrees;
    void run();
    void deliver();

    const QString text_;
    const CitationSyntax citations_;
    const ParseContext before_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool wanted_ = true;
    std::optional<ParsedAnswer> tree_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point ended_{};
    std::chrono::milliseconds cpu_{};
    // UI thread only.
    QPointer<QObject> context_;
    std::function<void()> onDone_;
};

class AnswerTrees {
public:
    struct Bounds {
        // How long the UI thread waits for a parse it needs now.
        std::chrono::milliseconds wait{20};
        // A parse that takes longer (processor time) leaves its answer plain.
        std::chrono::milliseconds plainAfter{250};
    };
    // Shared by every answer; tests lengthen or shorten them.
    static Bounds &bounds();

    // The workers of the process; first asked for on the UI thread.
    static AnswerTrees &shared();

    // Starts parsing `text` (clean, see ParsedAnswer::clean()).
    std::shared_ptr<AnswerTree> start(QString text, CitationSyntax citations, ParseContext before = {});
    // The workers parsing now, and those whose parse has run past plainAfter.
    int busyWorkers() const;
    int overdueWorkers() const;
    // Starts a worker for the jobs that wait, when those busy have all run past plainAfter.
    void nudge();
    // Parses that ran past plainAfter, remembered (the last few hundred) so that an answer
    // shown again is not parsed again: UI thread only.
    void markSlow(const AnswerTree &tree);
    bool isSlow(const QString &text, const CitationSyntax &citations, const ParseContext &before) const;

    // Workers parsing at once, not counting those past plainAfter; and all of them at most.
    static constexpr int maxActive = 2;
    static constexpr int maxWorkers = 10;

private:
    AnswerTrees();
    struct Worker;
    void work(const std::shared_ptr<Worker> &self);
    // Starts a worker when a job waits and every worker is busy with one not overdue (lock held).
    void grow();
    int activeLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable jobs_;
    std::deque<std::shared_ptr<AnswerTree>> queue_;
    std::vector<std::shared_ptr<Worker>> workers_;
    int idle_ = 0;
    QObject *notifier_ = nullptr;
    QSet<size_t> slow_;
};
