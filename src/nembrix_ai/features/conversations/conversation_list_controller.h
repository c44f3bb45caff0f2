#pragma once
// The signed-in user's conversations, application-wide: the pages the assistant service lists, the
// selected conversation, the chosen sort, and every change the user makes to a row. Changes are
// optimistic: rows change at once and are put back when the service refuses. Deletions wait a grace
// period for undo and are sent under the account that made them.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/features/conversations/conversation_section.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class NembrixSession;

// A conversation's title as the user just set it (or as the service or a failure set it back).
struct TitleChange {
    QString id;
    QString title;
};

// A row removed by softDelete whose deletion is neither sent nor undone yet. Shared between the
// controller, its timer and whoever offers the undo; `done` makes commit and undo happen once.
struct PendingDelete {
    ConversationSummary summary; // the row as it was
    int index = 0;               // its position when it was removed
    bool done = false;           // set when a commit or an undo begins
    // The account that made it; the deletion is sent only while that account is signed in.
    std::optional<QString> accountId;
    QPointer<QTimer> timer; // the grace period; gone once done
};

// commitDelete of a deletion whose account is no longer signed in: it is not sent at all rather
// than without a credential or under another account's.
class PendingDeleteAccountGone : public std::runtime_error {
public:
    PendingDeleteAccountGone() : std::runtime_error("the account that deleted the conversation is signed out") {}
};

// One per sign-in. The owner calls refresh() after creating it, and dispose() then deleteLater() when
// the session changes. `changed` follows every change of the readable state below, until dispose.
//
// Sign-out and account switches: the controller registers with the session's pending work
// (NembrixSession::addPendingWork), so every pending deletion is sent, and every deletion in flight
// awaited, before a sign-out the user starts and before another account signs in, under the
// credential that is about to go. A deletion that is still pending afterwards (the credential
// expired, or the session changed without a flush) is never sent under another credential.
class ConversationListController : public QObject {
    Q_OBJECT
public:
    // Where the chosen sort is kept, by its name (conversationSortName).
    static constexpr const char *sortKey = "nembrix_ai.conversation_sort";
    static constexpr std::chrono::milliseconds defaultDeleteGrace{10000};

    // `api` and `session` must outlive the controller. Starts reading the stored sort.
    ConversationListController(AssistantApi &api, std::shared_ptr<NembrixKeyValueStore> store,
                               NembrixSession &session, QObject *parent = nullptr);
    ~ConversationListController() override;

    // The grace period of a soft delete; tests shorten it. Read when a deletion starts.
    std::chrono::milliseconds deleteGrace = defaultDeleteGrace;

    AssistantApi &api() const { return *api_; }
    const std::shared_ptr<NembrixKeyValueStore> &store() const { return store_; }

    // ---- Readable state.
    // The loaded rows in list order (the service's, with changes placed). A returned list never
    // changes afterwards; every change makes a new one. No id appears twice, and no row with a
    // pending deletion appears at all.
    QList<ConversationSummary> items() const { return rows_; }
    bool hasMore() const { return nextCursor_.has_value(); }
    const std::optional<QString> &nextCursor() const { return nextCursor_; }
    bool loading() const { return loading_; }         // a first-page load runs
    bool loadingMore() const { return loadingMore_; } // a next-page load runs
    std::exception_ptr error() const { return error_; } // the last failed load; a refresh clears it
    ConversationSort sort() const { return sort_; }
    bool sortChosen() const { return sortChosen_; } // setSort was called; a stored sort read later is ignored
    const std::optional<QString> &selectedId() const { return selectedId_; } // none: a new chat
    bool isDisposed() const { return disposed_; }
    // Pending deletions in the order they were made, including those whose request is in flight.
    QList<std::shared_ptr<PendingDelete>> pendingDeletes() const { return pending_; }

    // The loaded row with this id, and its title (empty while the conversation has none).
    std::optional<ConversationSummary> rowOf(const QString &id) const;
    std::optional<QString> titleOf(const QString &id) const;

    // ---- Loading. Neither fails: a failure is kept in error() and the rows stay as they were.
    // Reloads the first page. Refreshes may overlap; only the one started last applies its answer,
    // and loading() stays set until that one ends.
    QCoro::Task<> refresh();
    // Appends the next page's new rows; does nothing without a next page or while a load runs.
    QCoro::Task<> loadMore();

    // ---- Changes. Those that call the service pass its failure on, after putting back what they
    // changed (when the row still shows their change).
    // Creates a conversation (in a project when one is given), lists it at the top of the unpinned
    // rows, selects it and yields its id. A failure changes nothing.
    QCoro::Task<QString> create();
    QCoro::Task<QString> create(std::optional<QString> projectId);
    void select(std::optional<QString> id);
    // Removes the row (and the selection, when it is the selected one) and archives the
    // conversation; a refusal puts both back. Yields the row as archived (unpinned), or none
    // without calling the service when the id is not listed.
    QCoro::Task<std::optional<ConversationSummary>> archive(QString id);
    // Lists the summary again (unpinned, placed by its activity) and unarchives the conversation.
    QCoro::Task<> unarchive(ConversationSummary summary);
    // Sets the trimmed title and tells the title changes: the typed title at once, then the service's
    // own when it differs, or the title the row has again after a failure. Does nothing for a blank
    // or unchanged title or a conversation that is not listed.
    QCoro::Task<> rename(QString id, QString title);
    // Pinning moves the row to the very top; unpinning places it among the unpinned rows by activity.
    QCoro::Task<> setPinned(QString id, bool pinned);
    // Also sent when the conversation is not listed; no project takes it out of its project.
    QCoro::Task<> moveToProject(QString id, std::optional<QString> projectId);

    // Removes the row (and the selection of it) and starts the grace period, after which the
    // deletion is committed; nullptr when the id is not listed.
    std::shared_ptr<PendingDelete> softDelete(const QString &id);
    // Sends the deletion unless it is done already. A failure (PendingDeleteAccountGone when the
    // account that made it is signed out) puts the row back at its index unless disposed, and passes on.
    QCoro::Task<> commitDelete(std::shared_ptr<PendingDelete> pending);
    // Puts the row back at its index (the selection stays as it is) unless the deletion is done.
    void undoDelete(const std::shared_ptr<PendingDelete> &pending);

    // Takes effect at once and is stored; a failed write is ignored.
    QCoro::Task<> setSort(ConversationSort sort);

    // Follows the title changes that rename sends from now on: `listener` gets each one, in order,
    // after the step that sent it has finished (never inside rename), as long as `context` exists.
    // Nothing is sent after dispose. Disconnect the returned connection to stop earlier.
    QMetaObject::Connection titleChanges(QObject *context, std::function<void(const TitleChange &)> listener);

    // Commits every pending deletion without waiting (failures ignored, nothing put back), then
    // stops notifying and sending title changes.
    void dispose();

signals:
    void changed();
    // Emitted inside the sending step; listen through titleChanges(), which delivers it later.
    void titleSent(const TitleChange &change, QPrivateSignal);

private:
    void notify();
    void retitled(const QString &id, const QString &title);
    int indexOf(const QString &id) const;
    // Of rows with the same id the first, without the rows whose deletion is pending.
    QList<ConversationSummary> cleaned(const QList<ConversationSummary> &rows) const;
    // Places the summary: pinned at the very top, else before the first unpinned row with older activity.
    void place(const ConversationSummary &summary);
    void replace(const QString &id, const std::function<ConversationSummary(const ConversationSummary &)> &change);
    void insertAt(int index, const ConversationSummary &summary);
    void restore(const std::shared_ptr<PendingDelete> &pending);
    void forget(const std::shared_ptr<PendingDelete> &pending);
    QCoro::Task<> restoreSort();
    // Sends every pending deletion and waits for every one in flight, also those started meanwhile.
    static QCoro::Task<> flushDeletes(QPointer<ConversationListController> self);

    QPointer<AssistantApi> api_;
    std::shared_ptr<NembrixKeyValueStore> store_;
    QPointer<NembrixSession> session_;
    std::function<void()> removePendingWork_;

    QList<ConversationSummary> rows_;
    std::optional<QString> nextCursor_;
    bool loading_ = false;
    bool loadingMore_ = false;
    std::exception_ptr error_;
    ConversationSort sort_ = ConversationSort::lastActivity;
    bool sortChosen_ = false;
    std::optional<QString> selectedId_;
    bool disposed_ = false;
    quint64 refreshId_ = 0;
    QList<std::shared_ptr<PendingDelete>> pending_;
    QHash<quint64, QFuture<void>> deletesInFlight_;
    quint64 nextDeleteId_ = 0;
};
