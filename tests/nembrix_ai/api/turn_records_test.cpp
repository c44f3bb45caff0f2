#include "nembrix_ai/api/attachment.h"
#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/message.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/transcription.h"
#include "nembrix_ai/api/undone_turn.h"

#include "json_fixture.h"

namespace {

QList<qint64> numbersOf(const QList<Source> &sources) {
    QList<qint64> ns;
    for (const Source &s : sources) ns.append(s.n);
    return ns;
}

QStringList idsOf(const QList<GeneratedFile> &files) {
    QStringList ids;
    for (const GeneratedFile &f : files) ids.append(f.id);
    return ids;
}

} // namespace

TEST(MessageRecord, MalformedInputGivesDefaults) {
    for (const char *text : {"null", "[1,2]", "{}", "\"message\"", "7"}) {
        const Message m = Message::fromJson(json(text));
        EXPECT_TRUE(m.id.isEmpty()) << text;
        EXPECT_TRUE(m.content.isEmpty()) << text;
        EXPECT_EQ(m.role, MessageRole::assistant) << text;
        EXPECT_EQ(m.status, MessageStatus::complete) << text;
        EXPECT_FALSE(m.taskId) << text;
        EXPECT_FALSE(m.receipt) << text;
        EXPECT_FALSE(m.canRetryStronger) << text;
        EXPECT_FALSE(m.createdAt) << text;
        EXPECT_TRUE(m.files.isEmpty()) << text;
        EXPECT_TRUE(m.sources.isEmpty()) << text;
    }
}

TEST(MessageRecord, ReadsAFullMessage) {
    const Message m = Message::fromJson(json(R"({
        "id": 9007199254740993, "role": "user", "content": "Hi", "status": "pending",
        "task_id": "t1", "receipt": {"steps": 2}, "can_retry_stronger": "1",
        "created_at": "2024-03-05T14:30:00Z",
        "files": [{"id": "f1"}, "junk", {"id": "f2"}],
        "sources": [{"n": 1, "url": "https://a.example/x"}]})"));
    EXPECT_EQ(m.id, "9007199254740993");
    EXPECT_EQ(m.role, MessageRole::user);
    EXPECT_EQ(m.content, "Hi");
    EXPECT_EQ(m.status, MessageStatus::pending);
    EXPECT_EQ(m.taskId, "t1");
    ASSERT_TRUE(m.receipt);
    EXPECT_EQ(m.receipt->steps, 2);
    EXPECT_TRUE(m.canRetryStronger);
    ASSERT_TRUE(m.createdAt);
    EXPECT_EQ(m.createdAt->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(idsOf(m.files), (QStringList{"f1", "f2"}));
    ASSERT_EQ(m.sources.size(), 1);
    EXPECT_EQ(m.sources[0].site, "a.example");
}

TEST(MessageRecord, EnumerationsCompareExactly) {
    EXPECT_EQ(Message::fromJson(json(R"({"role":"User"})")).role, MessageRole::assistant);
    EXPECT_EQ(Message::fromJson(json(R"({"role":"USER"})")).role, MessageRole::assistant);
    EXPECT_EQ(Message::fromJson(json(R"({"status":"Pending"})")).status, MessageStatus::complete);
    EXPECT_EQ(Message::fromJson(json(R"({"status":"error"})")).status, MessageStatus::error);
    EXPECT_FALSE(Message::fromJson(json(R"({"receipt":"paid"})")).receipt);
    for (MessageStatus s : {MessageStatus::pending, MessageStatus::complete, MessageStatus::error}) {
        EXPECT_EQ(parseMessageStatus(toWire(s)), s);
    }
    for (MessageRole r : {MessageRole::user, MessageRole::assistant}) EXPECT_EQ(parseMessageRole(toWire(r)), r);
}

TEST(MessageRecord, RetryStrongerFlagIsTrueOnlyForFourValues) {
    for (const char *v : {R"("true")", R"("1")", "1", "true"}) {
        EXPECT_TRUE(Message::fromJson(json(std::string(R"({"can_retry_stronger":)") + v + "}")).canRetryStronger) << v;
    }
    for (const char *v : {R"("yes")", R"("True")", "2", "0"}) {
        EXPECT_FALSE(Message::fromJson(json(std::string(R"({"can_retry_stronger":)") + v + "}")).canRetryStronger) << v;
    }
}

TEST(MessageRecord, CopyWithReplacesOnlyGivenFields) {
    const Message original = Message::fromJson(json(R"({
        "id": "m1", "role": "user", "content": "a", "task_id": "t1", "receipt": {"steps": 1},
        "can_retry_stronger": true, "created_at": "2024-03-05"})"));
    Receipt receipt;
    receipt.steps = 5;
    const Message copy = original.copyWith({.content = QStringLiteral("b"), .status = MessageStatus::error,
                                            .receipt = receipt, .files = QList<GeneratedFile>{GeneratedFile{}}});
    EXPECT_EQ(copy.id, "m1");
    EXPECT_EQ(copy.content, "b");
    EXPECT_EQ(copy.status, MessageStatus::error);
    EXPECT_EQ(copy.taskId, "t1");
    EXPECT_EQ(copy.receipt->steps, 5);
    EXPECT_EQ(copy.files.size(), 1);
    EXPECT_EQ(copy.role, MessageRole::user);
    EXPECT_TRUE(copy.canRetryStronger);
    EXPECT_EQ(copy.createdAt, original.createdAt);
    // Nothing given: nothing cleared.
    const Message same = original.copyWith({});
    EXPECT_EQ(same.taskId, "t1");
    EXPECT_TRUE(same.receipt);
    EXPECT_EQ(original.content, "a");
}

TEST(ReceiptRecord, ReadsNumbersTolerantly) {
    struct Case { const char *steps; qint64 expected; };
    for (const Case &c : {Case{R"("3")", 3}, Case{"2.5", 3}, Case{"-2.5", -3}, Case{R"("2.5")", 0}}) {
        EXPECT_EQ(Receipt::fromJson(json(std::string(R"({"steps":)") + c.steps + "}")).steps, c.expected) << c.steps;
    }
    const Receipt r = Receipt::fromJson(json(R"({"tier": "smart", "amount_eur": "0.012", "api_price_eur": "x",
        "tools_unavailable": 1, "saved_pct": 12, "free_retry": "true", "model": "m", "multiplier": 2})"));
    EXPECT_EQ(r.tier, "smart");
    EXPECT_DOUBLE_EQ(r.amountEur, 0.012);
    EXPECT_FALSE(r.apiPriceEur);
    EXPECT_TRUE(r.toolsUnavailable);
    EXPECT_DOUBLE_EQ(r.savedPct, 12.0);
    EXPECT_TRUE(r.freeRetry);
    EXPECT_EQ(Receipt::fromJson(json(R"({"api_price_eur": 0.5})")).apiPriceEur, 0.5);
}

TEST(ReceiptRecord, FundedKeepsDocumentOrderAndNumbersOnly) {
    const Receipt r = Receipt::fromJson(json(R"({"funded": {"topup": 0.2, "free": "0.5", "bad": "lots",
        "plan": 0, "obj": {}, "null": null, "zeta": "1e-2"}})"));
    const QList<QPair<QString, double>> expected{{"topup", 0.2}, {"free", 0.5}, {"plan", 0.0}, {"zeta", 0.01}};
    EXPECT_EQ(r.funded, expected);
    EXPECT_TRUE(Receipt::fromJson(json(R"({"funded": ["free", 1]})")).funded.isEmpty());
}

TEST(ReceiptRecord, FreeAllowanceOnlyWhenFreePaysAlone) {
    struct Case { const char *funded; bool expected; };
    for (const Case &c : {Case{R"({"free": "0.5", "plan": 0})", true}, Case{R"({"plan": -1, "free": 0.5})", true},
                          Case{R"({"free": 0.5, "plan": 0.01})", false}, Case{R"({"plan": 0})", false},
                          Case{R"({"free": 0})", false}, Case{R"({})", false},
                          Case{R"({"free": 0.5, "topup": "junk"})", true}}) {
        const Receipt r = Receipt::fromJson(json(std::string(R"({"funded":)") + c.funded + "}"));
        EXPECT_EQ(r.fromFreeAllowance(), c.expected) << c.funded;
    }
}

TEST(SourceRecord, ListKeepsPositiveNumbersInOrderWithDuplicates) {
    const Message m = Message::fromJson(json(R"({"sources": [
        {"n": 0, "url": "https://zero.example"},
        {"n": "2", "url": " a "},
        "bare text",
        {"n": 2, "url": "https://two.example/page", "title": "  Two  "}]})"));
    ASSERT_EQ(m.sources.size(), 2);
    EXPECT_EQ(m.sources[0].n, 2);
    EXPECT_EQ(m.sources[0].url, "a");
    EXPECT_EQ(m.sources[0].site, "");
    EXPECT_EQ(m.sources[0].title, "");
    EXPECT_EQ(m.sources[1].n, 2);
    EXPECT_EQ(m.sources[1].title, "Two");
    EXPECT_EQ(m.sources[1].site, "two.example");
}

TEST(SourceRecord, SiteAndTitleFallBack) {
    struct Case { const char *json; const char *site; const char *title; };
    for (const Case &c : {Case{R"({"url": "https://News.Example.com/a"})", "news.example.com", "news.example.com"},
                          Case{R"({"url": "https://x.example", "site": " Site "})", "Site", "Site"},
                          Case{R"({"url": "http://[oops", "title": ""})", "http://[oops", "http://[oops"},
                          Case{R"({"url": "/relative/path"})", "", ""},
                          Case{R"({"url": "  ", "title": "T"})", "", "T"}}) {
        const Source s = Source::fromJson(json(c.json));
        EXPECT_EQ(s.site, QString::fromUtf8(c.site)) << c.json;
        EXPECT_EQ(s.title, QString::fromUtf8(c.title)) << c.json;
    }
}

TEST(SourceRecord, LinkOnlyForWebAddressesWithHost) {
    struct Case { const char *url; bool link; };
    for (const Case &c : {Case{"https://a.example/x?q=1", true}, Case{"HTTP://a.example", true},
                          Case{"ftp://a.example", false}, Case{"javascript:alert(1)", false},
                          Case{"https://", false}, Case{"/path", false}, Case{"http://[oops", false},
                          Case{"file:///etc/passwd", false}, Case{"mailto:a@b.example", false}}) {
        Source s;
        s.url = QString::fromUtf8(c.url);
        EXPECT_EQ(s.link().has_value(), c.link) << c.url;
    }
    Source s;
    s.url = QStringLiteral("https://a.example/x");
    EXPECT_EQ(s.link(), QUrl("https://a.example/x"));
}

TEST(SourceRecord, MergeAddsNewNumbersSortedAndKeepsIdentityOtherwise) {
    const QList<Source> existing = tolerant::sources(json(R"([{"n": 3}, {"n": 1}])"));
    const QList<Source> same = mergeSources(existing, existing);
    EXPECT_TRUE(same.isSharedWith(existing));
    EXPECT_TRUE(mergeSources(existing, {}).isSharedWith(existing));

    const QList<Source> incoming = tolerant::sources(json(R"([{"n": 2, "title": "first"}, {"n": 1},
        {"n": 2, "title": "again"}, {"n": 5}])"));
    const QList<Source> merged = mergeSources(existing, incoming);
    EXPECT_FALSE(merged.isSharedWith(existing));
    EXPECT_EQ(numbersOf(merged), (QList<qint64>{1, 2, 3, 5}));
    EXPECT_EQ(merged[1].title, "first");
    EXPECT_EQ(numbersOf(existing), (QList<qint64>{3, 1}));
}

TEST(GeneratedFileRecord, MergeAppendsNewIdsInIncomingOrder) {
    const QList<GeneratedFile> existing = tolerant::files(json(R"([{"id": "b"}, {"id": "a"}])"));
    EXPECT_TRUE(mergeFiles(existing, existing).isSharedWith(existing));
    const QList<GeneratedFile> merged =
        mergeFiles(existing, tolerant::files(json(R"([{"id": "z"}, {"id": "a"}, {"id": "c"}, {"id": "z"}])")));
    EXPECT_EQ(idsOf(merged), (QStringList{"b", "a", "z", "c"}));
}

TEST(GeneratedFileRecord, ExpiryIsStrictForFilesButInclusiveForApprovals) {
    const QDateTime now = QDateTime::currentDateTime();
    GeneratedFile file;
    Approval approval;
    EXPECT_FALSE(file.expired(now));
    EXPECT_FALSE(approval.isExpired(now));
    file.expiresAt = now;
    approval.expiresAt = now;
    EXPECT_FALSE(file.expired(now));
    EXPECT_TRUE(approval.isExpired(now));
    file.expiresAt = now.addMSecs(-1);
    approval.expiresAt = now.addMSecs(1);
    EXPECT_TRUE(file.expired(now));
    EXPECT_FALSE(approval.isExpired(now));
    // A zone in the text does not change the instant compared.
    const GeneratedFile past = GeneratedFile::fromJson(json(R"({"expires_at": "2000-01-01T00:00:00+05:00"})"));
    EXPECT_TRUE(past.expired());
    const GeneratedFile future = GeneratedFile::fromJson(json(R"({"expires_at": "2999-01-01T00:00:00Z"})"));
    EXPECT_FALSE(future.expired());
}

TEST(TaskRecord, ReadsStatusStopReasonAndNestedRecords) {
    const Task t = Task::fromJson(json(R"({"id": 17, "status": "awaiting_approval", "stop_reason": "budget",
        "steps": [{"n": 1, "type": null, "tool": "search", "status": "ok", "ms": "120"}, "junk",
                  {"type": "", "status": "OK"}],
        "approval": {"id": "a1", "risk": "write", "arguments": {"z": 1, "a": [2, 3]}},
        "message": {"id": "m1", "content": "done"},
        "files": [{"id": "f"}], "sources": [{"n": 4}]})"));
    EXPECT_EQ(t.id, "17");
    EXPECT_EQ(t.status, TaskStatus::awaitingApproval);
    EXPECT_EQ(t.rawStatus(), "awaiting_approval");
    EXPECT_EQ(t.stopReason, StopReason::budget);
    ASSERT_EQ(t.steps.size(), 3);
    EXPECT_EQ(t.steps[0].type, "model");
    EXPECT_EQ(t.steps[0].tool, "search");
    EXPECT_FALSE(t.steps[0].server);
    EXPECT_EQ(t.steps[0].status, StepStatus::ok);
    EXPECT_EQ(t.steps[0].ms, 120);
    EXPECT_EQ(t.steps[1].type, "model"); // a step of all defaults
    EXPECT_EQ(t.steps[1].status, StepStatus::unknown);
    EXPECT_EQ(t.steps[2].type, "");
    EXPECT_EQ(t.steps[2].status, StepStatus::unknown);
    ASSERT_TRUE(t.approval);
    EXPECT_EQ(t.approval->risk, ApprovalRisk::write);
    EXPECT_EQ(toolkit::json::dump(t.approval->arguments), R"({"z":1,"a":[2,3]})");
    ASSERT_TRUE(t.message);
    EXPECT_EQ(t.message->content, "done");
    EXPECT_EQ(t.files.size(), 1);
    EXPECT_EQ(t.sources.size(), 1);
}

TEST(TaskRecord, UnknownTextsKeepTheirRawForm) {
    struct Case { const char *json; TaskStatus status; const char *raw; bool hasStop; };
    for (const Case &c : {Case{R"({"status": "Running", "stop_reason": "MAX_STEPS"})", TaskStatus::unknown, "Running", false},
                          Case{R"({"status": "queued", "stop_reason": 3})", TaskStatus::unknown, "queued", false},
                          Case{R"({"status": 5, "stop_reason": "max_steps"})", TaskStatus::unknown, "5", true},
                          Case{R"({"status": "cancelled"})", TaskStatus::cancelled, "cancelled", false},
                          Case{"[]", TaskStatus::unknown, "", false}}) {
        const Task t = Task::fromJson(json(c.json));
        EXPECT_EQ(t.status, c.status) << c.json;
        EXPECT_EQ(t.statusText, QString::fromUtf8(c.raw)) << c.json;
        EXPECT_EQ(t.stopReason.has_value(), c.hasStop) << c.json;
    }
    for (TaskStatus s : {TaskStatus::reserved, TaskStatus::running, TaskStatus::awaitingApproval,
                         TaskStatus::awaitingDevice, TaskStatus::succeeded, TaskStatus::failed, TaskStatus::cancelled}) {
        EXPECT_EQ(parseTaskStatus(toWire(s)), s);
    }
    EXPECT_EQ(toWire(TaskStatus::unknown), "");
    EXPECT_TRUE(hasEnded(TaskStatus::failed));
    EXPECT_FALSE(hasEnded(TaskStatus::unknown));
    EXPECT_FALSE(hasEnded(TaskStatus::awaitingDevice));
}

TEST(ApprovalRecord, RiskDefaultsToDestructiveAndArgumentsStayRaw) {
    EXPECT_EQ(Approval::fromJson(json(R"({"risk": "Write"})")).risk, ApprovalRisk::destructive);
    EXPECT_EQ(Approval::fromJson(json("{}")).risk, ApprovalRisk::destructive);
    EXPECT_TRUE(Approval::fromJson(json("{}")).arguments.is_null());
    for (const char *args : {R"({"path":"a.txt","content":"x","mode":1})", R"([1,"two"])", R"("text")", "42",
                             "9007199254740993"}) {
        const Approval a = Approval::fromJson(json(std::string(R"({"arguments":)") + args + "}"));
        EXPECT_EQ(toolkit::json::dump(a.arguments), args);
    }
}

TEST(SmallTurnRecords, UndoneTurnAttachmentAndTranscription) {
    const UndoneTurn u = UndoneTurn::fromJson(json(R"({"content": "again", "attachment_ids": ["a", null, "", 7, 9007199254740993]})"));
    EXPECT_EQ(u.content, "again");
    EXPECT_EQ(u.attachmentIds, (QStringList{"a", "7", "9007199254740993"}));
    EXPECT_TRUE(UndoneTurn::fromJson(json(R"({"attachment_ids": "a"})")).attachmentIds.isEmpty());

    EXPECT_EQ(Attachment::fromJson(json(R"({"id": 9007199254740993, "name": "x.png"})")).id, "9007199254740993");
    EXPECT_EQ(Attachment::fromJson(json("[]")).id, "");

    EXPECT_EQ(Transcription::fromJson(json(R"({"text": "  hello \n", "receipt": {"steps": 1}})")).text, "hello");
    EXPECT_EQ(Transcription::fromJson(json(R"({"text": null})")).text, "");
}

TEST(ChatEvents, EachTypeGivesItsEvent) {
    auto task = chatEventFrom("task", json(R"({"task_id": 9007199254740993, "message_id": "m"})"));
    ASSERT_TRUE(task && std::holds_alternative<ChatTaskEvent>(*task));
    EXPECT_EQ(std::get<ChatTaskEvent>(*task).taskId, "9007199254740993");
    EXPECT_EQ(std::get<ChatTaskEvent>(*task).messageId, "m");

    auto delta = chatEventFrom("delta", json(R"({"text": " part "})"));
    ASSERT_TRUE(delta && std::holds_alternative<ChatDeltaEvent>(*delta));
    EXPECT_EQ(std::get<ChatDeltaEvent>(*delta).text, " part ");

    auto pending = chatEventFrom("pending", json(R"({"task_id": "t"})"));
    ASSERT_TRUE(pending && std::holds_alternative<ChatPendingEvent>(*pending));
    EXPECT_EQ(std::get<ChatPendingEvent>(*pending).taskId, "t");

    auto receipt = chatEventFrom("receipt", json(R"({"steps": 2, "funded": {"free": 1}})"));
    ASSERT_TRUE(receipt && std::holds_alternative<ChatReceiptEvent>(*receipt));
    EXPECT_EQ(std::get<ChatReceiptEvent>(*receipt).receipt.steps, 2);
    EXPECT_TRUE(std::get<ChatReceiptEvent>(*receipt).receipt.fromFreeAllowance());

    auto message = chatEventFrom("message", json(R"({"message": {"id": "m", "content": "all"}})"));
    ASSERT_TRUE(message && std::holds_alternative<ChatMessageEvent>(*message));
    EXPECT_EQ(std::get<ChatMessageEvent>(*message).message.content, "all");

    auto done = chatEventFrom("done", json("null"));
    ASSERT_TRUE(done && std::holds_alternative<ChatDoneEvent>(*done));
}

TEST(ChatEvents, ErrorScopeOnlyFromNonEmptyText) {
    struct Case { const char *payload; const char *code; const char *message; std::optional<QString> scope; };
    for (const Case &c : {Case{R"({"code": "free_limit_reached", "scope": 3})", "free_limit_reached", "", {}},
                          Case{R"({"code": "x", "message": "m", "scope": "monthly"})", "x", "m", "monthly"},
                          Case{R"({"scope": ""})", "", "", {}}, Case{R"({"scope": " "})", "", "", " "},
                          Case{"[1]", "", "", {}}}) {
        auto e = chatEventFrom("error", json(c.payload));
        ASSERT_TRUE(e && std::holds_alternative<ChatErrorEvent>(*e)) << c.payload;
        const auto &err = std::get<ChatErrorEvent>(*e);
        EXPECT_EQ(err.code, QString::fromUtf8(c.code)) << c.payload;
        EXPECT_EQ(err.message, QString::fromUtf8(c.message)) << c.payload;
        EXPECT_EQ(err.scope, c.scope) << c.payload;
    }
}

TEST(ChatEvents, UnknownTypesAndOddPayloads) {
    EXPECT_FALSE(chatEventFrom("Task", json(R"({"task_id": "t"})")));
    EXPECT_FALSE(chatEventFrom("ping", json("{}")));
    EXPECT_FALSE(chatEventFrom("", json("{}")));
    auto receipt = chatEventFrom("receipt", json("null"));
    ASSERT_TRUE(receipt && std::holds_alternative<ChatReceiptEvent>(*receipt));
    EXPECT_EQ(std::get<ChatReceiptEvent>(*receipt).receipt.steps, 0);
    EXPECT_TRUE(std::get<ChatReceiptEvent>(*receipt).receipt.funded.isEmpty());
    auto message = chatEventFrom("message", json(R"({"message": "text"})"));
    ASSERT_TRUE(message && std::holds_alternative<ChatMessageEvent>(*message));
    EXPECT_EQ(std::get<ChatMessageEvent>(*message).message.role, MessageRole::assistant);
}
