// The chat controller end to end: the real client and transport against the local fake service.
#include "chat_fakes.h"

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/sse_parser.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/chat/new_chat_controller.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/fake_service/service_thread.h"
#include "support/memory_key_value_store.h"
#include "support/qt_printers.h"
#include "toolkit/scope.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <ctime>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// Each test gets its own service, a signed-in hub and a conversation list, and opens its chat with
// open(). The list borrows the hub's api, store and session, and the chat borrows the list, so
// they are taken down in the reverse order.
class ChatServiceTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    std::unique_ptr<AppServices> hub;
    std::unique_ptr<ConversationListController> list;
    // A guarded pointer, because some tests delete the chat themselves. It then turns null and
    // TearDown leaves it alone.
    QPointer<ChatController> chat;
    // Counts the calls of the environment's refreshAccount, which the tests use to tell a finished
    // turn from a failed or still running one.
    int accountRefreshes = 0;

    // The order matters: the service's origin goes into the options before the hub is built, the
    // user exists before tokens are issued for it, and the session is signed in before the list is
    // made.
    void SetUp() override {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = std::make_shared<MemoryKeyValueStore>();
        // Reports links as opened without handing them to the desktop.
        options.opener = [](const QUrl &) { return true; };
        hub = std::make_unique<AppServices>(
            nullptr, [] { return std::optional<QString>(QStringLiteral("en")); }, nullptr, options);
        hub->session().setCleanerTimeout(5s);
        service.addUser(QStringLiteral("ada@example.com"), QStringLiteral("password1"), QStringLiteral("Ada"));
        const auto tokens = service.signIn(QStringLiteral("ada@example.com"));
        testutil::run(hub->session().signIn(
            NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken)));
        list = std::make_unique<ConversationListController>(hub->api(), hub->store(), hub->session());
        // Conversation 7 starts without messages. A chat that reads it again after a scripted
        // stream therefore ends up empty, which several tests use as the sign that the reread took
        // place.
        service.conversations = Json::array({Json{{"id", 7},
                                                  {"title", "Trip"},
                                                  {"pinned", false},
                                                  {"archived", false},
                                                  {"project_id", nullptr},
                                                  {"model", "auto"},
                                                  {"messages", Json::array()}}});
    }

    // The chat goes first, then the list it uses, and the hub last, since both reach the service
    // through it.
    void TearDown() override {
        if (chat) {
            chat->dispose();
            delete chat.data();
        }
        list->dispose();
        list.reset();
        testutil::pump(20ms); // lets abandoned requests end before the hub goes
        hub.reset();
    }

    // The environment holds plain pointers to the hub's api and the list, and its callback
    // captures the fixture, so it must not be used beyond the test.
    ChatEnvironment environment() {
        ChatEnvironment env;
        env.api = &hub->api();
        env.list = list.get();
        env.refreshAccount = [this] { ++accountRefreshes; };
        return env;
    }

    // Waits for the load to end, so tests start from a settled list. An earlier chat has to be
    // deleted first: this pointer is the only handle to it, and TearDown sees just the latest.
    ChatController &open(std::optional<QString> id) {
        chat = newChatController(environment(), std::move(id));
        EXPECT_TRUE(testutil::waitUntil([&] { return !chat->loading(); }));
        return *chat;
    }

    // The result tells whether the message was taken, not whether the answer went well. A 402
    // before the stream gives false, while a turn that ends with an error event still gives true.
    bool sendAndWait(const QString &text) {
        auto sent = start(chat->send(text));
        EXPECT_TRUE(testutil::waitUntil([&] { return sent->done; }, 10s));
        return sent->value.value_or(false);
    }

    // Matches by prefix, so a short path also counts the requests below it:
    // "/assistant/conversations" includes "/assistant/conversations/7".
    QList<TestHttpRequest> requests(const QByteArray &method, const QByteArray &pathPrefix) const {
        QList<TestHttpRequest> found;
        for (const TestHttpRequest &r : service.requests())
            if (r.method == method && r.path.startsWith("/api" + pathPrefix)) found << r;
        return found;
    }

    // Answers the next message sent to conversation 7 with an error status, before any stream
    // begins. It is used up by one request: the following send reaches the service's own turn
    // again.
    void refuseTurn(int status, const char *code) {
        FakeFailure failure;
        failure.method = "POST";
        failure.path = "/assistant/conversations/7/messages";
        failure.status = status;
        failure.body = toolkit::json::dumpBytes(Json{{"error", {{"code", code}, {"message", "Refused."}}}});
        service.addFailure(failure);
    }
};

TEST_F(ChatServiceTest, ANewChatCreatesItsConversationUploadsAndStreamsTheAnswer) {
    open(std::nullopt);
    testutil::run(chat->attach(QStringLiteral("cat.png"), QByteArray("\x89PNG fake", 9)));
    // There is no conversation to upload to yet, so the file waits until the first send has
    // created one.
    EXPECT_EQ(chat->attachments().value(0)->state(), PendingAttachment::State::waiting);

    EXPECT_TRUE(sendAndWait(QStringLiteral("hello there")));

    ASSERT_TRUE(chat->conversationId());
    const QString id = *chat->conversationId();
    EXPECT_EQ(list->selectedId(), id) << "created through the conversation list";
    ASSERT_EQ(service.uploads.size(), 1);
    const QString uploadId = service.uploads.firstKey();
    // The id comes from the chat and the path from the service's log, so a single match shows that
    // the message went to the conversation just created and was sent once.
    const auto posts = requests("POST", "/assistant/conversations/" + id.toUtf8() + "/messages");
    ASSERT_EQ(posts.size(), 1);
    const Json body = *toolkit::json::parse(posts[0].body);
    EXPECT_EQ(body["content"], "hello there");
    // The waiting file must be uploaded before the message is posted, since the body names it by
    // the id the service gave it.
    EXPECT_EQ(body["attachment_ids"], Json::array({uploadId.toStdString()}));
    EXPECT_FALSE(body.contains("model"));

    const QList<Message> messages = chat->messages();
    ASSERT_EQ(messages.size(), 2);
    // The user's message keeps its local id, while the final message of the stream gives the
    // answer the service's own.
    EXPECT_EQ(messages[0].id, QStringLiteral("local-0"));
    EXPECT_EQ(messages[1].content, QStringLiteral("Echo: hello there"));
    EXPECT_EQ(messages[1].status, MessageStatus::complete);
    EXPECT_FALSE(messages[1].id.startsWith(QStringLiteral("local-")));
    EXPECT_TRUE(messages[1].receipt);
    EXPECT_TRUE(chat->attachments().isEmpty());
    EXPECT_EQ(accountRefreshes, 1);
    EXPECT_TRUE(testutil::waitUntil([&] { return !requests("GET", "/assistant/conversations").isEmpty(); }))
        << "the list is refreshed after the turn";
}

TEST_F(ChatServiceTest, StopInTheMiddleKeepsWhatArrivedAndEndsTheRequest) {
    open(QStringLiteral("7"));
    FakeTurn turn;
    // 400 words at 5 ms each take about two seconds, which leaves ample time to stop while the
    // answer is still arriving.
    for (int i = 0; i < 400; ++i) turn.tokens << QStringLiteral("w%1 ").arg(i);
    turn.tokenDelay = 5ms;
    service.setNextTurn(turn);
    auto sent = start(chat->send(QStringLiteral("long answer please")));
    // More than ten characters means at least four words, as "w0 w1 w2 " has nine. The stop thus
    // comes after real text and not before the first delta.
    ASSERT_TRUE(testutil::waitUntil([&] { return chat->messageCount() == 2 && chat->messageAt(1).content.size() > 10; }));

    chat->stop();
    // Read without letting the event loop run, so this is exactly the text at the moment of the
    // stop.
    const QString kept = chat->messageAt(1).content;
    EXPECT_FALSE(chat->streaming());
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    // A stopped turn still counts as sent: the user ended it, the service did not refuse it.
    EXPECT_EQ(sent->value, true);
    // Time enough for about a dozen more words at 5 ms each, had the stream gone on.
    testutil::pump(60ms);
    EXPECT_EQ(chat->messageAt(1).content, kept) << "nothing arrives after the stop";
    EXPECT_EQ(chat->messageAt(1).status, MessageStatus::complete);
    EXPECT_EQ(chat->error(), nullptr);
    EXPECT_LT(kept.size(), turn.tokens.join(QString()).size());
    EXPECT_TRUE(chat->canSend());
}

TEST_F(ChatServiceTest, AFailureAfterTheFirstEventKeepsTheAnswerAsFailed) {
    open(QStringLiteral("7"));
    FakeTurn broken;
    broken.failAfterEvents = 2; // the task event and the first delta, then bytes that break the stream
    service.setNextTurn(broken);

    auto sent = start(chat->send(QStringLiteral("hello there")));
    // The service holds the stream after its two events, so the first delta is known to be on
    // screen before the break. Without this wait the failure could arrive first and the case would
    // be a different one.
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1 && chat->messageCount() == 2 &&
                                                 chat->messageAt(1).content == QStringLiteral("Echo:"); }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    EXPECT_EQ(sent->value, true);
    // Role and id are cut off because the id is the service's choice: "assistant|<id>|error|Echo:"
    // becomes "error|Echo:".
    EXPECT_EQ(describe(chat->messages()).value(1).section(QLatin1Char('|'), 2), QStringLiteral("error|Echo:"));
    EXPECT_EQ(failureName(chat->error()), QStringLiteral("other")) << "the stream's decoding failure";
    EXPECT_EQ(accountRefreshes, 0) << "a failed turn is not finished";
}

TEST_F(ChatServiceTest, BillingRefusalsAreNoticesNeverErrorText) {
    open(QStringLiteral("7"));
    // Here the refusal comes as a status, before the stream. The message is taken off the list
    // again and the send returns false.
    refuseTurn(402, "insufficient_balance");
    EXPECT_FALSE(sendAndWait(QStringLiteral("hello")));
    EXPECT_TRUE(chat->messages().isEmpty());
    EXPECT_TRUE(chat->balanceTooLow());
    EXPECT_EQ(chat->error(), nullptr);

    FakeTurn limited;
    // The same kind of refusal now comes as an event inside a stream. The turn has started by
    // then, so the send returns true and both messages stay, the answer marked as failed.
    limited.errorCode = QStringLiteral("free_limit_reached");
    service.setNextTurn(limited);
    EXPECT_TRUE(sendAndWait(QStringLiteral("again")));
    EXPECT_FALSE(chat->balanceTooLow()) << "cleared when the turn started";
    EXPECT_TRUE(chat->freeLimit());
    EXPECT_EQ(chat->error(), nullptr);
    ASSERT_EQ(chat->messageCount(), 2);
    // The reason is shown by the freeLimit notice alone, so the usual failure text must not be
    // written into the answer as well.
    EXPECT_FALSE(chat->messageAt(1).content.contains(QStringLiteral("The answer failed.")));
    EXPECT_EQ(chat->messageAt(1).status, MessageStatus::error);
}

TEST_F(ChatServiceTest, EventsOfUnknownTypesAreSkipped) {
    open(QStringLiteral("7"));
    FakeFailure raw;
    raw.method = "POST";
    raw.path = "/assistant/conversations/7/messages";
    raw.status = 200;
    raw.headers = {{"Content-Type", "text/event-stream"}};
    // Five events, of which two must be passed over: the unknown type and the delta that is not
    // JSON. What is left adds "yes", gives the answer the id 99 and completes it. The text comes
    // before the id, so the delta must reach the placeholder while it still has a local id.
    raw.body = "event: surprise\ndata: {\"text\":\"no\"}\n\n"
               "event: delta\ndata: {\"text\":\"yes\"}\n\n"
               "event: delta\ndata: not json at all\n\n"
               "event: task\ndata: {\"task_id\":\"t\",\"message_id\":99}\n\n"
               "event: done\ndata: {}\n\n";
    service.addFailure(raw);
    FakeFailure reread; // held, to see the answer before the list is read again
    reread.method = "GET";
    reread.path = "/assistant/conversations/7";
    reread.hold = true;
    service.addFailure(reread);

    EXPECT_TRUE(sendAndWait(QStringLiteral("hello")));
    EXPECT_EQ(describe(chat->messages()), QStringList({"user|local-0|complete|hello", "assistant|99|complete|yes"}));
    EXPECT_EQ(chat->error(), nullptr);
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; })) << "no final message: read again";
    service.releaseHeld();
    // The scripted body never went through the service's own turn, so its conversation holds no
    // messages and the reread empties the list.
    EXPECT_TRUE(testutil::waitUntil([&] { return chat->messages().isEmpty(); }));
}

// A stream of this body for the next message sent to conversation 7.
void streamBody(FakeNembrixService &service, QByteArray body) {
    // The body replaces the service's own turn for one request. The service therefore records
    // nothing, and a body without a final message makes the chat read the conversation again
    // afterwards.
    FakeFailure raw;
    raw.method = "POST";
    raw.path = "/assistant/conversations/7/messages";
    raw.status = 200;
    raw.headers = {{"Content-Type", "text/event-stream"}};
    raw.body = std::move(body);
    service.addFailure(raw);
}

TEST_F(ChatServiceTest, AFloodOfBufferedEventsLetsTheEventLoopRunBetweenBatches) {
    open(QStringLiteral("7"));
    // Sent as one body, so that many events are buffered at once and could be handled without a
    // break.
    constexpr int deltas = 20000;
    QByteArray body = "event: task\ndata: {\"task_id\":\"t\",\"message_id\":99}\n\n";
    for (int i = 0; i < deltas; ++i) body += "event: delta\ndata: {\"text\":\"a\"}\n\n";
    body += "event: done\ndata: {}\n\n";
    streamBody(service, body);
    FakeFailure reread; // held, to see the answer before the conversation is read again
    reread.method = "GET";
    reread.path = "/assistant/conversations/7";
    reread.hold = true;
    service.addFailure(reread);
    // How many changes the chat makes without the event loop getting a turn.
    int sinceTurn = 0, longestRun = 0;
    // And how deep the stack is at each: the stream and the chat must not resume each other
    // deeper and deeper while events are buffered.
    std::uintptr_t deepest = UINTPTR_MAX, shallowest = 0;
    const QMetaObject::Connection counting = QObject::connect(chat, &ChatController::changed, [&] {
        ++sinceTurn;
        // A volatile local gives an address in the current stack frame that the optimiser may not
        // do away with.
        volatile char here = 0;
        const auto at = reinterpret_cast<std::uintptr_t>(&here);
        deepest = std::min(deepest, at);
        shallowest = std::max(shallowest, at);
    });
    QTimer turns;
    // A timer with interval zero fires whenever the event loop gets a turn, which makes it the
    // measure of whether the loop runs at all during the flood.
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestRun = std::max(longestRun, sinceTurn);
        sinceTurn = 0;
    });
    turns.start();
    EXPECT_TRUE(sendAndWait(QStringLiteral("hello")));
    // The slot refers to locals of this test while the chat lives on until TearDown, so the
    // connection must end here. It also keeps the reread released below out of the counts.
    QObject::disconnect(counting);
    ASSERT_EQ(chat->messageCount(), 2);
    EXPECT_EQ(chat->messageAt(1).content, QString(deltas, QLatin1Char('a')));
    EXPECT_LE(longestRun, 200) << "a whole read of buffered events went by in one go";
    // The timer must have fired in the middle of the changes at least once. A run of zero would
    // pass the upper limit without having measured anything.
    EXPECT_GT(longestRun, 0);
    // Where resumptions are not turned into jumps (sanitizers, no optimisation) each event
    // would go a frame deeper: 20,000 of them, megabytes.
    EXPECT_LT(shallowest - deepest, std::uintptr_t(512 * 1024));
    service.releaseHeld();
}

// A flood of small deltas, shown by the chat's page: the page and its view are told at most once
// a frame, whatever the rate of events, and the answer arrives whole and in order.
TEST_F(ChatServiceTest, AFloodOfDeltasIsToldToThePageAtMostOnceAFrame) {
    open(QStringLiteral("7"));
    // The page is a local and so goes before TearDown deletes the chat it shows.
    ChatBody page(chat, true);
    page.resize(800, 600);
    page.show();
    constexpr int deltas = 12000;
    QByteArray body = "event: task\ndata: {\"task_id\":\"t\",\"message_id\":99}\n\n";
    QString expected;
    for (int i = 0; i < deltas; ++i) {
        // Numbered words make a lost, doubled or swapped delta visible in the comparison, which
        // equal ones would hide.
        const QByteArray word = "w" + QByteArray::number(i) + " ";
        body += "event: delta\ndata: {\"text\":\"" + word + "\"}\n\n";
        expected += QString::fromLatin1(word);
    }
    body += "event: done\ndata: {}\n\n";
    streamBody(service, body);
    FakeFailure reread; // held, to see the answer before the conversation is read again
    reread.method = "GET";
    reread.path = "/assistant/conversations/7";
    reread.hold = true;
    service.addFailure(reread);
    int notices = 0;
    // Counts the notices of the chat itself, since these are what drive the page.
    const QMetaObject::Connection counting = QObject::connect(chat, &ChatController::changed, [&] { ++notices; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(sendAndWait(QStringLiteral("hello")));
    // Taken before the checks, so that their time does not raise the limit on notices.
    const qint64 took = clock.elapsed();
    QObject::disconnect(counting);
    ASSERT_EQ(chat->messageCount(), 2);
    EXPECT_EQ(chat->messageAt(1).content, expected);
    // One notice for each 16 ms, and ten to spare for the start and end of the turn. A stream of
    // 480 ms may give 40, against the 12,000 deltas in it.
    EXPECT_LE(notices, took / 16 + 10) << "in " << took << " ms";
    auto *view = page.findChild<ChatView *>();
    ASSERT_TRUE(view);
    // The view takes up the last text after the send has returned, so its layout is waited for.
    // The answer is found under 99, the id from the task event.
    ASSERT_TRUE(testutil::waitUntil([&] {
        const MessageLayout *layout = view->layoutOf(QStringLiteral("99"));
        return layout && layout->answer() && layout->answer()->markdown() == expected && !layout->answer()->isStreaming();
    }));
    service.releaseHeld();
}

// However fast the events of a stream come, reading them, applying them and showing them in the
// chat's page takes less than half of the UI thread's time (its processor time against the time
// the stream took; the service on a thread of its own): the rest stays the UI's, and the sender is
// held back by the connection's buffers.
TEST(ChatServiceFlood, AFloodOfEventsLeavesTheUiThreadMostOfItsTime) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer slows the painting more than the stream: shares of time mean nothing here";
#endif
    // The service runs on a thread of its own, so its work is not counted in the processor time of
    // this one.
    SignedInHub signedIn;
    QByteArray body = "event: task\ndata: {\"task_id\":\"t\",\"message_id\":99}\n\n";
    qsizetype deltas = 0;
    // Short tokens and now and then a paragraph's end, under the length an answer shows.
    QString expected;
    // Adds events until the body reaches 3 MiB. The limit is on bytes sent, and most of those are
    // the framing around very short tokens.
    for (; body.size() < (3 << 20); ++deltas) {
        // Every fortieth token ends a paragraph. The line breaks are written as JSON escapes,
        // since real ones would end the event in the middle of its data; the expected text holds
        // them decoded.
        const QByteArray token = deltas % 40 == 39 ? "a.\\n\\n" : "a ";
        body += "event: delta\ndata: {\"text\":\"" + token + "\"}\n\n";
        expected += deltas % 40 == 39 ? QStringLiteral("a.\n\n") : QStringLiteral("a ");
    }
    body += "event: done\ndata: {}\n\n";
    // The service belongs to the other thread, so its failures are added there through onService
    // and not directly from here.
    signedIn.server.onService([&] {
        streamBody(signedIn.server.service(), body);
        FakeFailure reread; // held, to see the answer before the conversation is read again
        reread.method = "GET";
        reread.path = "/assistant/conversations/7";
        reread.hold = true;
        signedIn.server.service().addFailure(reread);
    });
    // Built without a conversation list or an account callback, so that the time measured is spent
    // on the stream, the chat and its page.
    ChatController::Options options;
    options.api = ChatApi::over(signedIn.hub->api());
    options.conversationId = QStringLiteral("7");
    ChatController chat(std::move(options));
    ChatBody page(&chat, true);
    page.resize(800, 600);
    page.show();
    const auto processorMs = [] {
        timespec used{};
        // This clock counts only the calling thread's processor time. Time spent waiting for data
        // does not count as busy, which is what makes the comparison with elapsed time meaningful.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        return double(used.tv_sec) * 1000 + double(used.tv_nsec) / 1e6;
    };
    QElapsedTimer clock;
    clock.start();
    const double before = processorMs();
    const QString text = QStringLiteral("hello");
    EXPECT_TRUE(testutil::run(chat.send(text)));
    // Both values are taken right after the send, before the checks add work of their own.
    const double busy = processorMs() - before, took = double(clock.elapsed());
    ASSERT_EQ(chat.messageCount(), 2);
    EXPECT_EQ(chat.messageAt(1).content, expected);
    // A stream that took 1000 ms may keep this thread busy for less than 500 of them. A share is
    // used because the absolute times differ from machine to machine.
    EXPECT_LT(busy / took, 0.5) << busy << " ms of " << took;
    // Disposed while the reread is still held, so its late reply finds a chat that no longer takes
    // changes.
    chat.dispose();
    signedIn.server.onService([&] { signedIn.server.service().releaseHeld(); });
}

TEST_F(ChatServiceTest, AnEventTooLargeFailsTheTurnWithAnErrorTextAndTheChatOpensAgain) {
    struct Case {
        const char *what;
        QByteArray tail;
    };
    // The text alone is one byte over the parser's limit, so the event is too large whatever its
    // framing adds.
    const QByteArray huge(SseParser::defaultMaxEventSize + 1, 'x');
    // The first case ends the huge event properly and sends another delta after it, which must not
    // be added. The second never ends its line, so the limit has to act on unfinished input and
    // cannot wait for a complete event.
    for (const Case &c : {Case{"one event", "event: delta\ndata: {\"text\":\"" + huge + "\"}\n\n" +
                                                   "event: delta\ndata: {\"text\":\" more\"}\n\n"},
                          Case{"an endless line", "data: " + huge + huge}}) {
        SCOPED_TRACE(c.what);
        open(QStringLiteral("7"));
        streamBody(service, "event: task\ndata: {\"task_id\":\"t\",\"message_id\":99}\n\n"
                            "event: delta\ndata: {\"text\":\"Hi\"}\n\n" +
                                c.tail);
        EXPECT_TRUE(sendAndWait(QStringLiteral("hello")));
        // What came before stays, marked as failed; nothing of the huge event is kept.
        EXPECT_EQ(describe(chat->messages()), QStringList({"user|local-0|complete|hello", "assistant|99|error|Hi"}));
        ASSERT_TRUE(chat->error());
        // The chat keeps the original exception, so its exact type can still be told here, while
        // the text made from it below is the general one and names no limit or size.
        EXPECT_THROW(std::rethrow_exception(chat->error()), SseEventTooLarge);
        EXPECT_EQ(errorTextOf(nullptr, chat->error()), QStringLiteral("Something went wrong. Please try again."));
        EXPECT_TRUE(chat->canSend());
        // open() overwrites the pointer, so this chat must go before the next round makes another.
        chat->dispose();
        delete chat.data();
    }
    // The conversation opens again as the service keeps it.
    open(QStringLiteral("7"));
    EXPECT_EQ(chat->error(), nullptr);
    EXPECT_TRUE(chat->messages().isEmpty()); // the service kept nothing of the failed turn
    EXPECT_TRUE(chat->canSend());
}

TEST_F(ChatServiceTest, DeletedWhileItsStreamAndUploadRun) {
    open(QStringLiteral("7"));
    FakeFailure held;
    held.method = "POST";
    // Holding the upload keeps it unfinished, so that both a stream and an upload are under way
    // when the chat is deleted.
    held.path = "/assistant/conversations/7/attachments";
    held.hold = true;
    service.addFailure(held);
    FakeTurn slow;
    // 100 tokens at 20 ms each take about two seconds, far longer than the wait below needs.
    for (int i = 0; i < 100; ++i) slow.tokens << QStringLiteral("t ");
    slow.tokenDelay = 20ms; // still streaming when the chat goes
    service.setNextTurn(slow);

    auto sent = start(chat->send(QStringLiteral("hi")));
    auto attached = start(chat->attach(QStringLiteral("a.png"), QByteArray(8, 'x')));
    // A copy of the list's pointer, since the attachment is looked at again after the chat and its
    // list are gone.
    const auto attachment = chat->attachments().value(0);
    QFuture<QByteArray> file = chat->fileBytes(QStringLiteral("missing"));
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return service.heldCount() == 1 && chat->messageCount() == 2 && !chat->messageAt(1).content.isEmpty(); }));

    // Deleted without dispose() first, so the destructor alone has to cope with the calls still
    // running.
    delete chat.data();
    service.releaseHeld();
    // All three calls must come to an end. One left waiting for a chat that no longer exists would
    // hang its caller.
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done && attached->done && file.isFinished(); }));
    // Unlike a stop, which counts as sent, losing the chat in the middle of a turn gives false.
    EXPECT_EQ(sent->value, false);
    // The upload was already on its way and finishes on the attachment itself, with no need of the
    // chat.
    EXPECT_EQ(attachment->state(), PendingAttachment::State::uploaded);
    EXPECT_ANY_THROW(file.result());
    // Leaves room for about five more tokens at 20 ms each, so that anything still aimed at the
    // deleted chat would show itself here.
    testutil::pump(100ms);
}

TEST_F(ChatServiceTest, TheEnvironmentIsFoundThroughTheScopesAbove) {
    QWidget host;
    // The scopes are provided on the host and looked up from its child, so the search has to climb
    // the parents to find them.
    auto *child = new QWidget(&host);
    toolkit::Scope<AppServices>::provide(&host, hub.get());
    toolkit::Scope<ConversationListController>::provide(&host, list.get());
    const ChatEnvironment env = ChatEnvironment::of(child);
    EXPECT_EQ(env.api.data(), &hub->api());
    EXPECT_EQ(env.list.data(), list.get());
    EXPECT_FALSE(env.notice) << "no desktop window controller here";

    // This form takes a widget and finds its environment from there, where open() passes one in.
    chat = newChatController(child, QStringLiteral("7"));
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat->loading(); }));
    EXPECT_TRUE(chat->messages().isEmpty()); // the service kept nothing of the failed turn
    EXPECT_TRUE(chat->canSend());
    EXPECT_EQ(chat->api(), &hub->api());
}

} // namespace

// ---- Turns that go on as background tasks ----------------------------------------------------

namespace {

// The task of the chat's last answer, as the service holds it.
Json &serviceTask(FakeNembrixService &service, const ChatController &chat) {
    // Returns a reference, so a test can change the task and the chat finds the change at its next
    // poll. The lookup adds an empty entry for an unknown id, so call this only once the last
    // answer has a task id.
    return service.tasks[chat.messageList().last().taskId.value_or(QString())];
}

} // namespace

TEST_F(ChatServiceTest, ATurnThatBecomesATaskIsFollowedAndApproved) {
    open(QStringLiteral("7"));
    // Set before the send, so that following the task takes milliseconds and the changes below are
    // seen quickly.
    chat->pollInterval = 10ms;
    FakeTurn turn;
    turn.continueAsTask = true;
    service.setNextTurn(turn);
    EXPECT_TRUE(sendAndWait(QStringLiteral("build it")));
    EXPECT_TRUE(chat->busy()) << "the task is followed after the stream";
    // The stream is over but the turn is not, so the account is not refreshed yet. The count of
    // one at the end belongs to the task's end.
    EXPECT_EQ(accountRefreshes, 0);
    ASSERT_TRUE(chat->messageList().last().taskId);

    Json &task = serviceTask(service, *chat);
    task["files"] = Json::array({Json{{"id", "f1"}, {"name", "plan.png"}}});
    // The sources are given in the order 2, 1 so that the check at the end can see them sorted by
    // number.
    task["sources"] = Json::array({Json{{"n", 2}, {"url", "https://b.example"}}, Json{{"n", 1}, {"url", "https://a.example"}}});
    ASSERT_TRUE(testutil::waitUntil([&] { return chat->messageList().last().sources.size() == 2; }));
    // The status and the approval change together before the event loop runs again, then the chat
    // is awaited until a poll has brought the approval over.
    task["status"] = "awaiting_approval";
    task["approval"] = Json{{"id", "ap1"}, {"server", "files"}, {"tool", "write_file"}, {"risk", "write"}};
    ASSERT_TRUE(testutil::waitUntil([&] { return chat->task() && chat->task()->approval; }));

    // approve() covers the rest of the turn too: once it returns, the task is over and the chat is
    // no longer busy.
    testutil::run(chat->approve());
    EXPECT_EQ(chat->error(), nullptr);
    EXPECT_FALSE(chat->busy());
    EXPECT_EQ(requests("POST", "/assistant/approvals/ap1/approve").size(), 1);
    const Message answer = chat->messageList().last();
    EXPECT_EQ(answer.status, MessageStatus::complete);
    ASSERT_EQ(answer.files.size(), 1);
    EXPECT_EQ(answer.files[0].id, QStringLiteral("f1"));
    ASSERT_EQ(answer.sources.size(), 2);
    EXPECT_EQ(answer.sources[0].n, 1);
    EXPECT_TRUE(chat->turnRecord(answer.id));
    EXPECT_EQ(accountRefreshes, 1);
}

TEST_F(ChatServiceTest, ARejectedOrClosedApprovalEndsItsTurn) {
    open(QStringLiteral("7"));
    chat->pollInterval = 10ms;
    FakeTurn turn;
    turn.continueAsTask = true;
    service.setNextTurn(turn);
    EXPECT_TRUE(sendAndWait(QStringLiteral("delete it")));
    Json &task = serviceTask(service, *chat);
    task["status"] = "awaiting_approval";
    task["approval"] = Json{{"id", "ap2"}, {"server", "files"}, {"tool", "delete_file"}};
    ASSERT_TRUE(testutil::waitUntil([&] { return chat->task() && chat->task()->approval; }));

    // The approval closes on the service (it expired) while the user decides.
    service.finishTask(QString::fromStdString(std::to_string(task["id"].get<qint64>())), QStringLiteral("cancelled"));
    testutil::run(chat->reject());
    EXPECT_TRUE(AssistantErrors::isApprovalClosed(chat->error()));
    // The refusal alone does not say how the task ended. The chat learns of the cancellation by
    // reading the task again, and with that it stops being busy.
    EXPECT_EQ(chat->task()->status, TaskStatus::cancelled) << "read again after the refusal";
    EXPECT_FALSE(chat->busy());
    EXPECT_FALSE(chat->deciding());
    EXPECT_EQ(chat->messageList().last().status, MessageStatus::error);
}

TEST_F(ChatServiceTest, AnOpenedConversationResumesItsPendingTask) {
    // The task ended while nobody looked: the first request after the load finds it over.
    const Json finished{{"id", 2}, {"role", "assistant"}, {"content", "Finished"}, {"status", "complete"}};
    // The task is stored under the same id that the pending message names below, which is the link
    // the chat follows after loading.
    service.tasks.insert(QStringLiteral("55"),
                         Json{{"id", 55}, {"status", "succeeded"}, {"steps", Json::array()}, {"message", finished}});
    service.conversations[0]["messages"] = Json::array(
        {Json{{"id", 1}, {"role", "user"}, {"content", "go"}, {"status", "complete"}},
         Json{{"id", 2}, {"role", "assistant"}, {"content", "Working"}, {"status", "pending"}, {"task_id", "55"},
              {"created_at", "2026-03-01T11:00:00Z"}}});
    // The poll interval is left at its default here, because the first read must follow the load
    // directly and not wait for a poll to come due.
    open(QStringLiteral("7"));
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat->busy(); }));
    // A single read is enough: the task is already over, so nothing is left to poll for.
    EXPECT_EQ(requests("GET", "/assistant/tasks/55").size(), 1);
    EXPECT_EQ(chat->messageList().last().content, QStringLiteral("Finished"));
    EXPECT_EQ(chat->messageList().last().status, MessageStatus::complete);
    const std::optional<TurnRecord> record = chat->turnRecord(QStringLiteral("2"));
    ASSERT_TRUE(record) << "the resumed turn counts from the answer's creation";
    // The elapsed time runs from the message's created_at. Had it started when the chat was
    // opened, it would be a fraction of a second and far below an hour.
    EXPECT_GT(record->elapsed, 1h);
}
