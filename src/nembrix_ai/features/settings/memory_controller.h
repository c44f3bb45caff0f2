#pragma once

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/memory.h"
#include "nembrix_kit/session/nembrix_session.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A memory taken out of the list whose delete is not yet sent. Compared by
// identity: an undone or committed one is no longer among the pending ones.
struct PendingMemoryDelete {
    Memory memory;
    int index = 0; // where it stood in the list when it was taken out
};
using PendingMemoryDeletePtr = std::shared_ptr<const PendingMemoryDelete>;

// The memories the assistant keeps, with adds and edits through the service
// and deletes that wait for their undo time before they are sent.
//
// With a session, the deletes still pending are sent (and those on their way
// awaited) before a sign-out the user starts and before another account signs
// in, under the account that made them; a delete is never sent while another
// account, or nobody, is signed in: it comes back into the list instead.
class MemoryController : public QObject {
    Q_OBJECT
public:
    // Memories shown and deletes still pending together stay below this.
    static constexpr int maxMemories = 100;

    // `api` must outlive the controller's requests; `session` may be null. Made
    // while the account whose memories these are is signed in.
    explicit MemoryController(AssistantApi &api, NembrixSession *session = nullptr, QObject *parent = nullptr);
    ~MemoryController() override;
    // A controller that a delete's commit may keep alive after its page went
    // away; deleted later on the event loop when the last holder lets go.
    static std::shared_ptr<MemoryController> create(AssistantApi &api, NembrixSession *session = nullptr);

    AssistantApi *api() const { return api_; }
    const QList<Memory> &memories() const { return memories_; }
    const QList<PendingMemoryDeletePtr> &pendingDeletes() const { return pendingDeletes_; }
    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; } // a load has succeeded
    bool busy() const { return busy_; }     // an add or an edit runs
    bool isDisposed() const { return disposed_; }
    // The failure of the last load, or null.
    const std::exception_ptr &error() const { return error_; }
    bool canAdd() const { return memories_.size() + pendingDeletes_.size() < maxMemories; }

    // Never fails: a failure goes to `error`, the list stays.
    QCoro::Task<> load();
    // Send the text trimmed; fail with the service's failure.
    QCoro::Task<> add(QString text);
    QCoro::Task<> edit(QString id, QString text);

    // Takes the first memory with `id` out of the list; none when there is none.
    PendingMemoryDeletePtr softDelete(const QString &id);
    // Puts a pending memory back at its old place; an undone or committed one,
    // or one whose delete is on its way, is left alone.
    void undoDelete(const PendingMemoryDeletePtr &pending);
    // Sends the delete of a pending memory; an undone or committed one sends
    // nothing, and one whose delete is already on its way shares that outcome.
    // A refused delete puts the memory back and fails with the service's failure.
    QCoro::Task<> commitDelete(PendingMemoryDeletePtr pending);
    // Commits every pending delete and awaits those on their way; never fails.
    QCoro::Task<> flushDeletes();

    // Stops notifying; sends nothing.
    void dispose();

signals:
    void changed();

private:
    struct Sending {
        PendingMemoryDeletePtr pending;
        QFuture<void> done;
    };
    void notify();
    QCoro::Task<> change(std::function<QCoro::Task<>()> request);
    QCoro::Task<> send(PendingMemoryDeletePtr pending);
    bool ownerSignedIn() const;
    bool isSending(const PendingMemoryDeletePtr &pending) const;

    QPointer<AssistantApi> api_;
    QPointer<NembrixSession> session_;
    bool ownerKnown_ = false;           // a session was given and someone was signed in then
    std::optional<QString> owner_;      // that account
    std::function<void()> unregister_;
    QList<Memory> memories_;
    QList<PendingMemoryDeletePtr> pendingDeletes_;
    QList<Sending> sending_;
    bool loading_ = false;
    bool loaded_ = false;
    bool busy_ = false;
    bool disposed_ = false;
    std::exception_ptr error_;
};
