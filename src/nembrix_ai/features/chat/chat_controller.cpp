// The chat's state, loading, title following, sending, the streamed turn from start to end, stop,
// the model choice, billing notices, generated-file bytes and disposal.
#include "nembrix_ai/features/chat/chat_controller.h"

#include "nembrix_ai/api/assistant_errors.h"

#include <QCoroFuture>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Joins several lambdas into one callable, so that std::visit picks the one for the event's type.
// An event type that no lambda accepts does not compile.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// An exception_ptr can be examined only by throwing it again, so `failure` must hold an exception.
// Exceptions of other types count as not "not found".
bool isNotFound(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NembrixApiException &e) {
        return e.status == 404;
    } catch (...) {
    }
    return false;
}

} // namespace

ChatController::ChatController(Options options, QObject *parent)
    : QObject(parent),
      api_(std::move(options.api)),
      createConversation_(std::move(options.createConversation)),
      conversationId_(std::move(options.conversationId)),
      projectId_(std::move(options.projectId)),
      onTurnFinished_(std::move(options.onTurnFinished)),
      onNotice_(std::move(options.onNotice)), notifyTimer_(new QTimer(this)) {
    notifyTimer_->setSingleShot(true);
    connect(notifyTimer_, &QTimer::timeout, this, &ChatController::notify);
    // The connection is kept so that dispose() can cut it.
    if (options.titleChanges)
        titleSub_ = options.titleChanges(this, [this](const TitleChange &change) { onTitleChange(change); });
}

ChatController::~ChatController() { dispose(); }

// ---- Readable state

int ChatController::indexOfMessage(const QString &id) const {
    for (qsizetype i = 0; i < messages_.size(); ++i)
        if (messages_[i].id == id) return int(i);
    // No message has this id; callers test for a negative index.
    return -1;
}

bool ChatController::busy() const { return streaming_ || polling(); }

// Wider than busy(): a turn also counts while it has an active message and a start time, which
// finishTurn() clears. reload() relies on this to leave the list of an unfinished turn alone.
bool ChatController::turnRunning() const { return streaming_ || polling() || (activeId_ && startedAt_); }

// Creating the conversation counts too, because send() waits for it before streaming_ is set and a
// second send could slip in.
bool ChatController::canSend() const { return !busy() && !uploading() && !materialising_; }

bool ChatController::modelNoVision() const { return error_ && AssistantErrors::isModelNoVision(error_); }

QList<std::shared_ptr<const PendingAttachment>> ChatController::attachments() const {
    QList<std::shared_ptr<const PendingAttachment>> out;
    out.reserve(attachments_.size());
    for (const auto &attachment : attachments_) out.append(attachment);
    return out;
}

bool ChatController::uploading() const {
    for (const auto &attachment : attachments_)
        if (attachment->state() == PendingAttachment::State::uploading) return true;
    return false;
}

// finishTurn() stores a record when the turn had a polled task, so a plain streamed answer has
// none.
std::optional<TurnRecord> ChatController::turnRecord(const QString &messageId) const {
    const auto it = turnRecords_.constFind(messageId);
    if (it == turnRecords_.constEnd()) return std::nullopt;
    return *it;
}

// ---- Notifying

void ChatController::notify() {
    // This notice carries everything gathered so far, so a scheduled one has nothing left to tell.
    notifyTimer_->stop();
    notified_.start();
    if (disposed_) {
        viewChanges_ = {};
        return;
    }
    // Taken first: a listener may change the chat again, which notifies on its own.
    const ViewChanges changes = std::exchange(viewChanges_, {});
    // After a reset the listeners read the whole list again, and single row numbers would add
    // nothing.
    if (changes.reset) {
        emit messagesReset();
    } else {
        for (const int row : changes.rows) emit messageChanged(row);
        // A row already announced as changed is read in full, so its new text must not be appended
        // a second time.
        if (changes.appendRow >= 0 && !changes.rows.contains(changes.appendRow))
            emit messageTextAppended(changes.appendRow, changes.appendedText);
    }
    emit changed();
}

// Every listener (the page, its composer, the view) runs on a notice: a flood of small deltas
// would otherwise run them all for each event. The first delta after a quiet frame is told at the
// event loop's next turn, with all that came until then.
void ChatController::notifySoon() {
    // The scheduled notice will carry this change as well.
    if (notifyTimer_->isActive()) return;
    constexpr qint64 frameMs = 16;
    // With 5 ms since the last notice the timer waits 11 ms; with 40 ms, 16 - 40 is clamped to 0.
    // Before the first notice a full frame counts as passed, which also gives 0.
    const qint64 since = notified_.isValid() ? notified_.elapsed() : frameMs;
    notifyTimer_->start(int(std::clamp<qint64>(frameMs - since, 0, frameMs)));
}

// Call after messages were added, removed or replaced: remembered row numbers may then point at
// other messages, so they are dropped in favour of one full reset.
void ChatController::reshaped() {
    activeHint_ = -1;
    viewChanges_.reset = true;
    viewChanges_.rows.clear();
    viewChanges_.appendRow = -1;
    viewChanges_.appendedText.clear();
}

void ChatController::touched(int index) {
    if (viewChanges_.reset || viewChanges_.rows.contains(index)) return;
    viewChanges_.rows.append(index);
}

// Pending text is kept for one row at a time. If row 4 has text waiting and row 6 gets some, row 4
// becomes a whole-row change and the text starts anew for row 6.
void ChatController::appended(int index, const QString &delta) {
    if (viewChanges_.reset || viewChanges_.rows.contains(index)) return;
    if (viewChanges_.appendRow >= 0 && viewChanges_.appendRow != index) {
        touched(viewChanges_.appendRow);
        viewChanges_.appendedText.clear();
    }
    viewChanges_.appendRow = index;
    viewChanges_.appendedText += delta;
}

// ---- The message list

void ChatController::setMessages(QList<Message> messages) {
    messages_ = std::move(messages);
    reshaped();
}

void ChatController::appendMessage(Message message) {
    messages_.append(std::move(message));
    reshaped();
}

void ChatController::removeMessagesWithId(const QString &id) {
    // A call that removes nothing leaves the pending changes as they are and causes no reset.
    if (messages_.removeIf([&id](const Message &m) { return m.id == id; }) > 0) reshaped();
}

int ChatController::activeIndex() const {
    if (!activeId_) return -1;
    // The remembered row is used only if it still holds the active id. This spares a search of the
    // list for each piece of streamed text.
    if (activeHint_ >= 0 && activeHint_ < messages_.size() && messages_[activeHint_].id == *activeId_)
        return activeHint_;
    activeHint_ = indexOfMessage(*activeId_);
    return activeHint_;
}

void ChatController::setActiveId(std::optional<QString> id) {
    activeId_ = std::move(id);
    activeHint_ = -1;
}

// The active message itself is left out, so an event that repeats the id it already has may still
// use it.
bool ChatController::namesAnotherMessage(const QString &id) const {
    const int active = activeIndex();
    for (qsizetype i = 0; i < messages_.size(); ++i)
        if (i != active && messages_[i].id == id) return true;
    return false;
}

// Changes the active message and marks its row; false means there is none. `change` must not add
// or remove messages, since it holds a reference into the list. If it changes the id, the caller
// has to pass the new one to setActiveId() afterwards, or the message is no longer found as
// active.
bool ChatController::update(const std::function<void(Message &)> &change) {
    const int index = activeIndex();
    if (index < 0) return false;
    Message &message = messages_[index];
    const QString id = message.id;
    change(message);
    if (message.id != id) activeHint_ = -1;
    touched(index);
    return true;
}

void ChatController::completeActive() {
    const int index = activeIndex();
    // A message that already failed keeps its error status.
    if (index < 0 || messages_[index].status != MessageStatus::pending) return;
    messages_[index].status = MessageStatus::complete;
    touched(index);
}

QString ChatController::nextLocalId() { return QStringLiteral("local-%1").arg(localCounter_++); }

// ---- Loading and title

QCoro::Task<> ChatController::load() {
    if (!conversationId_) co_return;
    // The chat may be deleted during any co_await below, so `self` is tested after each one before
    // a member is touched.
    QPointer<ChatController> self(this);
    loading_ = true;
    loadError_ = nullptr;
    notify();

    const std::shared_ptr<ChatApi> api = api_;
    const QString id = *conversationId_;
    std::optional<Conversation> conversation;
    std::exception_ptr failure;
    try {
        conversation = co_await api->conversation(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_) co_return;
    if (conversation) {
        title_ = conversation->title;
        projectId_ = conversation->projectId;
        setMessages(conversation->messages);
        // A model picked by the user and not yet sent wins over the one stored with the
        // conversation.
        if (!modelChosen_) model_ = conversation->model;
        // If resuming the task fails, the messages just loaded stay and the failure shows as the
        // load error.
        try {
            co_await resumePendingTask();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || disposed_) co_return;
        loadError_ = failure;
    } else {
        loadError_ = failure;
    }
    loading_ = false;
    notify();
}

QCoro::Task<> ChatController::reload() {
    if (!conversationId_) co_return;
    QPointer<ChatController> self(this);
    const std::shared_ptr<ChatApi> api = api_;
    const QString id = *conversationId_;
    // Remembered to detect a turn that begins during the read: if the serial was 3 here and is 4
    // afterwards, the answer is out of date even if that turn has already ended.
    const quint64 turn = turnSerial_;
    std::optional<Conversation> conversation;
    try {
        conversation = co_await api->conversation(id);
    } catch (...) {
        // A failed reload is silent: the list on screen stays and no error is set.
        co_return;
    }
    if (!self || disposed_) co_return;
    // A turn that started meanwhile (or runs now) has a question and an answer the read may not
    // hold: the list stays, and is read again when that turn ends.
    if (turn != turnSerial_ || turnRunning()) {
        // finishTurn() sees this and starts the read again.
        reloadOwed_ = true;
        co_return;
    }
    reloadOwed_ = false;
    title_ = conversation->title;
    projectId_ = conversation->projectId;
    setMessages(conversation->messages);
    notify();
}

void ChatController::onTitleChange(const TitleChange &change) {
    if (disposed_ || !conversationId_ || change.id != *conversationId_) return;
    // An empty title never replaces the one shown, and an unchanged one causes no notice.
    if (change.title.isEmpty() || change.title == title_) return;
    title_ = change.title;
    notify();
}

// ---- Sending

QCoro::Task<bool> ChatController::send(QString text) {
    const QString content = text.trimmed();
    if (content.isEmpty() || !canSend()) co_return false;
    QPointer<ChatController> self(this);
    if (!conversationId_) {
        const bool created = co_await materialise();
        if (!self || disposed_ || !created) co_return false;
        // Another send may have started while the conversation was being created.
        if (!canSend()) co_return false;
    }

    // The entries this message carries; only they leave the list when it was sent. Pictures added
    // while the answer streams, and failed or refused ones, stay until sent or removed.
    QStringList attachmentIds;
    // Holds the entries themselves, so that exactly these can be taken out later even if the list
    // has changed by then.
    QList<std::shared_ptr<PendingAttachment>> sent;
    for (const auto &attachment : attachments_) {
        if (!attachment->uploaded || attachment->error) continue;
        attachmentIds.append(attachment->uploaded->id);
        sent.append(attachment);
    }

    // The question appears before the service has answered. It is taken back below if the turn
    // ends as not sent.
    Message user;
    user.id = nextLocalId();
    user.role = MessageRole::user;
    user.content = content;
    user.status = MessageStatus::complete;
    user.createdAt = clock();
    const QString userId = user.id;
    appendMessage(std::move(user));

    // Without a fresh choice no model is named in the request.
    const std::optional<QString> model = modelChosen_ ? std::optional<QString>(model_) : std::nullopt;
    const std::shared_ptr<ChatApi> api = api_;
    const QString conversationId = *conversationId_;
    // Captures copies and not the chat, so opening the stream depends on none of its members.
    StreamOpener open = [api, conversationId, content, attachmentIds, model](toolkit::CancelSignal cancel) {
        return api->sendMessage(conversationId, content, attachmentIds, model, std::move(cancel));
    };
    const TurnResult result = runStream(std::move(open));
    const TurnOutcome outcome = co_await result;
    if (outcome == TurnOutcome::disposed || !self || disposed_) co_return false;

    if (outcome == TurnOutcome::sent) {
        attachments_.removeIf([&sent](const auto &a) { return sent.contains(a); });
        // The choice is used up only if it is still the current one. If the user picked another
        // model while the answer streamed, that pick stays marked for the next message.
        if (model && *model == model_) modelChosen_ = false;
    } else {
        removeMessagesWithId(userId);
    }
    notify();
    co_return outcome == TurnOutcome::sent;
}

QCoro::Task<bool> ChatController::materialise() {
    QPointer<ChatController> self(this);
    // Keeps canSend() false until the conversation exists and its waiting uploads are done.
    materialising_ = true;
    error_ = nullptr;
    notify();

    // A copy: the callback's state must outlive its task even if the chat goes.
    const CreateConversation create = createConversation_;
    QString id;
    std::exception_ptr failure;
    try {
        if (!create) throw std::logic_error("this chat cannot create its conversation");
        id = co_await create();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_) co_return false;
    if (failure) {
        error_ = failure;
        materialising_ = false;
        notify();
        co_return false;
    }
    conversationId_ = id;

    // Collected in a list of its own, because attachments_ may change while the uploads are
    // awaited.
    std::vector<std::shared_ptr<PendingAttachment>> deferred;
    for (const auto &attachment : attachments_)
        if (attachment->deferred) deferred.push_back(attachment);
    std::vector<QCoro::Task<>> uploads;
    // A QCoro task starts when it is called, so the uploads run side by side and the next loop
    // merely waits for them.
    for (const auto &attachment : deferred) uploads.push_back(upload(id, attachment));
    for (auto &running : uploads) co_await running;
    if (!self || disposed_) co_return false;

    materialising_ = false;
    notify();
    // One failed upload stops the send, so no message goes out without its attachment. The
    // conversation stays, and the next send does not create it again.
    for (const auto &attachment : deferred)
        if (!attachment->uploaded) co_return false;
    co_return true;
}

// ---- The streamed turn

TurnResult ChatController::runStream(StreamOpener open) {
    // What the previous turn left behind, an open edit, errors and billing notices, goes before
    // the new turn shows.
    editingId_.reset();
    editDraft_.reset();
    error_ = nullptr;
    balanceTooLow_ = false;
    freeLimit_ = false;
    freeLimitScope_.reset();
    disposePoller();

    // A reload() already under way sees the new number and leaves the list alone.
    ++turnSerial_;
    Message placeholder;
    placeholder.id = nextLocalId();
    placeholder.role = MessageRole::assistant;
    placeholder.status = MessageStatus::pending;
    placeholder.createdAt = clock();
    // The id is taken before the message is moved into the list.
    setActiveId(placeholder.id);
    appendMessage(std::move(placeholder));
    startedAt_ = clock();
    streaming_ = true;
    notify();

    // The caller awaits this copy while the ending of the turn completes the one in turnResult_;
    // both stand for the same outcome.
    const TurnResult result;
    turnResult_ = result;
    const toolkit::CancelSignal cancel;
    cancelSignal_ = cancel;
    backgrounded_ = false;
    // Belongs to this one stream. Once it is marked detached, later events and failures of the
    // stream are ignored, even if a new turn has begun.
    auto run = std::make_shared<StreamRun>();
    streamSub_ = run;

    QCoro::AsyncGenerator<ChatEvent> stream;
    std::exception_ptr openFailure;
    try {
        stream = open(cancel);
    } catch (...) {
        // Handed to pump() so that a failure to open ends the turn in the same way as a later one.
        openFailure = std::current_exception();
    }
    QPointer<ChatController> self(this);
    // Runs at once up to its first wait and may already deliver events, so all the turn's state
    // has to be set before this call.
    pump(self, run, std::move(stream), openFailure);
    return result;
}

QCoro::Task<> ChatController::pump(QPointer<ChatController> self, std::shared_ptr<StreamRun> run,
                                   QCoro::AsyncGenerator<ChatEvent> stream, std::exception_ptr openFailure) {
    std::exception_ptr failure = openFailure;
    if (!failure) {
        try {
            auto it = co_await stream.begin();
            for (;;) {
                // Tested after each wait, since the chat may have been stopped or deleted
                // meanwhile, and again after applyEvent(), whose notices run listeners that can do
                // the same.
                if (run->detached || !self) co_return;
                if (it == stream.end()) break;
                self->applyEvent(*run, *it);
                if (run->detached || !self) co_return;
                co_await ++it;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The failure that an abort causes ends here when the run was detached first.
    if (run->detached || !self) co_return;
    if (failure) self->streamFailed(*run, failure);
    else self->streamEnded(*run);
}

void ChatController::applyEvent(StreamRun &run, const ChatEvent &event) {
    // From here on a failure keeps the answer and marks it, where otherwise the placeholder would
    // be removed.
    run.anyEvent = true;
    bool delta = false;
    std::visit(Overloaded{
                   [&](const ChatTaskEvent &e) {
                       // An id that already names another message would make that message the
                       // active one: the answer keeps the id it has.
                       const bool rename = !e.messageId.isEmpty() && !namesAnotherMessage(e.messageId);
                       // update() finds the message by its old id, so the active id may change
                       // only afterwards.
                       update([&](Message &m) {
                           if (rename) m.id = e.messageId;
                           m.taskId = e.taskId;
                       });
                       if (rename) setActiveId(e.messageId);
                   },
                   [&](const ChatDeltaEvent &e) {
                       // Does not go through update(), which would announce the whole row as
                       // changed; here only the added text is told.
                       const int index = activeIndex();
                       if (index < 0) return;
                       messages_[index].content += e.text;
                       appended(index, e.text);
                       delta = true;
                   },
                   [&](const ChatPendingEvent &e) {
                       // The answer now comes from the task, so the end of the stream no longer
                       // ends the turn by itself.
                       backgrounded_ = true;
                       update([&](Message &m) { m.taskId = e.taskId; });
                       startPolling(e.taskId);
                   },
                   [&](const ChatReceiptEvent &e) { update([&](Message &m) { m.receipt = e.receipt; }); },
                   [&](const ChatErrorEvent &e) {
                       const bool balance = e.code == QLatin1String("insufficient_balance");
                       const bool limit = e.code == QLatin1String("free_limit_reached");
                       if (balance) balanceTooLow_ = true;
                       if (limit) {
                           freeLimit_ = true;
                           freeLimitScope_ = e.scope;
                       }
                       // Text that already arrived is kept. An empty answer takes the error's
                       // message, except for billing errors, which are told through the flags
                       // above.
                       update([&](Message &m) {
                           m.status = MessageStatus::error;
                           if (m.content.isEmpty() && !balance && !limit) m.content = e.message;
                       });
                   },
                   [&](const ChatMessageEvent &e) {
                       run.finalArrived = true;
                       const bool rename = !e.message.id.isEmpty() && !namesAnotherMessage(e.message.id);
                       // The service's message replaces everything gathered so far. If its id is
                       // empty or belongs to another message, the answer keeps its own.
                       update([&](Message &m) {
                           const QString own = m.id;
                           m = e.message;
                           if (!rename) m.id = own;
                       });
                       if (rename) setActiveId(e.message.id);
                   },
                   [](const ChatDoneEvent &) {},
               },
               event);
    // Only text can come in floods. Any other event is told at once, together with text still
    // waiting.
    if (delta) notifySoon();
    else notify();
}

void ChatController::streamEnded(StreamRun &run) {
    // Cleared before finishTurn(), because a reload it starts would count as inside a running turn
    // and be put off.
    streaming_ = false;
    streamSub_.reset();
    cancelSignal_.reset();
    if (backgrounded_) {
        // A task that has already ended finishes the turn here. Otherwise the answer stays active
        // and its polling goes on.
        const std::optional<Task> task = polledTask();
        if (task && hasEnded(task->status)) finishTurn(task->message.has_value());
    } else {
        completeActive();
        // Needs the start time and the active id, both of which finishTurn() clears.
        noticeAnswer();
        finishTurn(run.finalArrived);
    }
    notify();
    if (turnResult_) turnResult_->complete(TurnOutcome::sent);
}

void ChatController::streamFailed(StreamRun &run, std::exception_ptr failure) {
    streamSub_.reset();
    cancelSignal_.reset();
    streaming_ = false;
    // With a poller the turn may still go on, and its elapsed time is measured from this start.
    if (!hasPoller()) startedAt_.reset();

    if (AssistantErrors::isInsufficientBalance(failure)) balanceTooLow_ = true;
    if (AssistantErrors::isFreeLimitReached(failure)) {
        freeLimit_ = true;
        freeLimitScope_ = AssistantErrors::freeLimitScope(failure);
    }
    const bool billing = balanceTooLow_ || freeLimit_;
    if (run.anyEvent) {
        update([](Message &m) { m.status = MessageStatus::error; });
        // The answer is over unless its task goes on: it is no longer the active message, so it
        // shows no progress and offers its actions again.
        if (!polling()) setActiveId(std::nullopt);
    } else {
        // Nothing came from the service, so the placeholder goes; the result notSent makes send()
        // take back the question too.
        if (activeId_) removeMessagesWithId(*activeId_);
        setActiveId(std::nullopt);
    }
    // A billing refusal has its own flags and is not shown as a general error as well.
    error_ = billing ? nullptr : failure;
    notify();
    // After any event the message counts as sent, even though its answer failed, so the question
    // stays in the list.
    if (turnResult_) turnResult_->complete(run.anyEvent ? TurnOutcome::sent : TurnOutcome::notSent);
}

void ChatController::stop() {
    if (!streaming_ || !streamSub_) return;
    // Detached before the abort, so the abort's own failure never reaches the chat.
    const std::shared_ptr<StreamRun> run = std::exchange(streamSub_, nullptr);
    run->detached = true;
    streaming_ = false;
    // The member is emptied before the abort, so code that the abort runs finds no signal to
    // cancel again.
    if (const std::optional<toolkit::CancelSignal> cancel = std::exchange(cancelSignal_, std::nullopt)) cancel->cancel();

    // Stopping closes the stream but not a task in the background, which ends the turn here only
    // if it has already ended.
    if (backgrounded_) {
        const std::optional<Task> task = polledTask();
        if (task && hasEnded(task->status)) finishTurn(task->message.has_value());
    } else {
        const int index = activeIndex();
        // An answer without any text is removed; a partial one is kept and marked complete.
        if (index >= 0 && messages_[index].content.isEmpty()) {
            removeMessagesWithId(*activeId_);
        } else {
            completeActive();
        }
        // Passing true avoids reading the list again for a final message that was cut off on
        // purpose. A reload still owed takes place all the same.
        finishTurn(true);
    }
    notify();
    if (turnResult_) turnResult_->complete(TurnOutcome::sent);
}

void ChatController::finishTurn(bool finalArrived) {
    // The record is stored under the message's current id, so this comes before the active id and
    // start time are cleared.
    if (activeId_ && startedAt_) {
        if (const std::optional<Task> task = polledTask()) {
            const qint64 ms = startedAt_->msecsTo(clock());
            turnRecords_.insert(*activeId_, TurnRecord{std::chrono::milliseconds(ms), *task});
        }
    }
    startedAt_.reset();
    setActiveId(std::nullopt);
    QPointer<ChatController> self(this);
    if (onTurnFinished_) {
        // A copy, because the callback may delete this chat and with it the stored function while
        // it runs.
        const std::function<void()> finished = onTurnFinished_;
        finished();
    }
    if (!self || disposed_) return;
    // Without the final message the list holds just what was streamed, so the conversation is read
    // again.
    if (!finalArrived || reloadOwed_) toolkit::fireAndForget(reload());
}

// ---- Notices

void ChatController::noticeAnswer() {
    if (!startedAt_ || !activeId_) return;
    const Message *last = nullptr;
    // Searched from the end, where the running answer normally is.
    for (qsizetype i = messages_.size() - 1; i >= 0 && !last; --i)
        if (messages_[i].id == *activeId_) last = &messages_[i];
    // A failed answer gives no notice of completion.
    if (!last || last->status != MessageStatus::complete) return;
    TurnNotice notice;
    notice.kind = TurnNotice::Kind::answerComplete;
    notice.elapsed = std::chrono::milliseconds(startedAt_->msecsTo(clock()));
    notice.conversationId = conversationId_.value_or(QString());
    notice.conversationTitle = title_;
    emitNotice(notice);
}

void ChatController::emitNotice(const TurnNotice &notice) {
    if (onNotice_) onNotice_(notice);
}

bool ChatController::showBillingRefusal(std::exception_ptr failure) {
    const bool balance = AssistantErrors::isInsufficientBalance(failure);
    const bool limit = AssistantErrors::isFreeLimitReached(failure);
    // Nothing has changed at this point, so the caller can show the failure in another way.
    if (!balance && !limit) return false;
    error_ = nullptr;
    // Both flags are written, so a notice left from an earlier refusal of the other kind
    // disappears.
    balanceTooLow_ = balance;
    freeLimit_ = limit;
    freeLimitScope_ = limit ? AssistantErrors::freeLimitScope(failure) : std::nullopt;
    notify();
    return true;
}

// ---- Model

void ChatController::selectModel(const QString &key) {
    // Choosing the current model again does nothing. Any other pick stays marked as chosen until a
    // send has carried it.
    if (key == model_ && !modelChosen_) return;
    model_ = key;
    modelChosen_ = true;
    notify();
}

// ---- Generated files

QFuture<QByteArray> ChatController::fileBytes(const QString &fileId) {
    const auto it = fileCache_.constFind(fileId);
    // A repeated request shares the first one's future, whether the download is still running or
    // has finished.
    if (it != fileCache_.constEnd()) return it->future;
    // Listed before the request starts, so a failure that comes at once still finds its entry.
    const quint64 serial = ++fileSerial_;
    fileCache_.insert(fileId, FileDownload{QFuture<QByteArray>(), serial});
    QCoro::Task<QByteArray> request = download(fileId, serial);
    const QFuture<QByteArray> future = toolkit::share(std::move(request));
    // Looked up again, because the download may have failed at once and removed its entry. The
    // serial tells this entry from one that a later request put in its place.
    const auto listed = fileCache_.find(fileId);
    if (listed != fileCache_.end() && listed->serial == serial) listed->future = future;
    return future;
}

QCoro::Task<QByteArray> ChatController::download(QString fileId, quint64 serial) {
    QPointer<ChatController> self(this);
    const std::shared_ptr<ChatApi> api = api_;
    std::exception_ptr failure;
    try {
        co_return co_await api->fileBytes(fileId);
    } catch (...) {
        failure = std::current_exception();
    }
    // A missing file stays missing; anything else may work next time.
    if (self && !isNotFound(failure)) {
        // After a status 500, for example, the entry goes and the next request downloads again,
        // while a 404 keeps its failed future. An older download must not remove the entry of a
        // newer one, hence the serial.
        const auto it = fileCache_.constFind(fileId);
        if (it != fileCache_.constEnd() && it->serial == serial) fileCache_.remove(fileId);
    }
    // Passes the failure on to everyone who waits on the shared future.
    std::rethrow_exception(failure);
}

// ---- Disposal

void ChatController::dispose() {
    // Called by the destructor too, so a second call has to do nothing.
    if (disposed_) return;
    // Set first, so that anything the steps below call back into already finds the chat disposed.
    disposed_ = true;
    viewChanges_ = {};
    notifyTimer_->stop();
    // Detached before the abort further down, for the same reason as in stop().
    if (streamSub_) streamSub_->detached = true;
    streamSub_.reset();
    QObject::disconnect(titleSub_);
    if (const std::optional<toolkit::CancelSignal> cancel = std::exchange(cancelSignal_, std::nullopt)) cancel->cancel();
    disposePoller();
    // Later, from the event loop: an awaiting send must not run inside this call or a destructor.
    if (turnResult_) turnResult_->completeLater(TurnOutcome::disposed);
}
