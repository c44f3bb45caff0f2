// The chat controller changing its history: edit, regenerate, stronger answers, fork and undo,
// each put back when the service refuses, and local ids mapped to the service's by position.
#include "chat_fakes.h"

#include "nembrix_ai/features/chat/chat_state_error.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// Neither helper passes a status, so both take the default of message(), which the rows read back
// in the tests below show as "complete".
Message user(const QString &id, const QString &text) { return message(id, MessageRole::user, text); }
Message answer(const QString &id, const QString &text) { return message(id, MessageRole::assistant, text); }

// A chat showing u1 a1 u2 a2 as read from the service.
struct HistoryChat {
    // The fixture holds the fake api and the controller. The pointer below is borrowed from the
    // reference that f.make() returns, so nothing in this struct deletes it.
    ChatFixture f;
    ChatController *chat = nullptr;

    // The stored messages have to be in place before load() reads them. The recorded calls are
    // cleared last, so that a test counting conversation reads starts from zero and does not see
    // the read made by this load.
    HistoryChat() {
        f.api->stored.messages = {user("u1", "one"), answer("a1", "first"), user("u2", "two"), answer("a2", "second")};
        chat = &f.make();
        testutil::run(chat->load());
        f.api->conversations.calls.clear();
    }
    // Indexes follow the current list, so the same number can mean another message after a turn.
    // Once a stronger answer has been added, for example, at(4) is that answer.
    const Message &at(int i) const { return chat->messageAt(i); }
    // Runs `turn` and ends its stream with `events`, or fails it before any event.
    template <typename T>
    T play(QCoro::Task<T> turn, QList<ChatEvent> events, std::exception_ptr failure = nullptr) {
        // turn() stands for the turn opened last, so the call must have reached the api by the
        // time start() returns. That is why the events are pushed after this line and not prepared
        // before it.
        auto outcome = start(std::move(turn));
        for (const ChatEvent &e : events) f.api->turn().push(e);
        // A failure ends the stream by itself, so end() is called only when there is none. It is
        // also skipped when the call has already returned, since a call refused up front may have
        // opened no stream to end.
        if (failure) f.api->turn().fail(failure);
        else if (!outcome->done) f.api->turn().end();
        // The turn finishes through the event loop, so its result is waited for and not read
        // straight after the stream ends.
        EXPECT_TRUE(testutil::waitUntil([&] { return outcome->done; }));
        // A call that left no value reads as T{}, which for the bool calls is false, the same as a
        // refusal.
        return outcome->value.value_or(T{});
    }
};


} // namespace

// Checks the offers in three states: a loaded chat at rest, the same chat while a turn runs, and a
// chat that has no conversation yet.
TEST(ChatHistory, WhatEachMessageOffers) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    // This answer is complete but has a local id and was never added to the chat. It is kept out
    // of the table because only its regeneration is checked.
    const Message local = answer("local-3", "x");
    // edit, regenerate, fork, undo
    struct Case {
        const char *name;
        Message message;
        bool edit, regenerate, fork, undo;
    };
    // Undo is tied to the last user message and regenerate to the last answer, while the complete
    // messages of the chat can all be forked. The pending row is a copy under the id a2, which is
    // complete in the chat: the copy's own status rules out the fork but does not stop
    // regeneration.
    const QList<Case> cases{
        {"first user message", h.at(0), true, false, true, false},
        {"an earlier answer", h.at(1), false, false, true, false},
        {"last user message", h.at(2), true, false, true, true},
        {"last answer", h.at(3), false, true, true, false},
        {"a message not in the chat", user("u9", "gone"), false, false, false, false},
        {"a pending answer", message("a2", MessageRole::assistant, "", MessageStatus::pending), false, true, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chat.canEdit(c.message), c.edit);
        EXPECT_EQ(chat.canRegenerate(c.message), c.regenerate);
        EXPECT_EQ(chat.canFork(c.message), c.fork);
        EXPECT_EQ(chat.canUndo(c.message), c.undo);
    }
    EXPECT_FALSE(chat.canRegenerate(local)) << "a local id is not offered for regeneration";

    // While a turn runs nothing but forking other messages is offered.
    auto running = start(chat.send(QStringLiteral("three")));
    const Message placeholder = chat.messageList().last();
    EXPECT_FALSE(chat.canEdit(h.at(0)));
    EXPECT_FALSE(chat.canUndo(h.at(4)));
    EXPECT_FALSE(chat.canRegenerate(h.at(3)));
    EXPECT_TRUE(chat.canFork(h.at(3)));
    EXPECT_FALSE(chat.canFork(placeholder)) << "the running answer";
    // The refusal comes before anything is awaited, so the call is done as soon as start()
    // returns.
    auto stronger = start(chat.retryStronger(h.at(3)));
    ASSERT_TRUE(stronger->done);
    // value_or(true) makes a missing result fail the check, so that only an explicit false passes.
    // The other refusal checks here use the same device.
    EXPECT_FALSE(stronger->value.value_or(true)) << "no second turn over a running one";
    h.f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return running->done; }));

    // A new chat has nothing to edit, fork or undo on the service's side.
    ChatFixture fresh;
    // nullopt means the chat has no conversation id. The two offers answer false, but fork() has
    // no id to return and throws instead.
    ChatController &blank = fresh.make(std::nullopt);
    EXPECT_FALSE(blank.canEdit(user("u1", "one")));
    EXPECT_FALSE(blank.canUndo(user("u1", "one")));
    EXPECT_THROW(testutil::run(blank.fork(user("u1", "one"))), NotForkable);
}

TEST(ChatHistory, TheEditorOpensOnOneMessageAtATime) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    // The last message is the answer a2, so u2 shows that the search goes back to the last user
    // message.
    EXPECT_TRUE(chat.startEditLast());
    EXPECT_EQ(chat.editingId(), QStringLiteral("u2"));
    chat.startEdit(h.at(0));
    EXPECT_EQ(chat.editingId(), QStringLiteral("u1"));
    // A refused start leaves the editor that is already open where it was, on u1.
    chat.startEdit(h.at(1)); // an answer: not editable
    EXPECT_EQ(chat.editingId(), QStringLiteral("u1"));
    chat.cancelEdit();
    EXPECT_FALSE(chat.editingId());
    // Cancelling with no editor open changes nothing, so listeners must not be told of a change.
    const int before = h.f.notifications;
    chat.cancelEdit();
    EXPECT_EQ(h.f.notifications, before);

    // This chat was never loaded and holds no user message, so there is nothing for the editor to
    // open on.
    ChatFixture empty;
    EXPECT_FALSE(empty.make().startEditLast());
}

// An edit cuts the list after the edited message and streams a new answer there, so the order of
// checks is: blank text refused, then a real edit of the first message.
TEST(ChatHistory, EditReplacesTheMessageAndWhatFollowed) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    // Three spaces are empty after trimming, so the edit is refused before a turn is opened and
    // the list of turns stays empty.
    auto blank = start(chat.edit(h.at(0), QStringLiteral("   ")));
    EXPECT_FALSE(blank->value.value_or(true));
    EXPECT_TRUE(h.f.api->turns.isEmpty());

    chat.startEdit(h.at(0));
    // The text is trimmed on its way out: "  uno " reaches the service, and the list, as "uno".
    const bool sent = h.play(chat.edit(h.at(0), QStringLiteral("  uno ")),
                             {ChatMessageEvent{answer("a5", "primero")}});
    EXPECT_TRUE(sent);
    EXPECT_EQ(h.f.api->turn().kind, QStringLiteral("edit"));
    EXPECT_EQ(h.f.api->turn().messageId, QStringLiteral("u1"));
    EXPECT_EQ(h.f.api->turn().content, QStringLiteral("uno"));
    // Editing u1 drops a1, u2 and a2, so four messages become two. The edited message keeps its
    // id, and the new answer takes the id from its final event.
    EXPECT_EQ(h.f.messages(), QStringList({"user|u1|complete|uno", "assistant|a5|complete|primero"}));
    EXPECT_FALSE(chat.editingId());
}

TEST(ChatHistory, ARefusedEditPutsEverythingBackAndReopensTheEditor) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    const QStringList before = h.f.messages();
    // The turn fails before its first event, which counts as a refusal: a2, taken away when the
    // edit began, has to return together with the old text of u2.
    const bool sent = h.play(chat.edit(h.at(2), QStringLiteral("deux")), {}, offlineFailure());
    EXPECT_FALSE(sent);
    EXPECT_EQ(h.f.messages(), before);
    EXPECT_EQ(chat.editingId(), QStringLiteral("u2"));
    // The refused text is kept as the draft, so what the user typed is not lost although the
    // message shows its old text again.
    EXPECT_EQ(chat.editDraft(), QStringLiteral("deux"));
    EXPECT_EQ(failureName(chat.error()), QStringLiteral("offline"));
}

// Messages sent in this chat keep local ids until the list is read again; an edit finds the
// service's id at the same position among the user messages.
TEST(ChatHistory, ALocalMessageIsEditedUnderTheServicesId) {
    ChatFixture f;
    ChatController &chat = f.make();
    // The final message event gives the answer the service's id, but nothing tells the chat the id
    // of the user's message. That one keeps its local id, which is the state this test needs.
    const auto sendAnswered = [&](const QString &text, const QString &answerId) {
        auto sent = start(chat.send(text));
        f.api->turn().push(ChatMessageEvent{answer(answerId, QStringLiteral("ok"))});
        f.api->turn().end();
        ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    };
    sendAnswered(QStringLiteral("one"), QStringLiteral("a1"));
    sendAnswered(QStringLiteral("two"), QStringLiteral("a2"));
    // Local ids count up over both kinds of message: local-1 and local-3 went to the placeholders
    // that a1 and a2 replaced. The next placeholder is therefore local-4.
    ASSERT_EQ(f.messages(), QStringList({"user|local-0|complete|one", "assistant|a1|complete|ok",
                                         "user|local-2|complete|two", "assistant|a2|complete|ok"}));
    // Taken as a copy, because a successful read replaces the list and the message would no longer
    // be found there under local-2.
    const Message second = chat.messageAt(2);

    {
        SCOPED_TRACE("the conversation cannot be read");
        // The edit must read the conversation first to learn the service's id. When that read
        // fails no third turn is opened, and the editor reopens under the local id with the
        // trimmed text.
        f.api->conversations.failNext = {offlineFailure()};
        auto edited = start(chat.edit(second, QStringLiteral(" TWO ")));
        ASSERT_TRUE(edited->done);
        EXPECT_FALSE(edited->value.value_or(true));
        EXPECT_EQ(f.api->turns.size(), 2);
        EXPECT_EQ(chat.editingId(), QStringLiteral("local-2"));
        EXPECT_EQ(chat.editDraft(), QStringLiteral("TWO"));
        EXPECT_EQ(failureName(chat.error()), QStringLiteral("offline"));
    }
    {
        SCOPED_TRACE("the service holds fewer user messages");
        // "two" is the second user message, and the service holds only one. There is no
        // counterpart to edit, so the attempt ends without a turn and does not fall back to u1.
        f.api->stored.messages = {user("u1", "one"), answer("a1", "ok")};
        auto edited = start(chat.edit(second, QStringLiteral("TWO")));
        ASSERT_TRUE(edited->done);
        EXPECT_FALSE(edited->value.value_or(true));
        EXPECT_EQ(f.api->turns.size(), 2);
    }
    {
        SCOPED_TRACE("found at the same position among user messages");
        // The service also holds an answer the chat never showed.
        f.api->stored.messages = {user("u1", "one"), answer("a1", "ok"), answer("a1b", "more"), user("u2", "two"),
                                  answer("a2", "ok")};
        // "two" has index 1 among the user messages on both sides, which leads to u2. Its index in
        // the whole list is 2 here but 3 on the service, so counting all messages would have hit
        // the answer a1b.
        auto edited = start(chat.edit(second, QStringLiteral("TWO")));
        ASSERT_EQ(f.api->turns.size(), 3);
        EXPECT_EQ(f.api->turn().messageId, QStringLiteral("u2"));
        // The list just read replaces the local one before the edit is applied, which is why u1
        // and the unseen a1b appear. a2 is cut off and the placeholder takes the next local
        // number.
        EXPECT_EQ(f.messages(), QStringList({"user|u1|complete|one", "assistant|a1|complete|ok",
                                             "assistant|a1b|complete|more", "user|u2|complete|TWO",
                                             "assistant|local-4|pending|"}));
        // The refusal goes back to the list as read and not to the one with local ids, so the
        // editor has to reopen under u2: local-2 no longer exists.
        f.api->turn().fail(offlineFailure());
        ASSERT_TRUE(testutil::waitUntil([&] { return edited->done; }));
        EXPECT_FALSE(edited->value.value_or(true));
        EXPECT_EQ(f.messages().value(3), QStringLiteral("user|u2|complete|two")) << "the list as read, before the edit";
        EXPECT_EQ(chat.editingId(), QStringLiteral("u2"));
    }
}

TEST(ChatHistory, RegenerateReplacesTheLastAnswerOrPutsItBack) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    const QStringList before = h.f.messages();
    // The failing attempt comes first on purpose: at(3) can serve for the second attempt only if
    // a2 was really put back at its index.
    EXPECT_FALSE(h.play(chat.regenerate(h.at(3)), {}, offlineFailure()));
    EXPECT_EQ(h.f.api->turn().kind, QStringLiteral("regenerate"));
    EXPECT_EQ(h.f.api->turn().messageId, QStringLiteral("a2"));
    EXPECT_EQ(h.f.messages(), before) << "the old answer is back in its place";
    EXPECT_EQ(failureName(chat.error()), QStringLiteral("offline"));

    // The new answer takes the place of a2, so the list still has four messages.
    EXPECT_TRUE(h.play(chat.regenerate(h.at(3)), {ChatMessageEvent{answer("a3", "again")}}));
    EXPECT_EQ(h.f.messages().mid(2), QStringList({"user|u2|complete|two", "assistant|a3|complete|again"}));

    // a1 is followed by other messages, so regenerating it is refused and the count of turns stays
    // at the two made above.
    auto notLast = start(chat.regenerate(h.at(1)));
    EXPECT_FALSE(notLast->value.value_or(true));
    EXPECT_EQ(h.f.api->turns.size(), 2);
}

TEST(ChatHistory, AStrongerAnswerGoesBelowTheOneItImproves) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    // Unlike regenerate, this keeps a2 and adds the new answer after it, at index 4.
    EXPECT_TRUE(h.play(chat.retryStronger(h.at(3)), {ChatMessageEvent{answer("a3", "better")}}));
    EXPECT_EQ(h.f.api->turn().kind, QStringLiteral("stronger"));
    EXPECT_EQ(h.f.api->turn().messageId, QStringLiteral("a2"));
    EXPECT_EQ(h.f.messages().mid(3), QStringList({"assistant|a2|complete|second", "assistant|a3|complete|better"}));

    const QStringList before = h.f.messages();
    // at(4) is the answer just added, now the last one. The failure must take away only the new
    // placeholder, leaving both earlier answers.
    EXPECT_FALSE(h.play(chat.retryStronger(h.at(4)), {}, offlineFailure()));
    EXPECT_EQ(h.f.messages(), before);
}

TEST(ChatHistory, ForkNamesTheServicesMessage) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    // a1 already has the service's id, so it is passed on as it is. The recorded call holds the
    // conversation first and the message second.
    EXPECT_EQ(testutil::run(chat.fork(h.at(1))), QStringLiteral("c-fork"));
    EXPECT_EQ(h.f.api->forks.calls, QList<QStringList>({{"c1", "a1"}}));
    EXPECT_EQ(h.f.messages().size(), 4) << "the chat itself is not changed";

    // A refusal by the service reaches the caller of fork() as an exception. The failure is still
    // set for the last check, so NotForkable there shows that an unknown message is turned away
    // before the service is asked.
    h.f.api->forks.failure = std::make_exception_ptr(httpFailure(422, QStringLiteral("validation")));
    EXPECT_THROW(testutil::run(chat.fork(h.at(0))), NembrixApiException);
    EXPECT_THROW(testutil::run(chat.fork(user("u9", "gone"))), NotForkable);
}

TEST(ChatHistory, ForkResolvesLocalIdsByPositionAmongTheirKind) {
    ChatFixture f;
    ChatController &chat = f.make();
    auto sent = start(chat.send(QStringLiteral("one")));
    f.api->turn().push(ChatDeltaEvent{QStringLiteral("ok")});
    // The error event marks the answer as failed but keeps the text that came before it, which
    // gives the row "error|ok" below.
    f.api->turn().push(ChatErrorEvent{QStringLiteral("model_down"), QStringLiteral("x"), std::nullopt});
    chat.stop(); // no final message, and stopping reads nothing: both keep their local ids
    ASSERT_TRUE(sent->done);
    ASSERT_EQ(f.messages(), QStringList({"user|local-0|complete|one", "assistant|local-1|error|ok"}));
    const Message localUser = chat.messageAt(0);
    const Message localAnswer = chat.messageAt(1);

    // Each local message is first of its kind, so the answer resolves to a1 and the question to
    // u1, although both ids are unknown to the chat until then.
    f.api->stored.messages = {user("u1", "one"), answer("a1", "ok")};
    EXPECT_EQ(testutil::run(chat.fork(localAnswer)), QStringLiteral("c-fork"));
    EXPECT_EQ(f.api->forks.calls.last(), QStringList({"c1", "a1"}));
    testutil::run(chat.fork(localUser));
    EXPECT_EQ(f.api->forks.calls.last(), QStringList({"c1", "u1"}));

    // The service now holds one message, but of the other kind. Position 0 over all messages would
    // give a0; among user messages there is none, so the fork fails and no third call is made.
    f.api->stored.messages = {answer("a0", "greeting")};
    EXPECT_THROW(testutil::run(chat.fork(localUser)), MessageNotFound);
    EXPECT_EQ(f.api->forks.calls.size(), 2);
}

TEST(ChatHistory, UndoShowsTheShortenedListAtOnceAndGivesTheTurnBack) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    // A rejected file has no upload, so it must neither be matched against the returned
    // attachments nor appear in the list gathered at the end.
    chat.addRejectedAttachment(QStringLiteral("x.pdf"), AttachmentProblem::notImage);
    testutil::run(chat.attach(QStringLiteral("a.png"), QByteArray(3, 'x'))); // uploaded as att-1
    // Puts up the notice of a low balance, so that the undo can be seen to clear it.
    ASSERT_TRUE(chat.showBillingRefusal(std::make_exception_ptr(httpFailure(402, QStringLiteral("insufficient_balance")))));
    // The undone turn returns one attachment that is already in the composer, att-1, and one that
    // is not, att-7.
    h.f.api->undos.value = [](const QStringList &) { return UndoneTurn{QStringLiteral("two"), {"att-1", "att-7"}}; };
    // Holding the service's reply makes the state between the call and its outcome visible.
    h.f.api->undos.hold = true;

    auto undone = start(chat.undoLastTurn());
    EXPECT_EQ(h.f.messages(), QStringList({"user|u1|complete|one", "assistant|a1|complete|first"}));
    EXPECT_TRUE(chat.undoing());
    EXPECT_FALSE(chat.balanceTooLow());
    EXPECT_FALSE(chat.canUndo(h.at(0)));
    auto second = start(chat.undoLastTurn());
    // The result is an optional inside an optional: the outer one says that the call returned, the
    // inner one whether a turn was undone. The filled fallback makes a call that has not returned
    // fail the check.
    EXPECT_FALSE(second->value.value_or(UndoneTurn{}).has_value()) << "one undo at a time";
    EXPECT_EQ(h.f.api->undos.calls.size(), 1);

    h.f.api->undos.releaseAll();
    ASSERT_TRUE(testutil::waitUntil([&] { return undone->done; }));
    ASSERT_TRUE(undone->value && *undone->value);
    EXPECT_EQ((*undone->value)->content, QStringLiteral("two"));
    EXPECT_FALSE(chat.undoing());
    QStringList uploaded;
    // The file attached here keeps its local name, giving "att-1:a.png". The returned att-7 has no
    // name, so only its id is listed.
    for (const auto &a : chat.attachments())
        if (a->uploaded) uploaded << a->uploaded->id + (a->name.isEmpty() ? QString() : QStringLiteral(":") + a->name);
    EXPECT_EQ(uploaded, QStringList({"att-1:a.png", "att-7"})) << "one already in the composer is not added twice";
}

TEST(ChatHistory, ARefusedUndoPutsTheListBack) {
    struct Case {
        const char *name;
        std::exception_ptr failure;
        QString shown;
        int reads;
    };
    // Each row gives the failure, the name of the error shown and the number of conversation reads
    // that must follow. The zero and the one rely on HistoryChat having cleared its own load from
    // the calls.
    const QList<Case> cases{
        {"offline", offlineFailure(), "offline", 0},
        {"nothing to undo", std::make_exception_ptr(httpFailure(409, QStringLiteral("nothing_to_undo"))),
         "nothing_to_undo", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HistoryChat h;
        ChatController &chat = *h.chat;
        const QStringList before = h.f.messages();
        h.f.api->undos.failure = c.failure;
        // With reads held, the reread cannot replace the list before it is compared. It also shows
        // that the undo returns without waiting for that read.
        h.f.api->conversations.hold = true;
        auto undone = start(chat.undoLastTurn());
        ASSERT_TRUE(undone->done);
        EXPECT_FALSE(undone->value.value_or(UndoneTurn{}).has_value());
        EXPECT_EQ(h.f.messages(), before);
        EXPECT_EQ(failureName(chat.error()), c.shown);
        EXPECT_FALSE(chat.undoing());
        EXPECT_EQ(h.f.api->conversations.calls.size(), c.reads) << "the list is read again only when there was nothing to undo";
        // Lets a held read end while the chat still exists.
        h.f.api->conversations.releaseAll();
    }
}

TEST(ChatHistory, AnUndoDropsTheRecordsOfTheTurnsItTookBack) {
    ChatFixture f;
    ChatController &chat = f.make();
    auto sent = start(chat.send(QStringLiteral("go")));
    // The first event ties the answer m1 to the task t1, and the second says that the turn goes on
    // as that task, so the chat starts to poll for it.
    f.api->turn().push(ChatTaskEvent{QStringLiteral("t1"), QStringLiteral("m1")});
    f.api->turn().push(ChatPendingEvent{QStringLiteral("t1")});
    Task done;
    done.id = QStringLiteral("t1");
    done.status = TaskStatus::succeeded;
    done.message = answer("m1", "done");
    // Has to be set before the poll fires, because the poll reads the task from here and finds it
    // already succeeded.
    f.api->tasks.value = [done](const QStringList &) { return done; };
    ASSERT_TRUE(f.polls->fire());
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    // Confirms that there is a record, without which its absence after the undo would prove
    // nothing.
    ASSERT_TRUE(chat.turnRecord(QStringLiteral("m1")));
    testutil::run(chat.undoLastTurn());
    EXPECT_TRUE(f.messages().isEmpty());
    EXPECT_FALSE(chat.turnRecord(QStringLiteral("m1")));
}

TEST(ChatHistory, LateAnswersAfterDisposeAreDropped) {
    HistoryChat h;
    ChatController &chat = *h.chat;
    h.f.api->undos.hold = true;
    auto undone = start(chat.undoLastTurn());
    // Counted after the undo has shortened the list and told its listeners, so a later difference
    // could only come from the reply released after dispose.
    const int before = h.f.notifications;
    chat.dispose();
    h.f.api->undos.releaseAll();
    ASSERT_TRUE(testutil::waitUntil([&] { return undone->done; }));
    EXPECT_EQ(h.f.notifications, before);
    // Two messages are left because the list was shortened when the undo began. The late reply
    // neither completes the undo on screen nor puts the list back.
    EXPECT_EQ(h.f.messages().size(), 2) << "the list stays as it was at dispose";
}
