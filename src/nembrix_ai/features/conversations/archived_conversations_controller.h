#pragma once
// The archive page's own model: the user's archived conversations in the service's order, page by
// page, and restoring one to the conversation list.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/conversation_summary.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

class ConversationListController;

// Made by the archive page and disposed with it; answers that arrive later change the fields but
// notify nobody.
class ArchivedConversationsController : public QObject {
    Q_OBJECT
public:
    // `api` must outlive the calls made through this object.
    explicit ArchivedConversationsController(AssistantApi &api, QObject *parent = nullptr);

    // The loaded rows. A returned list never changes afterwards: every change makes a new one.
    QList<ConversationSummary> items() const { return rows_; }
    const std::optional<QString> &nextCursor() const { return nextCursor_; }
    bool loading() const { return loading_; }         // a first-page load runs
    bool loadingMore() const { return loadingMore_; } // a next-page load runs
    std::exception_ptr error() const { return error_; } // the last failed load; a refresh clears it
    bool isDisposed() const { return disposed_; }

    // Reloads the first page; never fails (a failure is kept in error(), the rows stay).
    QCoro::Task<> refresh();
    // Appends the next page's new rows; does nothing without a next page or while a load runs.
    QCoro::Task<> loadMore();
    // Takes the row out and lists it again in `list` (which clears `archived` on the service). A
    // failure puts the row back at its old place (or the end of a shorter list) unless it is back
    // already, and passes on. Does nothing for an id that is not loaded.
    QCoro::Task<> restore(QString id, ConversationListController *list);

    void dispose();

signals:
    void changed();

private:
    void notify();
    int indexOf(const QString &id) const;

    QPointer<AssistantApi> api_;
    QList<ConversationSummary> rows_;
    std::optional<QString> nextCursor_;
    bool loading_ = false;
    bool loadingMore_ = false;
    std::exception_ptr error_;
    bool disposed_ = false;
};
