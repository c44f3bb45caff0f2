// Changing the chat's history: editing a user message, regenerating or strengthening an answer,
// forking the conversation at a message and undoing the last turn. Each puts the list back when
// the service refuses.
#include "nembrix_ai/features/chat/chat_controller.h"

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/features/chat/chat_state_error.h"

#include <utility>

namespace {

// Ids with this prefix are not sent to the service: edit() and fork() first translate them through
// serviceIdAt(), and canRegenerate() refuses them.
bool isLocalId(const QString &id) { return id.startsWith(QLatin1String("local-")); }

// Edits count user messages; forks count user messages for a user message, the others otherwise.
bool sameKind(const Message &a, const Message &b) {
    // Two roles that are both not `user` count as the same kind.
    return (a.role == MessageRole::user) == (b.role == MessageRole::user);
}

// Compares ids only, so changed content does not matter. `list` may be longer than `prefix`, and
// an empty prefix always matches.
bool startsWithIdsOf(const QList<Message> &list, const QList<Message> &prefix) {
    if (list.size() < prefix.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (list[i].id != prefix[i].id) return false;
    return true;
}

} // namespace

// ---- What the bubbles offer

const Message *ChatController::lastUserMessage() const {
    // The pointer leads into messages_ and is valid only until the list changes.
    for (qsizetype i = messages_.size() - 1; i >= 0; --i)
        if (messages_[i].role == MessageRole::user) return &messages_[i];
    return nullptr;
}

bool ChatController::canEdit(const Message &message) const {
    // `message` may be a copy from an older list, hence the lookup by id at the end.
    return !busy() && !materialising_ && message.role == MessageRole::user && conversationId_ &&
           indexOfMessage(message.id) >= 0;
}

bool ChatController::canRegenerate(const Message &message) const {
    return !busy() && message.role != MessageRole::user && !message.id.isEmpty() && !isLocalId(message.id) &&
           !messages_.isEmpty() && messages_.last().id == message.id;
}

bool ChatController::canFork(const Message &message) const {
    // With no active turn activeId_ is empty and differs from every id, so that test then excludes
    // nothing.
    return conversationId_ && !materialising_ && !message.id.isEmpty() && message.id != activeId_ &&
           message.status != MessageStatus::pending && indexOfMessage(message.id) >= 0;
}

bool ChatController::canUndo(const Message &message) const {
    if (busy() || materialising_ || undoing_ || message.role != MessageRole::user || !conversationId_) return false;
    const Message *last = lastUserMessage();
    return last && last->id == message.id;
}

void ChatController::startEdit(const Message &message) {
    if (!canEdit(message)) return;
    editingId_ = message.id;
    editDraft_.reset();
    notify();
}

bool ChatController::startEditLast() {
    const Message *last = lastUserMessage();
    if (!last || !canEdit(*last)) return false;
    startEdit(*last);
    return true;
}

void ChatController::cancelEdit() {
    if (!editingId_) return;
    editingId_.reset();
    editDraft_.reset();
    notify();
}

// Matches by position among messages of the same kind. For the local list user, assistant, user
// and index 2, one user message comes before the target, so position is 1; in the service's list
// the first user message lowers it to 0 and the second one's id is returned. If the service has
// only one user message, the result is none.
std::optional<QString> ChatController::serviceIdAt(const QList<Message> &local, int index,
                                                   const QList<Message> &service) {
    if (index < 0 || index >= local.size()) return std::nullopt;
    const Message &target = local[index];
    int position = 0;
    for (int i = 0; i < index; ++i)
        if (sameKind(local[i], target)) ++position;
    for (const Message &m : service) {
        if (!sameKind(m, target)) continue;
        if (position == 0) return m.id;
        --position;
    }
    return std::nullopt;
}

// ---- Edit, regenerate, stronger

QCoro::Task<bool> ChatController::edit(Message message, QString text) {
    const QString content = text.trimmed();
    if (content.isEmpty() || !conversationId_ || !canEdit(message)) co_return false;
    QPointer<ChatController> self(this);
    editingId_.reset();
    editDraft_.reset();
    int index = indexOfMessage(message.id);
    QString id = message.id;
    const QString conversationId = *conversationId_;
    const std::shared_ptr<ChatApi> api = api_;

    // The service edits by its own id, so a local one is translated first, which needs a fresh
    // read of the conversation.
    if (isLocalId(id)) {
        std::optional<Conversation> conversation;
        std::exception_ptr failure;
        try {
            conversation = co_await api->conversation(conversationId);
        } catch (...) {
            failure = std::current_exception();
        }
        // `self` comes first: disposed_ is a member and must not be read once the controller is
        // gone.
        if (!self || disposed_) co_return false;
        if (failure) {
            error_ = failure;
            editingId_ = message.id;
            editDraft_ = content;
            notify();
            co_return false;
        }
        // The index is taken from the list as it is now: it may have changed meanwhile.
        index = indexOfMessage(message.id);
        const std::optional<QString> serviceId =
            index < 0 ? std::nullopt : serviceIdAt(messages_, index, conversation->messages);
        if (!serviceId || busy()) {
            notify();
            co_return false;
        }
        // The service's list takes over as a whole, so that `id` names a message in it. It may
        // have another shape than the local one, so the index is looked up again.
        setMessages(conversation->messages);
        id = *serviceId;
        index = indexOfMessage(id);
    }

    // Taken after the possible switch to the service's list, so a refused edit restores a list
    // that contains `id`.
    const QList<Message> kept = messages_;
    // Everything from the edited message on is cut, then the message returns with its new text and
    // its other fields unchanged. Editing index 2 of 5 messages leaves 3.
    QList<Message> edited = messages_.mid(0, index);
    Message changed = messages_[index];
    changed.content = content;
    edited.append(std::move(changed));
    setMessages(std::move(edited));

    // Captures copies and not `this`, so the opener does not depend on the controller's lifetime.
    StreamOpener open = [api, conversationId, id, content](toolkit::CancelSignal cancel) {
        return api->editMessage(conversationId, id, content, std::move(cancel));
    };
    const TurnResult result = runStream(std::move(open));
    const TurnOutcome outcome = co_await result;
    if (outcome == TurnOutcome::disposed || !self || disposed_) co_return false;
    if (outcome == TurnOutcome::notSent) {
        setMessages(kept);
        // Uses `id` and not message.id: after a translation the restored list knows the message
        // only by the service's id.
        editingId_ = id;
        editDraft_ = content;
        notify();
    }
    co_return outcome == TurnOutcome::sent;
}

QCoro::Task<bool> ChatController::regenerate(Message message) {
    if (!canRegenerate(message)) co_return false;
    QPointer<ChatController> self(this);
    // Remembers where the answer stood, since the list may have changed by the time it has to go
    // back.
    const qsizetype index = messages_.size() - 1;
    const Message removed = messages_.takeLast();
    // The list was changed directly and not through setMessages(), so the change has to be
    // reported here.
    reshaped();

    const std::shared_ptr<ChatApi> api = api_;
    const QString id = message.id;
    StreamOpener open = [api, id](toolkit::CancelSignal cancel) { return api->regenerate(id, std::move(cancel)); };
    const TurnResult result = runStream(std::move(open));
    const TurnOutcome outcome = co_await result;
    if (outcome == TurnOutcome::disposed || !self || disposed_) co_return false;
    if (outcome == TurnOutcome::notSent) {
        // The position is clamped because the list may have become shorter during the turn. An
        // answer removed from index 3 goes back to 3 if three messages are left, but to 2 if only
        // two are.
        messages_.insert(std::min(index, messages_.size()), removed);
        reshaped();
        notify();
    }
    co_return outcome == TurnOutcome::sent;
}

QCoro::Task<bool> ChatController::retryStronger(Message message) {
    // A second turn over a running one would lose the first one's stream.
    if (busy() || message.id.isEmpty()) co_return false;
    QPointer<ChatController> self(this);
    const std::shared_ptr<ChatApi> api = api_;
    const QString id = message.id;
    StreamOpener open = [api, id](toolkit::CancelSignal cancel) { return api->retryStronger(id, std::move(cancel)); };
    // The list was not touched beforehand, so unlike edit() and regenerate() there is nothing to
    // put back when the turn is not sent.
    const TurnResult result = runStream(std::move(open));
    const TurnOutcome outcome = co_await result;
    if (outcome == TurnOutcome::disposed || !self || disposed_) co_return false;
    co_return outcome == TurnOutcome::sent;
}

// ---- Fork

QCoro::Task<QString> ChatController::fork(Message message) {
    if (!conversationId_ || !canFork(message)) throw NotForkable();
    const QString conversationId = *conversationId_;
    const std::shared_ptr<ChatApi> api = api_;
    QString id = message.id;
    if (isLocalId(id)) {
        // The copy and the index are taken together before the wait, so they still fit each other
        // if the chat changes meanwhile. After the wait only locals are used, which is why no
        // QPointer guard is needed.
        const QList<Message> local = messages_;
        const int index = indexOfMessage(id);
        const Conversation conversation = co_await api->conversation(conversationId);
        const std::optional<QString> serviceId = serviceIdAt(local, index, conversation.messages);
        if (!serviceId) throw MessageNotFound();
        id = *serviceId;
    }
    co_return co_await api->forkConversation(conversationId, id);
}

// ---- Undo

QCoro::Task<std::optional<UndoneTurn>> ChatController::undoLastTurn() {
    const Message *last = lastUserMessage();
    if (!last || !conversationId_ || !canUndo(*last)) co_return std::nullopt;
    QPointer<ChatController> self(this);
    // Both are read before the list is cut: `last` points into messages_ and must not be used
    // after that.
    const QList<Message> kept = messages_;
    const int index = indexOfMessage(last->id);

    // Set before the request starts, so canUndo() refuses a second undo while this one runs.
    undoing_ = true;
    editingId_.reset();
    editDraft_.reset();
    error_ = nullptr;
    balanceTooLow_ = false;
    freeLimit_ = false;
    freeLimitScope_.reset();
    setMessages(messages_.mid(0, index));
    notify();

    const std::shared_ptr<ChatApi> api = api_;
    const QString conversationId = *conversationId_;
    // Compared after the request to learn whether a turn started while it was running.
    const quint64 turnBefore = turnSerial_;
    std::optional<UndoneTurn> turn;
    std::exception_ptr failure;
    try {
        turn = co_await api->undoLastTurn(conversationId);
    } catch (...) {
        failure = std::current_exception();
    }
    // The service has answered by now, so the caller still gets the undone turn even though the
    // chat is gone.
    if (!self) co_return turn;
    if (disposed_) {
        undoing_ = false;
        co_return turn;
    }
    if (failure) {
        // The service had nothing to undo: the list here is out of date.
        bool readAgain = AssistantErrors::isNothingToUndo(failure);
        // No turn started meanwhile, so the old list can return as a whole.
        if (turnBefore == turnSerial_) {
            setMessages(kept);
        } else if (startsWithIdsOf(messages_, kept.mid(0, index))) {
            // A message was sent meanwhile: the refused undo's turn goes back before it, and what
            // the new turn added stays.
            QList<Message> restored = kept;
            // Example: kept is u1 a1 u2 a2 with index 2, and the list is now u1 a1 u3 a3. The
            // result is u1 a1 u2 a2 u3 a3.
            restored.append(messages_.mid(index));
            setMessages(std::move(restored));
        } else {
            readAgain = true; // changed beyond repair here (a read that a running turn owes itself)
        }
        error_ = failure;
        if (readAgain) toolkit::fireAndForget(reload());
        undoing_ = false;
        notify();
        co_return std::nullopt;
    }

    // Drops the records of messages that are no longer listed. It checks the current list, so the
    // record of a turn sent meanwhile stays as long as its message does.
    for (auto it = turnRecords_.begin(); it != turnRecords_.end();) {
        if (indexOfMessage(it.key()) < 0) it = turnRecords_.erase(it);
        else ++it;
    }
    // An attachment whose uploaded id is already waiting in the composer is not added twice. With
    // ids a and b undone and a present, only b gets a new entry, which carries just the id and no
    // bytes or name.
    for (const QString &attachmentId : turn->attachmentIds) {
        bool present = false;
        for (const auto &attachment : attachments_)
            if (attachment->uploaded && attachment->uploaded->id == attachmentId) present = true;
        if (present) continue;
        auto back = std::make_shared<PendingAttachment>();
        back->uploaded = Attachment{attachmentId};
        attachments_.append(std::move(back));
    }
    undoing_ = false;
    notify();
    co_return turn;
}
