/*
 * Loads archived conversations page by page and takes a row out again when it is restored. refresh
 * replaces the rows and the cursor together, and loadMore continues from that cursor, skipping
 * rows already held. restore removes its row before asking the other list to unarchive it, and
 * undoes that if the call fails. Changes are announced through notify, which is silent after
 * dispose.
 */
#include "nembrix_ai/features/conversations/archived_conversations_controller.h"

#include "nembrix_ai/features/conversations/conversation_list_controller.h"

#include <QSet>

#include <algorithm>

ArchivedConversationsController::ArchivedConversationsController(AssistantApi &api, QObject *parent)
    : QObject(parent), api_(&api) {}

void ArchivedConversationsController::notify() {
    if (!disposed_) emit changed();
}

void ArchivedConversationsController::dispose() { disposed_ = true; }

int ArchivedConversationsController::indexOf(const QString &id) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return int(i);
    return -1;
}

QCoro::Task<> ArchivedConversationsController::refresh() {
    QPointer self(this);
    loading_ = true;
    error_ = nullptr;
    notify();
    try {
        if (!api_) throw std::runtime_error("the service client is gone");
        AssistantApi::ConversationQuery query;
        query.archived = true;
        const ConversationPage page = co_await api_->conversations(query);
        if (!self) co_return;
        // Each id once, the first occurrence winning.
        QSet<QString> seen;
        QList<ConversationSummary> rows;
        for (const ConversationSummary &row : page.items)
            if (!seen.contains(row.id)) {
                seen.insert(row.id);
                rows.append(row);
            }
        rows_ = rows;
        nextCursor_ = page.nextCursor;
    } catch (...) {
        if (!self) co_return;
        error_ = std::current_exception();
    }
    loading_ = false;
    notify();
}

QCoro::Task<> ArchivedConversationsController::loadMore() {
    // Also waits out a running refresh, which is about to replace the cursor this request would
    // use.
    if (!nextCursor_ || loading_ || loadingMore_) co_return;
    QPointer self(this);
    loadingMore_ = true;
    notify();
    try {
        if (!api_) throw std::runtime_error("the service client is gone");
        AssistantApi::ConversationQuery query;
        query.archived = true;
        query.cursor = nextCursor_;
        const ConversationPage page = co_await api_->conversations(query);
        if (!self) co_return;
        QSet<QString> seen;
        // Pages can overlap when the archive changes between requests: with a and b loaded, a page
        // of b and c adds only c.
        for (const ConversationSummary &row : rows_) seen.insert(row.id);
        QList<ConversationSummary> rows = rows_;
        for (const ConversationSummary &row : page.items)
            if (!seen.contains(row.id)) {
                seen.insert(row.id);
                rows.append(row);
            }
        rows_ = rows;
        nextCursor_ = page.nextCursor;
    } catch (...) {
        if (!self) co_return;
        // nextCursor_ is untouched on failure, so the next call asks for the same page again.
        error_ = std::current_exception();
    }
    loadingMore_ = false;
    notify();
}

QCoro::Task<> ArchivedConversationsController::restore(QString id, ConversationListController *list) {
    const int index = indexOf(id);
    if (index < 0 || !list) co_return;
    QPointer self(this);
    // Copied into the coroutine's frame, because the row must survive its removal in case it has
    // to go back.
    const ConversationSummary removed = rows_[index];
    QList<ConversationSummary> rows = rows_;
    rows.removeAt(index);
    rows_ = rows;
    notify();
    try {
        co_await list->unarchive(removed);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A refresh during the wait may have listed the row again; inserting it then would show it
        // twice.
        if (self && self->indexOf(removed.id) < 0) {
            QList<ConversationSummary> back = self->rows_;
            // The list may have shrunk meanwhile: index 5 in a list of 3 becomes 3, the end.
            back.insert(std::clamp(index, 0, int(back.size())), removed);
            self->rows_ = back;
            self->notify();
        }
        // Passed on even when this controller is gone, so the caller still learns of the failure.
        std::rethrow_exception(failure);
    }
}
