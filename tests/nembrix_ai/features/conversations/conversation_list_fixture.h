/*
 * Feeds made-up conversations to a fake service and drives a real list controller against it over
 * the app's own hub. SetUp points the hub at the fake's origin and signs one user in. A test then
 * seeds the service, queues a scripted or held answer before the request it is meant for, and
 * calls make for the controller, whose signals and title changes collect in the fixture. The row
 * helpers flatten the controller's items to strings, so that one comparison covers content and
 * order. They dereference the controller, so make has to come first.
 */
#pragma once
// The conversation list controller on the service hub, against the local fake service.

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "support/async_test_util.h"
#include "support/task_outcome.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace convtest {

using namespace std::chrono_literals;

using testutil::Outcome;
using testutil::start;

// Times of one morning, for ordering conversations by their last message.
inline constexpr const char *t07 = "2025-03-10T07:00:00Z";
inline constexpr const char *t08 = "2025-03-10T08:00:00Z";
inline constexpr const char *t09 = "2025-03-10T09:00:00Z";
inline constexpr const char *t10 = "2025-03-10T10:00:00Z";

// A missing header and one with another scheme both give empty text. For "Bearer abc", mid(7)
// skips the seven characters of the prefix and leaves "abc".
inline QString bearerOf(const TestHttpRequest &request) {
    const QByteArray value = request.header("Authorization").value_or(QByteArray());
    return QString::fromLatin1(value.startsWith("Bearer ") ? value.mid(7) : QByteArray());
}

// A conversation as the service stores it.
inline Json conversation(int id, const char *title, const char *lastMessageAt = nullptr, bool pinned = false) {
    // Without lastMessageAt the field is present as a JSON null. A test that needs an archived
    // conversation changes the returned object.
    return Json{{"id", id},
                {"title", title},
                {"pinned", pinned},
                {"archived", false},
                {"project_id", nullptr},
                {"last_message_at", lastMessageAt ? Json(lastMessageAt) : Json()},
                {"messages", Json::array()}};
}

// "id|title|pin|project" per row.
inline QStringList describe(const QList<ConversationSummary> &rows) {
    QStringList out;
    // One arg call fills all four places in a single pass, so a title that itself contains "%1"
    // comes out unchanged. An unpinned row without a project ends in two empty fields:
    // "2|Budget||".
    for (const ConversationSummary &r : rows)
        out << QStringLiteral("%1|%2|%3|%4").arg(r.id, r.title, r.pinned ? QStringLiteral("pin") : QString(),
                                                 r.projectId.value_or(QString()));
    return out;
}

inline QStringList idsOf(const QList<ConversationSummary> &rows) {
    QStringList out;
    for (const ConversationSummary &r : rows) out << r.id;
    return out;
}

class ConversationListTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<AppServices> hub;
    std::unique_ptr<ConversationListController> list;
    std::unique_ptr<QObject> listener = std::make_unique<QObject>();
    QList<TitleChange> titles; // title changes as delivered
    int notifications = 0;
    FakeNembrixService::Tokens ada;

    void SetUp() override {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        // Reports success without opening anything, so a test run starts no outside program.
        options.opener = [](const QUrl &) { return true; };
        hub = std::make_unique<AppServices>(
            nullptr, [] { return std::optional<QString>(QStringLiteral("en")); }, nullptr, options);
        hub->session().setCleanerTimeout(5s);
        service.addUser(QStringLiteral("ada@example.com"), QStringLiteral("password1"), QStringLiteral("Ada"));
        ada = signInAs(QStringLiteral("ada@example.com"));
    }

    void TearDown() override {
        // The controller was built on the hub's api, store and session, so it is disposed and
        // destroyed while the hub still exists. A test that never called make has none.
        if (list) list->dispose();
        list.reset();
        testutil::pump(10ms); // lets abandoned requests end before the hub goes
        hub.reset();
    }

    FakeNembrixService::Tokens signInAs(const QString &email) {
        const auto tokens = service.signIn(email);
        testutil::run(hub->session().signIn(NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken)));
        return tokens;
    }

    ConversationListController &make() {
        // Nothing is loaded here; the test starts the refresh. A second call replaces the
        // controller but leaves the collected counts and titles as they are.
        list = std::make_unique<ConversationListController>(hub->api(), hub->store(), hub->session());
        QObject::connect(list.get(), &ConversationListController::changed, [this] { ++notifications; });
        list->titleChanges(listener.get(), [this](const TitleChange &change) { titles << change; });
        return *list;
    }

    // The service lists these conversations in this order.
    void seed(std::initializer_list<Json> listed) {
        service.conversations = Json::array();
        // The service lists the entry stored last first, so they are stored back to front:
        // seed({A, B}) stores B, A and is listed as A, B.
        for (auto it = std::rbegin(listed); it != std::rend(listed); ++it) service.conversations.push_back(*it);
    }

    // The next matching request gets this answer (status 200 with `data`, unless told otherwise).
    void script(const QByteArray &method, const QByteArray &path, int status, const Json &data = Json(),
                bool hold = false) {
        FakeFailure f;
        f.method = method;
        f.path = path;
        f.status = status;
        // Only status 200 carries a body, wrapped in the "data" envelope; with another status the
        // data argument is ignored.
        if (status == 200) f.body = toolkit::json::dumpBytes(Json{{"data", data}});
        f.hold = hold;
        service.addFailure(f);
    }
    // The next matching request waits for releaseHeld() and is then answered as usual.
    void hold(const QByteArray &method, const QByteArray &path) {
        // No status or body is set, unlike in script, whose held answer is a prepared one.
        FakeFailure f;
        f.method = method;
        f.path = path;
        f.hold = true;
        service.addFailure(f);
    }

    static Json page(const Json &items, const Json &next = Json()) { return Json{{"items", items}, {"next_cursor", next}}; }

    // The prefix is given without "/api". Being a prefix, "/assistant/conversations/1" would also
    // count requests for conversation 10.
    QList<TestHttpRequest> requests(const QByteArray &method, const QByteArray &pathPrefix) const {
        QList<TestHttpRequest> found;
        for (const TestHttpRequest &r : service.requests())
            if (r.method == method && r.path.startsWith("/api" + pathPrefix)) found << r;
        return found;
    }
    int deletes() const { return int(requests("DELETE", "/assistant/conversations/").size()); }

    QStringList rows() const { return describe(list->items()); }
    QStringList ids() const { return idsOf(list->items()); }
};

} // namespace convtest
