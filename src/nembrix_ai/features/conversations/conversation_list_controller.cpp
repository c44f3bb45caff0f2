/*
 * Keeps the conversation list in memory, applies each edit to it before the service answers, and
 * reverses the edit when the request fails. The service calls follow one pattern: take a guarded
 * pointer to the controller, change rows_, notify, wait, then touch members again only if the
 * controller still exists and is not disposed. Deletion is split in two: softDelete moves a row
 * from rows_ to pending_ and starts a timer, and then either commitDelete or undoDelete claims the
 * entry through its done flag. The session's flush and dispose push the remaining entries through
 * the same commitDelete.
 */
#include "nembrix_ai/features/conversations/conversation_list_controller.h"

#include "nembrix_kit/session/nembrix_session.h"
#include "toolkit/async.h"

#include <QPromise>
#include <QSet>

#include <algorithm>

namespace {

// The upper bound is size, not size - 1, because inserting at the end is valid. A remembered index
// of 5 in a list that now has 3 rows becomes 3.
int clamped(int index, qsizetype size) { return std::clamp(index, 0, int(size)); }

} // namespace

ConversationListController::ConversationListController(AssistantApi &api, std::shared_ptr<NembrixKeyValueStore> store,
                                                       NembrixSession &session, QObject *parent)
    : QObject(parent), api_(&api), store_(std::move(store)), session_(&session) {
    QPointer<ConversationListController> self(this);
    // The session may call this at a time of its own choosing, so the callback holds a guarded
    // pointer instead of a bare this.
    removePendingWork_ = session.addPendingWork([self]() { return flushDeletes(self); });
    toolkit::fireAndForget(restoreSort());
}

ConversationListController::~ConversationListController() {
    // Unregisters the flush callback. The check is needed because calling an empty std::function
    // throws.
    if (removePendingWork_) removePendingWork_();
}

void ConversationListController::notify() {
    if (!disposed_) emit changed();
}

void ConversationListController::retitled(const QString &id, const QString &title) {
    if (!disposed_) emit titleSent(TitleChange{id, title}, QPrivateSignal());
}

QMetaObject::Connection ConversationListController::titleChanges(QObject *context,
                                                                 std::function<void(const TitleChange &)> listener) {
    // Posted at the moment of sending: a listener gets exactly the changes sent while it listens,
    // and gets them after the sender's step, in the order sent.
    return connect(this, &ConversationListController::titleSent, context,
                   [context, listener = std::move(listener)](const TitleChange &change) {
                       // The call is posted to context, so destroying context also discards calls
                       // not yet delivered. Each posted call carries its own copy of the listener;
                       // disconnecting therefore stops new changes but not those already posted.
                       QMetaObject::invokeMethod(context, [listener, change] { listener(change); },
                                                 Qt::QueuedConnection);
                   });
}

int ConversationListController::indexOf(const QString &id) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return int(i);
    return -1;
}

std::optional<ConversationSummary> ConversationListController::rowOf(const QString &id) const {
    const int index = indexOf(id);
    if (index < 0) return std::nullopt;
    return rows_[index];
}

std::optional<QString> ConversationListController::titleOf(const QString &id) const {
    const int index = indexOf(id);
    if (index < 0) return std::nullopt;
    return rows_[index].title;
}

QList<ConversationSummary> ConversationListController::cleaned(const QList<ConversationSummary> &rows) const {
    // One set serves both filters: it starts with the ids pending deletion and then collects each
    // id that is kept. With b pending, the rows a, b, a, c become a, c.
    QSet<QString> seen;
    for (const auto &pending : pending_) seen.insert(pending->summary.id);
    QList<ConversationSummary> kept;
    kept.reserve(rows.size());
    for (const ConversationSummary &row : rows) {
        if (seen.contains(row.id)) continue;
        seen.insert(row.id);
        kept.append(row);
    }
    return kept;
}

// Any row with the same id is dropped first, so this both adds a new row and moves a listed one,
// and the id stays unique.
void ConversationListController::place(const ConversationSummary &summary) {
    QList<ConversationSummary> rows;
    rows.reserve(rows_.size() + 1);
    for (const ConversationSummary &row : rows_)
        if (row.id != summary.id) rows.append(row);
    qsizetype at = 0;
    // A pinned summary keeps position 0. An unpinned one first skips the pinned rows, and without
    // an activity time it stays right there, at the top of the unpinned ones.
    if (!summary.pinned) {
        while (at < rows.size() && rows[at].pinned) ++at;
        if (at == rows.size()) {
            // no unpinned row: the end
        } else if (summary.lastMessageAt) {
            const qint64 mine = summary.lastMessageAt->toMSecsSinceEpoch();
            // Rows without a time are passed over, and so are rows of equal time. With one pinned
            // row followed by activity times 50 and 30, a summary with time 40 passes the first
            // two and lands at index 2.
            while (at < rows.size() &&
                   (!rows[at].lastMessageAt || rows[at].lastMessageAt->toMSecsSinceEpoch() >= mine))
                ++at;
        }
    }
    rows.insert(at, summary);
    rows_ = std::move(rows);
}

void ConversationListController::replace(
    const QString &id, const std::function<ConversationSummary(const ConversationSummary &)> &change) {
    const int index = indexOf(id);
    // An id that is not listed is ignored, so callers can use this after a wait without checking
    // that the row is still there.
    if (index < 0) return;
    QList<ConversationSummary> rows = rows_;
    rows[index] = change(rows_[index]);
    rows_ = std::move(rows);
}

// Does not look for duplicates: callers must first make sure that the id is not listed.
void ConversationListController::insertAt(int index, const ConversationSummary &summary) {
    QList<ConversationSummary> rows = rows_;
    rows.insert(clamped(index, rows.size()), summary);
    rows_ = std::move(rows);
}

// ---- Loading

QCoro::Task<> ConversationListController::refresh() {
    QPointer<ConversationListController> self(this);
    // Numbers this refresh. If 1 and 2 overlap and the answer to 1 comes first, 1 no longer equals
    // refreshId_ and that answer is dropped, with loading_ left set for 2.
    const quint64 id = ++refreshId_;
    loading_ = true;
    error_ = nullptr;
    notify();

    const QPointer<AssistantApi> api = api_;
    // The query and the API pointer are locals of the coroutine, so they last through the wait
    // even if the controller does not.
    AssistantApi::ConversationQuery query;
    std::optional<ConversationPage> page;
    std::exception_ptr failure;
    try {
        page = co_await api->conversations(query);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refresh started later owns the outcome, so an older answer never overwrites a newer one.
    if (!self || disposed_ || id != refreshId_) co_return;
    if (page) {
        // The service may still list a conversation whose deletion waits out its grace period;
        // cleaned keeps it from reappearing.
        rows_ = cleaned(page->items);
        nextCursor_ = page->nextCursor;
    } else {
        error_ = failure;
    }
    loading_ = false;
    notify();
}

QCoro::Task<> ConversationListController::loadMore() {
    // A running refresh blocks this too, since it is about to replace both the rows and the cursor
    // that this page would continue from.
    if (!nextCursor_ || loadingMore_ || loading_) co_return;
    QPointer<ConversationListController> self(this);
    loadingMore_ = true;
    notify();

    const QPointer<AssistantApi> api = api_;
    AssistantApi::ConversationQuery query;
    query.cursor = nextCursor_;
    std::optional<ConversationPage> page;
    std::exception_ptr failure;
    try {
        page = co_await api->conversations(query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_) co_return;
    if (page) {
        // A page can repeat rows that are already here, for instance one that a local change
        // placed. With a and b listed, a page of b and c adds only c; cleaned then removes pending
        // deletions and repeats within the page itself.
        QSet<QString> listed;
        for (const ConversationSummary &row : rows_) listed.insert(row.id);
        QList<ConversationSummary> fresh;
        for (const ConversationSummary &row : page->items)
            if (!listed.contains(row.id)) fresh.append(row);
        rows_ = rows_ + cleaned(fresh);
        nextCursor_ = page->nextCursor;
    } else {
        // The cursor is left alone, so the next call asks for the same page again.
        error_ = failure;
    }
    loadingMore_ = false;
    notify();
}

// ---- Changes

QCoro::Task<QString> ConversationListController::create() { return create(std::optional<QString>()); }

// Unlike the other changes this one waits for the service first, because the row needs the id it
// assigns; a failure therefore leaves nothing to put back.
QCoro::Task<QString> ConversationListController::create(std::optional<QString> projectId) {
    QPointer<ConversationListController> self(this);
    const QPointer<AssistantApi> api = api_;
    std::optional<QString> project = projectId;
    const QString id = co_await api->createConversation(project);
    // The conversation exists at the service by now, so the caller still gets its id even if this
    // list can no longer show it.
    if (!self || disposed_) co_return id;
    ConversationSummary summary;
    summary.id = id;
    summary.projectId = projectId;
    // The new summary has no activity time, which is what makes place put it directly below the
    // pinned rows.
    place(summary);
    selectedId_ = id;
    notify();
    co_return id;
}

void ConversationListController::select(std::optional<QString> id) {
    if (id == selectedId_) return;
    selectedId_ = std::move(id);
    notify();
}

QCoro::Task<std::optional<ConversationSummary>> ConversationListController::archive(QString id) {
    const int index = indexOf(id);
    if (index < 0) co_return std::nullopt;
    QPointer<ConversationListController> self(this);
    // The row and its index are kept for the failure path, since the list itself no longer has
    // them.
    const ConversationSummary removed = rows_[index];
    QList<ConversationSummary> rows = rows_;
    rows.removeAt(index);
    rows_ = std::move(rows);
    // It leaves the list as a deleted one does: the chat that showed it turns to a new one.
    const bool wasSelected = selectedId_ == id;
    if (wasSelected) selectedId_.reset();
    notify();

    const QPointer<AssistantApi> api = api_;
    AssistantApi::ConversationChanges changes;
    changes.archived = true;
    try {
        co_await api->updateConversation(id, changes);
    } catch (...) {
        // The row may have been listed again during the wait, by a refresh for example, and
        // inserting it a second time would duplicate its id.
        if (self && !disposed_ && indexOf(id) < 0) {
            insertAt(index, removed);
            // Shown again, unless another chat was chosen meanwhile.
            if (wasSelected && !selectedId_) selectedId_ = id;
            notify();
        }
        throw;
    }
    co_return removed.copyWith({.pinned = false, .archived = true});
}

QCoro::Task<> ConversationListController::unarchive(ConversationSummary summary) {
    QPointer<ConversationListController> self(this);
    // Remembers whether this call added the row. A row that was listed before the call is left
    // alone on failure.
    bool listed = false;
    if (indexOf(summary.id) < 0) {
        place(summary.copyWith({.pinned = false, .archived = false}));
        notify();
        listed = true;
    }
    const QPointer<AssistantApi> api = api_;
    AssistantApi::ConversationChanges changes;
    changes.archived = false;
    ConversationSummary answer;
    try {
        answer = co_await api->updateConversation(summary.id, changes);
    } catch (...) {
        if (listed && self && !disposed_) {
            // Removed by id rather than by position, as other changes may have shifted the rows
            // during the wait.
            QList<ConversationSummary> rows;
            for (const ConversationSummary &row : rows_)
                if (row.id != summary.id) rows.append(row);
            rows_ = std::move(rows);
            notify();
        }
        throw;
    }
    // The service may have kept the pin through the archive: the row listed here takes the pin
    // state it answers with, as a refresh would show it.
    if (!listed || !self || disposed_ || answer.id != summary.id) co_return;
    // If the answer says pinned, the row just listed as unpinned moves to the very top. The copy
    // is made from the current row, so a title changed during the wait is kept.
    if (const int at = indexOf(summary.id); at >= 0 && rows_[at].pinned != answer.pinned) {
        place(rows_[at].copyWith({.pinned = answer.pinned}));
        notify();
    }
}

QCoro::Task<> ConversationListController::rename(QString id, QString title) {
    const QString trimmed = title.trimmed();
    const std::optional<QString> old = titleOf(id);
    // The old title is needed to reverse the change, so an unlisted conversation stops here as
    // well.
    if (trimmed.isEmpty() || !old || *old == trimmed) co_return;
    QPointer<ConversationListController> self(this);
    // Builds a change that sets only the title of whatever the row holds when it is applied; a pin
    // or project changed during the wait survives.
    const auto withTitle = [](const QString &text) {
        return [text](const ConversationSummary &row) { return row.copyWith({.title = text}); };
    };
    replace(id, withTitle(trimmed));
    retitled(id, trimmed);
    notify();

    const QPointer<AssistantApi> api = api_;
    AssistantApi::ConversationChanges changes;
    changes.title = trimmed;
    ConversationSummary answer;
    try {
        answer = co_await api->updateConversation(id, changes);
    } catch (...) {
        if (self && !disposed_) {
            // Reversed only while the row still shows this title. If "A" was renamed to "B" and
            // then to "C", a failure of the first request leaves "C" in place.
            if (titleOf(id) == trimmed) replace(id, withTitle(*old));
            // Listeners were already told the typed title, so they are told what holds now: the
            // row's current title, or the old one if the row is gone.
            retitled(id, titleOf(id).value_or(*old));
            notify();
        }
        throw;
    }
    if (!self || disposed_) co_return;
    // An empty title in the answer is not taken over; the typed one stays.
    if (!answer.title.isEmpty() && answer.title != trimmed) {
        replace(id, withTitle(answer.title));
        retitled(id, answer.title);
        notify();
    }
}

QCoro::Task<> ConversationListController::setPinned(QString id, bool pinned) {
    const int index = indexOf(id);
    if (index < 0 || rows_[index].pinned == pinned) co_return;
    QPointer<ConversationListController> self(this);
    // The index read above is the position before this move, and the failure path depends on it.
    place(rows_[index].copyWith({.pinned = pinned}));
    notify();

    const QPointer<AssistantApi> api = api_;
    AssistantApi::ConversationChanges changes;
    changes.pinned = pinned;
    try {
        co_await api->updateConversation(id, changes);
    } catch (...) {
        if (self && !disposed_) {
            const int now = indexOf(id);
            // A row that has gone, or whose pin was switched again meanwhile, is left as it is.
            if (now >= 0 && rows_[now].pinned == pinned) {
                const ConversationSummary back = rows_[now].copyWith({.pinned = !pinned});
                QList<ConversationSummary> rows = rows_;
                rows.removeAt(now);
                // Goes back to its former position rather than through place, which would sort it
                // by activity. A row pinned from index 4 moves to 0; on failure it is taken from 0
                // and inserted at 4, or at the end if fewer rows remain.
                rows.insert(clamped(index, rows.size()), back);
                rows_ = std::move(rows);
                notify();
            }
        }
        throw;
    }
}

QCoro::Task<> ConversationListController::moveToProject(QString id, std::optional<QString> projectId) {
    const std::optional<ConversationSummary> row = rowOf(id);
    // Only a listed row can show that nothing would change; for an unlisted conversation the
    // request is sent regardless.
    if (row && row->projectId == projectId) co_return;
    QPointer<ConversationListController> self(this);
    if (row) {
        replace(id, [&](const ConversationSummary &r) { return r.inProject(projectId); });
        notify();
    }
    const QPointer<AssistantApi> api = api_;
    std::optional<QString> project = projectId;
    try {
        co_await api->moveConversation(id, project);
    } catch (...) {
        if (row && self && !disposed_) {
            const std::optional<ConversationSummary> now = rowOf(id);
            // If the row was moved on to another project during the wait, that later move stands.
            if (now && now->projectId == projectId) {
                replace(id, [&](const ConversationSummary &r) { return r.inProject(row->projectId); });
                notify();
            }
        }
        throw;
    }
}

// ---- Deletion with a grace period

std::shared_ptr<PendingDelete> ConversationListController::softDelete(const QString &id) {
    const int index = indexOf(id);
    if (index < 0) return nullptr;
    auto pending = std::make_shared<PendingDelete>();
    pending->summary = rows_[index];
    pending->index = index;
    // The account is noted now, because a different one may be signed in when the grace period
    // ends; commitDelete compares the two.
    if (session_) {
        if (const NembrixCredentialPtr credential = session_->credential()) pending->accountId = credential->accountId;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timer's callback does not keep the entry alive: once nobody holds it, a timeout finds
    // nothing and does nothing.
    const std::weak_ptr<PendingDelete> weak = pending;
    connect(timer, &QTimer::timeout, this, [this, weak] {
        if (const auto due = weak.lock()) toolkit::fireAndForget(commitDelete(due));
    });
    timer->start(deleteGrace);
    pending->timer = timer;
    // Added before listeners are notified, so they already find the entry in pendingDeletes when
    // the row disappears.
    pending_.append(pending);

    QList<ConversationSummary> rows = rows_;
    rows.removeAt(index);
    rows_ = std::move(rows);
    if (selectedId_ == id) selectedId_.reset();
    notify();
    return pending;
}

void ConversationListController::forget(const std::shared_ptr<PendingDelete> &pending) {
    // Matched by object, not by conversation id: a conversation deleted, restored and deleted
    // again has a new entry each time.
    pending_.removeIf([&](const std::shared_ptr<PendingDelete> &p) { return p == pending; });
}

void ConversationListController::restore(const std::shared_ptr<PendingDelete> &pending) {
    // It can be listed already, for instance through unarchive during the grace period, and must
    // not appear twice.
    if (indexOf(pending->summary.id) >= 0) return;
    insertAt(pending->index, pending->summary);
    notify();
}

QCoro::Task<> ConversationListController::commitDelete(std::shared_ptr<PendingDelete> pending) {
    if (!pending || pending->done) co_return;
    // Set before the first wait, so a timeout, a flush or an undo arriving while the request runs
    // finds the entry taken.
    pending->done = true;
    if (QTimer *timer = pending->timer) {
        timer->stop();
        timer->deleteLater(); // may be the sender that started this commit
    }
    QPointer<ConversationListController> self(this);
    // Flushes before an account change wait for this.
    auto settled = std::make_shared<QPromise<void>>();
    // The promise is shared and held by this coroutine, so it can be finished even after the
    // controller is gone.
    settled->start();
    const quint64 flightId = ++nextDeleteId_;
    deletesInFlight_.insert(flightId, settled->future());

    std::exception_ptr failure;
    const NembrixCredentialPtr current = session_ ? session_->credential() : nullptr;
    if (!current || current->accountId != pending->accountId) {
        // Kept as a failure instead of thrown here, so that it passes through the same cleanup as
        // a refused request.
        failure = std::make_exception_ptr(PendingDeleteAccountGone());
    } else {
        const QPointer<AssistantApi> api = api_;
        const QString id = pending->summary.id;
        try {
            co_await api->deleteConversation(id);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) {
        // The entry leaves the table before the promise is finished; a flush woken by it would
        // otherwise find the same finished deletion again. Forgetting comes before restoring, so
        // listeners do not see the row both pending and listed.
        deletesInFlight_.remove(flightId);
        forget(pending);
        if (failure && !disposed_) restore(pending);
    }
    // Finished on failure too and without the exception: a waiting flush goes on, while the error
    // reaches only the caller of this commit.
    settled->finish();
    if (failure) std::rethrow_exception(failure);
}

void ConversationListController::undoDelete(const std::shared_ptr<PendingDelete> &pending) {
    // Once a commit has begun, an undo has no effect, even while the request is still running.
    if (!pending || pending->done) return;
    pending->done = true;
    if (QTimer *timer = pending->timer) {
        timer->stop();
        timer->deleteLater();
    }
    forget(pending);
    restore(pending);
}

// Static with a guarded pointer because the controller may be destroyed during a wait; the pointer
// is checked again at the start of each round.
QCoro::Task<> ConversationListController::flushDeletes(QPointer<ConversationListController> self) {
    for (;;) {
        if (!self) co_return;
        // Iterates over a copy, since commitDelete can remove entries from pending_ along the way.
        // Each commit runs up to its first wait at once, so its future is registered before the
        // check below.
        for (const std::shared_ptr<PendingDelete> &pending : self->pendingDeletes())
            if (!pending->done) toolkit::fireAndForget(self->commitDelete(pending));
        if (self->deletesInFlight_.isEmpty()) co_return;
        // Which one comes first does not matter, as the loop repeats until none is left. The
        // future is copied because its table entry is removed when the deletion ends.
        const QFuture<void> next = self->deletesInFlight_.cbegin().value();
        co_await next;
    }
}

void ConversationListController::dispose() {
    if (disposed_) return;
    // Set before the commits start: one that fails immediately, because its account is gone, then
    // neither restores its row nor notifies.
    disposed_ = true;
    for (const std::shared_ptr<PendingDelete> &pending : pendingDeletes())
        toolkit::fireAndForget(commitDelete(pending));
}

// ---- Sort

QCoro::Task<> ConversationListController::setSort(ConversationSort sort) {
    if (sort == sort_) co_return;
    sort_ = sort;
    // Tells a restoreSort that is still waiting for the stored value to discard it.
    sortChosen_ = true;
    notify();
    // Holding the store here keeps it alive until the write ends. No member is used after the
    // wait, so no guarded pointer is needed.
    const std::shared_ptr<NembrixKeyValueStore> store = store_;
    const QString key = QString::fromLatin1(sortKey);
    const QString name = conversationSortName(sort);
    try {
        co_await store->write(key, name);
    } catch (...) {
        // The choice holds for this run.
    }
}

QCoro::Task<> ConversationListController::restoreSort() {
    QPointer<ConversationListController> self(this);
    const std::shared_ptr<NembrixKeyValueStore> store = store_;
    const QString key = QString::fromLatin1(sortKey);
    std::optional<QString> stored;
    try {
        stored = co_await store->read(key);
    } catch (...) {
        // An unreadable store is no error for the user: the sort keeps its current value.
        co_return;
    }
    // The user's choice wins over a value read after it.
    if (!self || disposed_ || sortChosen_) co_return;
    // A name that conversationSortFromName does not recognise falls back to lastActivity, the same
    // value sort_ starts with, so no change is announced then.
    const ConversationSort sort =
        conversationSortFromName(stored.value_or(QString())).value_or(ConversationSort::lastActivity);
    if (sort != sort_) {
        sort_ = sort;
        notify();
    }
}
