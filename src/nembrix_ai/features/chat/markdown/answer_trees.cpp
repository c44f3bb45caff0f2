/*
 * Runs answer parses on detached worker threads and hands the results back through a job object.
 * `start` queues an AnswerTree and adds a worker if too few are idle; the worker runs the job,
 * then posts its delivery to the application's thread. One mutex in AnswerTrees guards the queue,
 * the worker list and the idle count, while each job has its own for its result and timing. The
 * callback, its context and the slow set have no lock and belong to the UI thread.
 */
#include "nembrix_ai/features/chat/markdown/answer_trees.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <thread>

#include <time.h>

using Clock = std::chrono::steady_clock;

namespace {
// The calling thread's processor time: what a parse cost, however loaded the machine.
std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
} // namespace

AnswerTree::AnswerTree(QString text, CitationSyntax citations, ParseContext before)
    : text_(std::move(text)), citations_(std::move(citations)), before_(before) {}

// The text is compared last, so a cheaper difference settles the answer first.
bool AnswerTree::isFor(const QString &text, const CitationSyntax &citations, const ParseContext &before) const {
    return before.images == before_.images && before.openHtml == before_.openHtml &&
           citations == citations_ && text == text_;
}

bool AnswerTree::wait(QDeadlineTimer deadline) {
    std::unique_lock lock(mutex_);
    const auto left = std::chrono::nanoseconds(std::max<qint64>(0, deadline.remainingTimeNSecs()));
    // A deadline without end becomes 24 hours, since it has no remaining time to convert. True
    // means finished, which includes a job dropped before it started: that one has no tree to
    // take.
    return done_.wait_for(lock, deadline.isForever() ? std::chrono::hours(24) : left, [&] { return finished_; });
}

bool AnswerTree::isDone() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::chrono::milliseconds AnswerTree::parseTime() const {
    std::lock_guard lock(mutex_);
    // The clock's zero point stands for not started; while the parse runs, the time so far is
    // counted up to now.
    if (started_ == Clock::time_point{}) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>((finished_ ? ended_ : Clock::now()) - started_);
}

std::chrono::milliseconds AnswerTree::parseCost() const {
    std::lock_guard lock(mutex_);
    return cpu_;
}

std::optional<ParsedAnswer> AnswerTree::take() {
    std::lock_guard lock(mutex_);
    std::optional<ParsedAnswer> tree = std::move(tree_);
    // A moved-from optional still holds a value, so without the reset a second call would return
    // an emptied tree.
    tree_.reset();
    return tree;
}

// A job is delivered once, through the event loop, so a callback set on the UI thread in the same
// turn as `start` is not missed.
void AnswerTree::whenDone(QObject *context, std::function<void()> onDone) {
    context_ = context;
    onDone_ = std::move(onDone);
}

void AnswerTree::drop() {
    onDone_ = nullptr;
    std::lock_guard lock(mutex_);
    wanted_ = false;
    tree_.reset();
}

void AnswerTree::run() {
    {
        std::lock_guard lock(mutex_);
        // Dropped while queued: it is still marked finished, or a thread in `wait` would sit there
        // until its deadline.
        if (!wanted_) {
            finished_ = true;
            done_.notify_all();
            return;
        }
        started_ = Clock::now();
    }
    // The parse runs without the lock, so isDone, parseTime and drop return at once meanwhile.
    const std::chrono::nanoseconds cpu0 = threadCpuTime();
    ParsedAnswer parsed = ParsedAnswer::parse(text_, citations_, before_);
    const std::chrono::nanoseconds cpu = threadCpuTime() - cpu0;
    std::lock_guard lock(mutex_);
    ended_ = Clock::now();
    cpu_ = std::chrono::duration_cast<std::chrono::milliseconds>(cpu);
    finished_ = true;
    // Checked again because drop may have come during the parse; the tree is then discarded.
    if (wanted_) tree_ = std::move(parsed);
    done_.notify_all();
}

void AnswerTree::deliver() {
    if (!context_ || !onDone_) return;
    // Moved out before the call, so the callback may drop this job or set another callback without
    // destroying the function that is running.
    const std::function<void()> onDone = std::move(onDone_);
    onDone_ = nullptr;
    onDone();
}

// ---- The workers

namespace {
size_t keyOf(const QString &text, const CitationSyntax &citations, const ParseContext &before) {
    // The citations change the parse only through the numbers that are known; a collision
    // only leaves an answer plain.
    size_t seed = qHash(text);
    seed = qHashMulti(seed, before.images, before.openHtml);
    // XOR gives the same key in whatever order the known numbers come.
    for (const QString &n : citations.known()) seed ^= qHash(n);
    return seed;
}
} // namespace

void AnswerTrees::markSlow(const AnswerTree &tree) {
    // The set is emptied whole at 512 entries; a forgotten answer is simply no longer reported as
    // slow.
    if (slow_.size() >= 512) slow_.clear();
    slow_.insert(keyOf(tree.text(), tree.citations(), tree.before()));
}

bool AnswerTrees::isSlow(const QString &text, const CitationSyntax &citations, const ParseContext &before) const {
    return !slow_.isEmpty() && slow_.contains(keyOf(text, citations, before));
}

struct AnswerTrees::Worker {
    std::shared_ptr<AnswerTree> job;
    Clock::time_point since;
};

AnswerTrees::Bounds &AnswerTrees::bounds() {
    static Bounds b;
    return b;
}

AnswerTrees &AnswerTrees::shared() {
    // Never destroyed: a worker may still be deep in a hostile parse when the process ends.
    static AnswerTrees *trees = new AnswerTrees;
    return *trees;
}

AnswerTrees::AnswerTrees() : notifier_(new QObject) {
    // The extensions' registry is a global of the parser's: filled once, here, on this thread.
    ParsedAnswer::parse(QStringLiteral("|a|\n|-|\n"), CitationSyntax(QList<qint64>{}));
    // Functions queued on the notifier run in the thread it lives in, which is why it moves to the
    // application's.
    if (QCoreApplication *app = QCoreApplication::instance()) notifier_->moveToThread(app->thread());
}

std::shared_ptr<AnswerTree> AnswerTrees::start(QString text, CitationSyntax citations, ParseContext before) {
    auto job = std::make_shared<AnswerTree>(std::move(text), std::move(citations), before);
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
    // (A worker woken but not yet running still counts as idle.)
    if (int(queue_.size()) > idle_) grow();
    jobs_.notify_one();
    return job;
}

int AnswerTrees::activeLocked() const {
    // Goes by elapsed time, not processor time. With a bound of 250 ms, a job begun 100 ms ago
    // counts and one begun 300 ms ago does not; a worker without a job counts too.
    const Clock::time_point overdue = Clock::now() - bounds().plainAfter;
    return int(std::count_if(workers_.cbegin(), workers_.cend(),
                             [&](const std::shared_ptr<Worker> &w) { return !w->job || w->since > overdue; }));
}

int AnswerTrees::busyWorkers() const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(workers_.cbegin(), workers_.cend(), [](const std::shared_ptr<Worker> &w) { return bool(w->job); }));
}

int AnswerTrees::overdueWorkers() const {
    std::lock_guard lock(mutex_);
    return int(workers_.size()) - activeLocked();
}

// Workers become overdue just by time passing, which wakes nobody, so jobs left waiting need this
// call to get another worker.
void AnswerTrees::nudge() {
    std::lock_guard lock(mutex_);
    if (int(queue_.size()) > idle_) grow();
}

void AnswerTrees::grow() {
    if (activeLocked() >= maxActive || int(workers_.size()) >= maxWorkers) return;
    auto worker = std::make_shared<Worker>();
    // Listed under the caller's lock before the thread runs, so the next `grow` already counts it.
    workers_.push_back(worker);
    std::thread([this, worker] { work(worker); }).detach();
}

void AnswerTrees::work(const std::shared_ptr<Worker> &self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // The queue is looked at under the lock even on a timeout, so a job pushed at the last
        // moment is taken rather than left behind.
        const bool got = jobs_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); });
        --idle_;
        if (!got) break; // idle for long: the next job starts a worker again
        std::shared_ptr<AnswerTree> job = queue_.front();
        queue_.pop_front();
        self->job = job;
        self->since = Clock::now();
        // Released for the parse, so other jobs can be queued and taken meanwhile.
        lock.unlock();
        job->run();
        // Told on the UI thread; the notifier is never destroyed.
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(notifier_, [job] { job->deliver(); }, Qt::QueuedConnection);
        lock.lock();
        // Cleared before the count, so this worker counts as active again: with two others active
        // that makes three, and it ends.
        self->job.reset();
        // A worker that ran past the bound made room for another: past maxActive, it ends.
        if (activeLocked() > maxActive) break;
    }
    // Both ways out of the loop hold the lock here, as the list requires.
    workers_.erase(std::find(workers_.begin(), workers_.end(), self));
}
