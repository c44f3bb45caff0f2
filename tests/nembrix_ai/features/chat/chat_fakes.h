#pragma once
// A scripted assistant service for one chat: every call is recorded, answers may be held until the
// test releases them, and each streamed turn is played event by event as the test pushes them.

#include "nembrix_ai/features/chat/chat_api.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/task_poller.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "support/async_test_util.h"
#include "support/task_outcome.h"

#include <QCoroFuture>
#include <coroutine>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace chattest {

inline NembrixApiException httpFailure(int status, std::optional<QString> code = std::nullopt,
                                       std::optional<QString> scope = std::nullopt) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::http;
    e.status = status;
    e.code = std::move(code);
    if (scope) e.body = Json{{"error", {{"code", e.code.value_or(QString()).toStdString()}, {"scope", scope->toStdString()}}}};
    return e;
}

inline NembrixApiException offline() {
    NembrixApiException e;
    e.failure = NembrixApiFailure::offline;
    return e;
}

inline std::exception_ptr offlineFailure() { return std::make_exception_ptr(offline()); }

// One kind of call. The answer (or failure) is taken when the call is made; while `hold` is set
// it is delivered only when the test releases it.
template <typename T>
class Answers {
public:
    std::function<T(const QStringList &args)> value;
    std::exception_ptr failure;          // every call fails with it while set
    QList<std::exception_ptr> failNext;  // the next calls fail with these, one each
    bool hold = false;
    QList<QStringList> calls;

    int heldCount() const { return int(held_.size()); }
    void release(int index = 0) {
        auto gate = held_.takeAt(index);
        gate->finish();
    }
    void releaseAll() {
        while (!held_.isEmpty()) release();
    }

    QCoro::Task<T> answer(QStringList args) {
        calls.append(args);
        const std::exception_ptr fails = failNext.isEmpty() ? failure : failNext.takeFirst();
        std::optional<T> result;
        if (!fails) result = value(args);
        if (hold) {
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            held_.append(gate);
            QFuture<void> opened = gate->future();
            co_await opened;
        }
        if (fails) std::rethrow_exception(fails);
        co_return std::move(*result);
    }

private:
    QList<std::shared_ptr<QPromise<void>>> held_;
};

// A poll timer fired by hand: every start is recorded with its delay, and the pending run waits
// for fire().
class ManualPollTimer : public TaskPoller::Timer {
public:
    struct State {
        QList<std::chrono::milliseconds> starts;
        std::function<void()> pending;

        bool armed() const { return bool(pending); }
        // Runs the pending request; false when none was waiting.
        bool fire() {
            if (!pending) return false;
            const std::function<void()> run = std::exchange(pending, nullptr);
            run();
            return true;
        }
    };
    explicit ManualPollTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        state_->starts.append(delay);
        state_->pending = std::move(fire);
    }
    void stop() override { state_->pending = nullptr; }

private:
    std::shared_ptr<State> state_;
};

// One streamed turn as the test plays it. Pushing an event delivers it at once to whoever pulls.
class ScriptedTurn {
public:
    QString kind = QStringLiteral("send"); // "send", "edit", "regenerate", "stronger"
    QString messageId;                      // the message an edit, regeneration or stronger retry names
    QString conversationId;
    QString content;
    QStringList attachmentIds;
    std::optional<QString> model;

    // The failure the request's abort gives, thrown when the cancel signal completes; a chat must
    // never see it.
    std::exception_ptr abortFailure;
    bool cancelled = false;
    bool finished = false; // the stream ended, failed or was dropped

    void push(ChatEvent event) {
        queue_.append(std::move(event));
        wake();
    }
    void end() {
        ended_ = true;
        wake();
    }
    void fail(std::exception_ptr failure) {
        failure_ = std::move(failure);
        wake();
    }

    static QCoro::AsyncGenerator<ChatEvent> play(std::shared_ptr<ScriptedTurn> turn, toolkit::CancelSignal cancel) {
        ScriptedTurn *t = turn.get();
        const int listener = cancel.onCancel([t] {
            t->cancelled = true;
            t->wake();
        });
        struct Done {
            ScriptedTurn *t;
            toolkit::CancelSignal cancel;
            int listener;
            ~Done() {
                t->finished = true;
                cancel.disconnect(listener);
            }
        } done{t, cancel, listener};
        for (;;) {
            if (t->cancelled) {
                if (t->abortFailure) std::rethrow_exception(t->abortFailure);
                co_return;
            }
            if (!t->queue_.isEmpty()) {
                ChatEvent event = t->queue_.takeFirst();
                co_yield event;
                continue;
            }
            if (t->failure_) std::rethrow_exception(t->failure_);
            if (t->ended_) co_return;
            co_await Wake{t};
        }
    }

private:
    // The stream waits for the test's next step, which resumes it at once, inside that step.
    struct Wake {
        ScriptedTurn *turn;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { turn->waiter_ = handle; }
        void await_resume() const noexcept {}
    };
    void wake() {
        if (const std::coroutine_handle<> waiter = std::exchange(waiter_, {})) waiter.resume();
    }

    std::coroutine_handle<> waiter_;
    QList<ChatEvent> queue_;
    bool ended_ = false;
    std::exception_ptr failure_;
};

class ScriptedChatApi : public ChatApi {
public:
    ScriptedChatApi() {
        conversations.value = [this](const QStringList &) { return stored; };
        uploads.value = [this](const QStringList &) {
            Attachment a;
            a.id = QStringLiteral("att-%1").arg(++uploadCounter);
            return a;
        };
        files.value = [](const QStringList &args) { return args.value(0).toUtf8() + " bytes"; };
        tasks.value = [](const QStringList &args) {
            Task t;
            t.id = args.value(0);
            t.status = TaskStatus::running;
            return t;
        };
        decisions.value = [](const QStringList &args) {
            Task t;
            t.id = QStringLiteral("t1");
            t.status = args.value(0) == QLatin1String("approve") ? TaskStatus::running : TaskStatus::cancelled;
            return t;
        };
        forks.value = [](const QStringList &) { return QStringLiteral("c-fork"); };
        undos.value = [](const QStringList &) { return UndoneTurn{QStringLiteral("undone text"), {}}; };
    }

    Conversation stored; // what conversation() answers
    Answers<Conversation> conversations;
    Answers<Attachment> uploads;
    Answers<QByteArray> files;
    Answers<Task> tasks;          // task(id): {id}
    Answers<Task> decisions;      // approve / reject: {"approve" or "reject", approval id}
    Answers<QString> forks;       // {conversation id, message id}
    Answers<UndoneTurn> undos;    // {conversation id}
    QList<std::shared_ptr<ScriptedTurn>> turns;
    std::exception_ptr openFailure; // sendMessage throws it instead of returning a stream
    int uploadCounter = 0;

    ScriptedTurn &turn() { return *turns.last(); }

    QCoro::Task<Conversation> conversation(QString id) override { return conversations.answer({id}); }
    QCoro::Task<Attachment> uploadAttachment(QString conversationId, QByteArray bytes, QString fileName) override {
        return uploads.answer({conversationId, QString::number(bytes.size()), fileName});
    }
    QCoro::AsyncGenerator<ChatEvent> sendMessage(QString conversationId, QString content, QStringList attachmentIds,
                                                 std::optional<QString> model, toolkit::CancelSignal cancel) override {
        if (openFailure) std::rethrow_exception(openFailure);
        auto turn = std::make_shared<ScriptedTurn>();
        turn->conversationId = conversationId;
        turn->content = content;
        turn->attachmentIds = attachmentIds;
        turn->model = model;
        turns.append(turn);
        return ScriptedTurn::play(turn, std::move(cancel));
    }
    QCoro::Task<QByteArray> fileBytes(QString id) override { return files.answer({id}); }
    QCoro::Task<Task> task(QString id) override { return tasks.answer({id}); }
    QCoro::Task<Task> approve(QString id) override { return decisions.answer({QStringLiteral("approve"), id}); }
    QCoro::Task<Task> reject(QString id) override { return decisions.answer({QStringLiteral("reject"), id}); }
    QCoro::AsyncGenerator<ChatEvent> editMessage(QString conversationId, QString messageId, QString content,
                                                 toolkit::CancelSignal cancel) override {
        auto turn = std::make_shared<ScriptedTurn>();
        turn->kind = QStringLiteral("edit");
        turn->conversationId = conversationId;
        turn->messageId = messageId;
        turn->content = content;
        turns.append(turn);
        return ScriptedTurn::play(turn, std::move(cancel));
    }
    QCoro::AsyncGenerator<ChatEvent> regenerate(QString messageId, toolkit::CancelSignal cancel) override {
        return retry(QStringLiteral("regenerate"), messageId, std::move(cancel));
    }
    QCoro::AsyncGenerator<ChatEvent> retryStronger(QString messageId, toolkit::CancelSignal cancel) override {
        return retry(QStringLiteral("stronger"), messageId, std::move(cancel));
    }
    QCoro::Task<QString> forkConversation(QString conversationId, QString messageId) override {
        return forks.answer({conversationId, messageId});
    }
    QCoro::Task<UndoneTurn> undoLastTurn(QString conversationId) override { return undos.answer({conversationId}); }

private:
    QCoro::AsyncGenerator<ChatEvent> retry(const QString &kind, const QString &messageId, toolkit::CancelSignal cancel) {
        auto turn = std::make_shared<ScriptedTurn>();
        turn->kind = kind;
        turn->messageId = messageId;
        turns.append(turn);
        return ScriptedTurn::play(turn, std::move(cancel));
    }
};

// "role|id|status|content" per message.
inline QStringList describe(const QList<Message> &messages) {
    QStringList out;
    for (const Message &m : messages) {
        const QString status = m.status == MessageStatus::pending ? QStringLiteral("pending")
                               : m.status == MessageStatus::error ? QStringLiteral("error")
                                                                  : QStringLiteral("complete");
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(m.role == MessageRole::user ? QStringLiteral("user") : QStringLiteral("assistant"), m.id,
                        status, m.content);
    }
    return out;
}

inline Message message(const QString &id, MessageRole role, const QString &content,
                       MessageStatus status = MessageStatus::complete) {
    Message m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.status = status;
    return m;
}

// The text form of a failure for comparisons: "" for none, the code of a service failure, else
// its failure kind or "other".
inline QString failureName(std::exception_ptr failure) {
    if (!failure) return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const NembrixApiException &e) {
        if (e.code) return *e.code;
        if (e.status) return QString::number(*e.status);
        return toString(e.failure);
    } catch (const AttachmentRejected &e) {
        return e.toString();
    } catch (...) {
    }
    return QStringLiteral("other");
}

using testutil::Outcome;
using testutil::start;

// The conversation list's title changes, sent by the test.
class TitleSource : public QObject {
    Q_OBJECT
public:
    ChatController::TitleChanges subscriber() {
        return [this](QObject *context, std::function<void(const TitleChange &)> listener) {
            return QObject::connect(this, &TitleSource::sent, context, std::move(listener));
        };
    }
    void send(const QString &id, const QString &title) { emit sent(TitleChange{id, title}); }

signals:
    void sent(const TitleChange &change);
};

// A chat on the scripted service, with what it told its listeners.
class ChatFixture {
public:
    std::shared_ptr<ScriptedChatApi> api = std::make_shared<ScriptedChatApi>();
    Answers<QString> creates;
    TitleSource titles;
    std::unique_ptr<ChatController> chat;
    int notifications = 0;
    int finishedTurns = 0;
    QList<TurnNotice> notices;
    QStringList viewEvents; // "reset", "changed:<i>", "appended:<i>:<delta>"
    // The chat's task polls wait for polls.fire(); "now" is `now`, moved by the test.
    std::shared_ptr<ManualPollTimer::State> polls = std::make_shared<ManualPollTimer::State>();
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));

    ChatFixture() {
        creates.value = [](const QStringList &) { return QStringLiteral("c-new"); };
    }

    ChatController &make(std::optional<QString> conversationId = QStringLiteral("c1"),
                         std::optional<QString> projectId = std::nullopt) {
        ChatController::Options options;
        options.api = api;
        options.conversationId = std::move(conversationId);
        options.projectId = std::move(projectId);
        options.createConversation = [this]() { return creates.answer({}); };
        options.onTurnFinished = [this] { ++finishedTurns; };
        options.onNotice = [this](const TurnNotice &notice) { notices.append(notice); };
        options.titleChanges = titles.subscriber();
        chat = std::make_unique<ChatController>(std::move(options));
        chat->pollTimers = [this] { return std::make_unique<ManualPollTimer>(polls); };
        chat->clock = [this] { return now; };
        QObject::connect(chat.get(), &ChatController::changed, [this] { ++notifications; });
        QObject::connect(chat.get(), &ChatController::messagesReset, [this] { viewEvents << QStringLiteral("reset"); });
        QObject::connect(chat.get(), &ChatController::messageChanged,
                         [this](int i) { viewEvents << QStringLiteral("changed:%1").arg(i); });
        QObject::connect(chat.get(), &ChatController::messageTextAppended, [this](int i, const QString &delta) {
            viewEvents << QStringLiteral("appended:%1:%2").arg(i).arg(delta);
        });
        return *chat;
    }

    QStringList messages() const { return describe(chat->messages()); }
};

} // namespace chattest
