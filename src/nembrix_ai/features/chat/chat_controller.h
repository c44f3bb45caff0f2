#pragma once
// One chat: the conversation's title, project and messages, the turn in progress, the notices above
// the composer, the model for the next message and the attachments waiting to be sent. A send
// streams the reply into a pending assistant message event by event and ends the turn by recording
// it, telling the application (onTurnFinished) and, when the final message did not arrive, reading
// the conversation again.
//
// For views. changed() follows every change of the readable state, until dispose(). Besides it,
// three signals say what happened to the messages, each emitted just before the changed() that
// ends the step, never after dispose():
//   - messageTextAppended(index, delta): only that message's content grew, by `delta` at its end
//     (a streamed answer: what arrived since the last notice, so a view appends and does not
//     re-read the whole text). Deltas are told at most once a frame, however fast they come;
//     any other change tells those before it first, in order;
//   - messageChanged(index): that message was replaced in place (id, status, receipt, content...);
//   - messagesReset(): messages were added, removed or the whole list was replaced (a send, a
//     failed turn, a load); indexes read before are stale.
// Read the messages through messageList() / messageAt(), which copy nothing. messages() hands out
// a copy; a view that keeps one makes the next streamed event copy the whole list, and one that
// keeps a message's content makes the next delta copy that text. Applying one event costs the
// same whatever the length of the answer: the delta is appended to the active message in place.
//
// Lifetime. The owner calls dispose() and then deleteLater(); deleting without dispose() is also
// safe. Streams, uploads, loads and file downloads may still be running then: none of them touches
// the controller afterwards, and a coroutine awaiting a turn gets TurnOutcome::disposed.

#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/message.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/undone_turn.h"
#include "nembrix_ai/features/chat/chat_api.h"
#include "nembrix_ai/features/chat/pending_attachment.h"
#include "nembrix_ai/features/chat/task_poller.h"
#include "nembrix_ai/features/chat/turn_record.h"
#include "nembrix_ai/features/chat/turn_result.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/desktop/turn_notice.h"
#include "toolkit/async.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ChatController : public QObject {
    Q_OBJECT
public:
    // Creates the conversation on the first send and yields its id.
    using CreateConversation = std::function<QCoro::Task<QString>()>;
    // Subscribes `listener` to the conversation list's title changes for as long as `context` lives
    // (ConversationListController::titleChanges).
    using TitleChanges =
        std::function<QMetaObject::Connection(QObject *context, std::function<void(const TitleChange &)> listener)>;
    // Opens one streamed call; completing the signal aborts its request.
    using StreamOpener = std::function<QCoro::AsyncGenerator<ChatEvent>(toolkit::CancelSignal cancel)>;

    struct Options {
        std::shared_ptr<ChatApi> api;             // required
        std::optional<QString> conversationId;    // none: a new chat, created by the first send
        CreateConversation createConversation;    // required for a new chat
        std::function<void(const TurnNotice &)> onNotice; // desktop notices; none where there are none
        std::function<void()> onTurnFinished;     // after every finished turn
        std::optional<QString> projectId;
        TitleChanges titleChanges;                // none: the title follows only loads
    };

    explicit ChatController(Options options, QObject *parent = nullptr);
    ~ChatController() override;

    // "Now" for turn start times and durations; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The pause between a background task's answer and the next request, and the timer that
    // keeps it (none: a QTimer); tests set their own.
    std::chrono::milliseconds pollInterval = TaskPoller::defaultInterval;
    std::function<std::unique_ptr<TaskPoller::Timer>()> pollTimers;

    // ---- Readable state.
    AssistantApi *api() const { return api_->assistantApi(); }
    const std::optional<QString> &conversationId() const { return conversationId_; }
    bool materialising() const { return materialising_; } // the first send is creating the conversation
    const std::optional<QString> &projectId() const { return projectId_; }
    const QString &title() const { return title_; }

    QList<Message> messages() const { return messages_; } // a copy; views use messageList()
    const QList<Message> &messageList() const { return messages_; }
    int messageCount() const { return int(messages_.size()); }
    const Message &messageAt(int index) const { return messages_.at(index); }
    int indexOfMessage(const QString &id) const; // the first with this id, or -1

    bool loading() const { return loading_; }
    std::exception_ptr loadError() const { return loadError_; }
    bool streaming() const { return streaming_; }
    const std::optional<QString> &activeId() const { return activeId_; } // the answer of the turn in progress
    bool backgrounded() const { return backgrounded_; } // the running turn went on as a background task
    const std::optional<QDateTime> &startedAt() const { return startedAt_; }
    std::exception_ptr error() const { return error_; } // the error notice
    bool balanceTooLow() const { return balanceTooLow_; }
    bool freeLimit() const { return freeLimit_; }
    const std::optional<QString> &freeLimitScope() const { return freeLimitScope_; }
    const QString &model() const { return model_; } // for the next message; "auto" lets the service choose
    bool modelChosen() const { return modelChosen_; }
    const std::optional<QString> &editingId() const { return editingId_; }
    const std::optional<QString> &editDraft() const { return editDraft_; }
    bool undoing() const { return undoing_; }      // an undo request is running
    bool deciding() const { return deciding_; }    // an approval decision is being sent
    const std::optional<TaskStatus> &lastStatus() const { return lastStatus_; }
    std::optional<Task> task() const;              // the followed task's latest state
    const TaskPoller *poller() const { return poller_; }
    bool isDisposed() const { return disposed_; }

    bool busy() const;      // a turn streams, or its background task is followed
    bool canSend() const;   // not busy, no upload running, not creating the conversation
    bool modelNoVision() const; // the error notice is the model's refusal of images
    QList<std::shared_ptr<const PendingAttachment>> attachments() const;
    bool uploading() const; // some attachment's upload is running
    std::optional<TurnRecord> turnRecord(const QString &messageId) const;

    // ---- Operations.
    // Reads the conversation (nothing without an id). Never fails: a failure goes to loadError().
    QCoro::Task<> load();
    // Sends the trimmed text as a user message and streams the answer. False when nothing was sent:
    // blank text, !canSend(), the conversation or a deferred upload failed on the first send, or
    // the turn failed before its first event (the user message is removed again).
    QCoro::Task<bool> send(QString text);
    // Stops the streamed turn: what arrived is kept as the answer. Only while streaming.
    void stop();

    // Adds a pending attachment; an accepted one uploads at once, or with the first send of a new
    // chat. Completes when the upload has ended; its failure stays on the attachment.
    QCoro::Task<> attach(QString name, QByteArray bytes);
    // Checks the file's name and size (from the file system) before reading anything: a refused
    // file becomes a rejected attachment and is never opened; an accepted one is read and handed to
    // attach(), whose upload the returned task follows. Throws, with nothing added, when the file
    // cannot be measured or read.
    QCoro::Task<> attachFile(const QString &name, const QString &path);
    // A file the composer refused before reading it.
    void addRejectedAttachment(const QString &name, AttachmentProblem problem);
    // A running upload goes on; its result lands on the removed entry.
    void removeAttachment(const std::shared_ptr<const PendingAttachment> &attachment);

    void selectModel(const QString &key);
    // Shows a refusal from elsewhere (a transcription) as a billing notice; false, with nothing
    // changed, when it is neither an insufficient balance nor a reached free limit.
    bool showBillingRefusal(std::exception_ptr failure);
    // The bytes of a generated file. Callers of the same id share one request; a failure other than
    // a 404 is forgotten, so the next call asks again.
    QFuture<QByteArray> fileBytes(const QString &fileId);

    // ---- Background tasks: the approval the followed task waits for. Nothing while a decision
    // is being sent or without an approval; a failure goes to error(), and an approval that was
    // already closed makes the chat read the task again.
    QCoro::Task<> approve();
    QCoro::Task<> reject();

    // ---- Changing the history. Messages are those of messageList() (or copies of them).
    bool canEdit(const Message &message) const;
    bool canRegenerate(const Message &message) const;
    bool canFork(const Message &message) const; // a running turn does not prevent it
    bool canUndo(const Message &message) const;
    void startEdit(const Message &message); // opens the editor on a user message
    bool startEditLast();                   // on the last user message; false when it cannot be edited
    void cancelEdit();
    // Replaces a user message by the trimmed text, drops what followed and streams a new answer.
    // False when nothing was sent; then the list is as before and the editor is open again with
    // the text (editDraft()).
    QCoro::Task<bool> edit(Message message, QString text);
    // Streams a new version of the last answer; the old one is back when nothing was sent.
    QCoro::Task<bool> regenerate(Message message);
    // Streams a stronger answer below this one. False, without asking, while busy().
    QCoro::Task<bool> retryStronger(Message message);
    // A new conversation that holds this one up to the message; its id ("" when the service
    // gives none). Throws NotForkable or MessageNotFound (chat_state_error.h), or the service's
    // failure; the chat itself is not changed.
    QCoro::Task<QString> fork(Message message);
    // Takes back the last user message and what followed; the undone turn's text is for the
    // composer, its attachments are put back as uploaded ones. None when nothing was undone
    // (the failure goes to error()).
    QCoro::Task<std::optional<UndoneTurn>> undoLastTurn();

    // Stops notifying, detaches and aborts the running stream, stops following title changes.
    void dispose();

signals:
    void changed();
    void messagesReset();
    void messageChanged(int index);
    void messageTextAppended(int index, const QString &delta);

private:
    // One run of the turn runner; the pump that reads the stream holds it too. `detached` is the
    // cancelled subscription: nothing the stream yields or throws afterwards reaches the chat.
    struct StreamRun {
        bool anyEvent = false;
        bool finalArrived = false;
        bool detached = false;
    };
    struct FileDownload {
        QFuture<QByteArray> future;
        quint64 serial = 0;
    };

    // ---- The turn: the runner and the steps that editing, regenerating and background tasks share.
    // Starts a turn whose answer is streamed by `open`; callers check busy() first.
    TurnResult runStream(StreamOpener open);
    void applyEvent(StreamRun &run, const ChatEvent &event);
    void streamEnded(StreamRun &run);
    void streamFailed(StreamRun &run, std::exception_ptr failure);
    static QCoro::Task<> pump(QPointer<ChatController> self, std::shared_ptr<StreamRun> run,
                              QCoro::AsyncGenerator<ChatEvent> stream, std::exception_ptr openFailure);
    // Records the turn when it ran as a task, clears it, tells the application, and reads the
    // conversation again when its final message did not arrive. The caller notifies.
    void finishTurn(bool finalArrived);
    // Reads the conversation quietly: a failure changes nothing; the model is kept. A read that a
    // turn overtook (one started meanwhile, or still running) is dropped and owed to that turn's end.
    QCoro::Task<> reload();
    // A turn is in progress: it streams, its task is followed, or its answer is still the active one.
    bool turnRunning() const;
    // Whether a message other than the active one has this id: the turn must not take it over.
    bool namesAnotherMessage(const QString &id) const;
    // Changes the first message whose id is activeId() in place; false when there is none.
    bool update(const std::function<void(Message &)> &change);
    void completeActive(); // a pending active message becomes complete
    void notify();
    // notify() within a frame of the last one (for deltas).
    void notifySoon();

    QCoro::Task<bool> materialise();
    QCoro::Task<> upload(QString conversationId, std::shared_ptr<PendingAttachment> attachment);
    QCoro::Task<QByteArray> download(QString fileId, quint64 serial);
    void onTitleChange(const TitleChange &change);

    void noticeAnswer();
    void emitNotice(const TurnNotice &notice);
    QString nextLocalId();

    // ---- Background tasks of a turn (followed by a poller).
    void startPolling(const QString &taskId);
    void disposePoller();
    bool hasPoller() const { return poller_ != nullptr; }
    std::optional<Task> polledTask() const; // the latest task seen; none without a poller
    bool polling() const;                   // a poller has started and not stopped
    void onTask();
    void noticeTask(const Task &task);
    QCoro::Task<> resumePendingTask();
    QCoro::Task<> decide(bool approve);

    // ---- History changes.
    // Where a message known only here sits on the service: the id of the service's message of the
    // same kind at the same position, read from `conversation`; none when the service has fewer.
    static std::optional<QString> serviceIdAt(const QList<Message> &local, int index, const QList<Message> &service);
    const Message *lastUserMessage() const;

    // ---- The message list, with what the views are told at the next notify().
    void setMessages(QList<Message> messages);
    void appendMessage(Message message);
    void removeMessagesWithId(const QString &id);
    int activeIndex() const;
    void setActiveId(std::optional<QString> id);
    void reshaped();
    void touched(int index);
    void appended(int index, const QString &delta);

    QMetaObject::Connection titleSub_;
    std::shared_ptr<ChatApi> api_;
    CreateConversation createConversation_;
    std::optional<QString> conversationId_;
    bool materialising_ = false;
    std::optional<QString> projectId_;
    std::function<void()> onTurnFinished_;
    std::function<void(const TurnNotice &)> onNotice_;
    QString title_;
    QList<Message> messages_;
    bool loading_ = false;
    std::exception_ptr loadError_;
    bool streaming_ = false;
    std::optional<QString> activeId_;
    std::exception_ptr error_;
    bool balanceTooLow_ = false;
    bool freeLimit_ = false;
    std::optional<QString> freeLimitScope_;
    QString model_ = QStringLiteral("auto");
    bool modelChosen_ = false;
    QList<std::shared_ptr<PendingAttachment>> attachments_;
    std::shared_ptr<StreamRun> streamSub_;
    std::optional<toolkit::CancelSignal> cancelSignal_;
    std::optional<TurnResult> turnResult_;
    bool backgrounded_ = false;
    std::optional<QDateTime> startedAt_;
    QHash<QString, TurnRecord> turnRecords_;
    bool disposed_ = false;
    int localCounter_ = 0;
    quint64 turnSerial_ = 0;  // turns started so far: a late answer knows whether one overtook it
    bool reloadOwed_ = false; // a re-read was dropped for a running turn; its end reads again
    std::optional<QString> editingId_;
    std::optional<QString> editDraft_;
    bool undoing_ = false;
    TaskPoller *poller_ = nullptr; // a child
    std::optional<TaskStatus> lastStatus_;
    bool deciding_ = false;
    QHash<QString, FileDownload> fileCache_;
    quint64 fileSerial_ = 0;

    // The active message's index while neither the list's shape, nor an id, nor activeId changed.
    mutable int activeHint_ = -1;
    // What happened to the messages since the last notify().
    struct ViewChanges {
        bool reset = false;
        QList<int> rows;
        int appendRow = -1;
        QString appendedText;
    };
    ViewChanges viewChanges_;
    QTimer *notifyTimer_; // a pending notifySoon()
    QElapsedTimer notified_; // since the last notify()
};
