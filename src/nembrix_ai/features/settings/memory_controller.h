#pragma once

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/memory.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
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
class MemoryController : public QObject {
    Q_OBJECT
public:
    // Memories shown and deletes still pending together stay below this.
    static constexpr int maxMemories = 100;

    // `api` must outlive the controller's requests.
    explicit MemoryController(AssistantApi &api, QObject *parent = nullptr);
    // A controller that a delete's commit may keep alive after its page went
    // away; deleted later on the event loop when the last holder lets go.
    static std::shared_ptr<MemoryController> create(AssistantApi &api);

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
    // nothing, and so does one whose delete is already on its way. A refused
    // delete puts the memory back and fails with the service's failure.
    QCoro::Task<> commitDelete(PendingMemoryDeletePtr pending);

    // Stops notifying; sends nothing.
    void dispose();

signals:
    void changed();

private:
    void notify();
    QCoro::Task<> change(std::function<QCoro::Task<>()> request);

    QPointer<AssistantApi> api_;
    QList<Memory> memories_;
    QList<PendingMemoryDeletePtr> pendingDeletes_;
    QList<PendingMemoryDeletePtr> committing_;
    bool loading_ = false;
    bool loaded_ = false;
    bool busy_ = false;
    bool disposed_ = false;
    std::exception_ptr error_;
};
