/*
 * Drives a DeviceService against scripted fakes and a memory store to check pairing, server
 * switches, tool calls, polling, heartbeats and restoring. The fixture prepares one fake session
 * state per registry entry, and the session factory looks it up by key when the service asks for a
 * session. A typical test pairs, enables a server, then either executes a call directly or lets a
 * poll deliver it and waits for the claims and results the channel recorded. The waits run the
 * event loop, so most intervals are cut to milliseconds. A test that builds a second service
 * disposes the first one before that.
 */
#include "nembrix_ai/bridge/device_service.h"
#include "device_fakes.h"
#include "support/qt_printers.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"
#include "toolkit/async.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The fakes are shared pointers handed to each service the fixture makes, so stored values,
// credentials and counters carry over when a test replaces the service.
class DeviceServiceTest : public ::testing::Test {
protected:
    DeviceServiceTest() {
        for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
            auto state = std::make_shared<FakeSession::State>();
            // Each server lists one read tool, one tool the registry does not know as read or
            // dangerous, and its dangerous tools. That gives Blender three tools, of which two are
            // published by default.
            state->tools = {tool(spec.readTools.first()), tool(QStringLiteral("make_thing"))};
            for (const QString &dangerous : spec.dangerousTools) state->tools.append(tool(dangerous));
            sessions.insert(spec.key, state);
        }
        service = makeService();
    }

    ~DeviceServiceTest() override {
        // Disposing runs to its end here, in the destructor body, while the fakes and session
        // states still exist. The check covers a test that has given the service up.
        if (service) testutil::run(service->dispose());
    }

    // The scope becomes part of the storage keys: acct-7 gives nembrix_ai.bridge.acct-7.token, and
    // no scope puts a dash in its place.
    std::unique_ptr<DeviceService> makeService(std::optional<QString> scope = QStringLiteral("acct-7")) {
        auto s = std::make_unique<DeviceService>(
            api, channel, credentials, store, scope, QStringLiteral("Studio PC"), nullptr,
            [this](const BridgeServerSpec &spec) -> std::shared_ptr<McpSession> {
                ++factoryCalls[spec.key];
                // The state is looked up when a session is made, not when the service is. A test
                // can therefore put another state into sessions beforehand, and two sessions made
                // for one key add to the same counters.
                return std::make_shared<FakeSession>(sessions.value(spec.key));
            });
        s->pollInterval = 20ms;
        // An hour keeps further heartbeats out of a test, so only the one sent on starting is seen
        // unless the test sets a shorter interval.
        s->heartbeatInterval = 1h;
        s->resultRetryBase = 20ms;
        // Replaces the port check, so that reachability does not depend on programs running on the
        // test machine.
        s->probe = [](int) -> QCoro::Task<bool> { co_return true; };
        return s;
    }

    // The assertions need a function returning void, and a failed one leaves only this helper: the
    // calling test runs on. Settings for the start, such as a delay or heartbeat interval, must be
    // made before this call.
    void pairAndEnable(const QString &key = QStringLiteral("blender")) {
        testutil::run(service->pair());
        ASSERT_TRUE(service->device());
        testutil::run(service->setServerEnabled(key, true));
        ASSERT_TRUE(service->running());
    }

    static DeviceCall call(const QString &id, const QString &server, const QString &tool) {
        DeviceCall c;
        c.id = id;
        c.server = server;
        c.tool = tool;
        // The nonce is derived from the id, so a test can tell that a result carried the nonce of
        // its own call: later gives nonce-later. No expiry is set.
        c.nonce = QStringLiteral("nonce-") + id;
        return c;
    }

    // Goes straight to execute, so no poll, claim or posted result is involved and the answer can
    // be compared directly.
    DeviceCallAnswer run(const DeviceCall &c) { return testutil::run(service->execute(c)); }

    std::shared_ptr<FakePairingApi> api = std::make_shared<FakePairingApi>();
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<DeviceCredentials> credentials = std::make_shared<DeviceCredentials>();
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    QHash<QString, std::shared_ptr<FakeSession::State>> sessions;
    QHash<QString, int> factoryCalls;
    // Declared last and so destroyed first, before the fakes and the states its session factory
    // looks up.
    std::unique_ptr<DeviceService> service;
};

const QString kSettings = QStringLiteral(" (Loomdesk \u2192 Settings \u2192 Desktop bridge).");

// Runs the task to its end; fails the test when that takes longer than `limit`.
void runWithin(QCoro::Task<> task, std::chrono::milliseconds limit = 5s) {
    // Missing the deadline shows up as an exception, as does a failure of the task itself. Either
    // is reported without ending the test, so later expectations still run.
    EXPECT_NO_THROW(testutil::run(toolkit::withDeadline(std::move(task), limit)));
}

// Keeps the order of the published list, so comparing the result checks the order of the servers
// as well as their presence.
QStringList publishedKeys(const Json &servers) {
    QStringList keys;
    for (const Json &server : servers) keys.append(QString::fromStdString(server["key"].get<std::string>()));
    return keys;
}

} // namespace

TEST_F(DeviceServiceTest, PairStoresTheDeviceAndTokenAndTwoPairsSendOneRequest) {
    // The delay holds the first request open, so the second pair is called while the first is
    // still under way. Without it the first could be finished before the second began.
    api->delay = 20ms;
    auto first = service->pair();
    auto second = service->pair();
    EXPECT_TRUE(service->busy());
    testutil::run(std::move(first));
    testutil::run(std::move(second));
    testutil::run(service->pair()); // already paired

    // Three calls to pair led to one request: the second joined the running one and the third
    // found the device already paired.
    EXPECT_EQ(api->registers, 1);
    EXPECT_EQ(api->names, QStringList{"Studio PC"});
    EXPECT_FALSE(service->busy());
    ASSERT_TRUE(service->device());
    EXPECT_EQ(service->device()->id, "dev-1");
    // The device is stored as compact JSON and the token under a key of its own, so neither value
    // contains the other.
    EXPECT_EQ(store->value("nembrix_ai.bridge.acct-7.device"),
              QString(R"({"id":"dev-1","name":"Studio PC","platform":"windows"})"));
    EXPECT_EQ(store->value("nembrix_ai.bridge.acct-7.token"), QString("device-token"));
    ASSERT_TRUE(credentials->credential());
    EXPECT_EQ(credentials->credential()->accessToken, "device-token");
    EXPECT_FALSE(credentials->credential()->refreshToken);
    EXPECT_FALSE(service->online());
    EXPECT_FALSE(service->running()); // nothing enabled yet
}

TEST_F(DeviceServiceTest, MalformedPairingAnswersFailAndStayUnpaired) {
    // In order: no token, an empty one, a number as token, a device that is no object, no device,
    // an array, and plain text. One service takes them all, so each failure must also leave it
    // able to pair again.
    const QList<Json> answers = {
        Json{{"device", {{"id", "d"}}}},
        Json{{"token", ""}, {"device", {{"id", "d"}}}},
        Json{{"token", 7}, {"device", {{"id", "d"}}}},
        Json{{"token", "t"}, {"device", "d"}},
        Json{{"token", "t"}},
        Json::array({1}),
        Json("text"),
    };
    for (const Json &answer : answers) {
        api->answer = [answer] { return answer; };
        testutil::run(service->pair());
        SCOPED_TRACE(toolkit::json::dump(answer));
        EXPECT_FALSE(service->device());
        EXPECT_FALSE(service->busy());
        ASSERT_TRUE(service->error());
        try {
            // The error is held as an exception pointer, so its type can be checked only by
            // throwing it again.
            std::rethrow_exception(service->error());
        } catch (const BridgeFormatError &e) {
            EXPECT_STREQ(e.what(), "POST /devices: no device or token");
        } catch (...) {
            ADD_FAILURE() << "not a format error";
        }
    }
    EXPECT_FALSE(store->contains("nembrix_ai.bridge.acct-7.device"));
    EXPECT_FALSE(store->contains("nembrix_ai.bridge.acct-7.token"));
    EXPECT_FALSE(credentials->hasToken());
}

TEST_F(DeviceServiceTest, PlanRequiredAndStoreFailures) {
    // A 403 with this code is reported through planRequired and not as an error, so the two
    // expectations below must hold together.
    api->answer = []() -> Json { throw httpFailure(403, QStringLiteral("plan_required")); };
    testutil::run(service->pair());
    EXPECT_TRUE(service->planRequired());
    EXPECT_FALSE(service->error());

    // The token cannot be stored: the pairing fails and leaves no half-stored device.
    struct TokenWriteFails : MemoryKeyValueStore {
        QCoro::Task<> write(QString key, QString value) override {
            // Thrown inside a coroutine, so the failure reaches the service when it awaits the
            // write, not when it calls it. Other keys go through to the memory store.
            if (key.endsWith(".token")) throw StoreFailure();
            co_await MemoryKeyValueStore::write(key, value);
        }
    };
    // Takes the default answer from a fresh fake, since the one in api was replaced above and
    // would still refuse.
    api->answer = FakePairingApi().answer;
    auto failing = std::make_shared<TokenWriteFails>();
    // The store is passed to the constructor, so trying another one takes a new service. The old
    // one is disposed first to end its use of the shared credentials.
    testutil::run(service->dispose());
    store = failing;
    service = makeService();
    testutil::run(service->pair());
    EXPECT_FALSE(service->planRequired());
    EXPECT_FALSE(service->device());
    EXPECT_TRUE(service->error());
    // The override throws before it reaches the base class, so the refused token write is not the
    // one counted. The single counted write is another one, and the next line shows that no device
    // is left behind.
    EXPECT_EQ(failing->count(MemoryKeyValueStore::Op::write), 1);
    EXPECT_FALSE(failing->contains("nembrix_ai.bridge.acct-7.device"));
    EXPECT_FALSE(credentials->hasToken());
}

TEST_F(DeviceServiceTest, UnpairForgetsOn404AndKeepsThePairingOn500) {
    pairAndEnable();
    // A 500 does not say whether the device is gone from the server, so the pairing, its token and
    // the running bridge are kept and the user can try again.
    api->deleteFailure = std::make_exception_ptr(httpFailure(500));
    testutil::run(service->unpair());
    EXPECT_TRUE(service->device());
    EXPECT_TRUE(service->error());
    EXPECT_TRUE(service->running());
    EXPECT_TRUE(store->contains("nembrix_ai.bridge.acct-7.token"));

    // Both answers mean that the server no longer accepts this device, so unpairing goes through
    // locally although the request failed.
    for (const int status : {404, 401}) {
        // The first round still has the pairing that the 500 left in place. The second has to pair
        // again, because the 404 removed it.
        if (!service->device()) pairAndEnable();
        api->deleteFailure = std::make_exception_ptr(httpFailure(status));
        testutil::run(service->unpair());
        EXPECT_FALSE(service->device()) << status;
        EXPECT_FALSE(service->error());
        EXPECT_FALSE(service->running());
        EXPECT_FALSE(service->online());
        EXPECT_FALSE(credentials->hasToken());
        EXPECT_FALSE(store->contains("nembrix_ai.bridge.acct-7.device"));
        EXPECT_FALSE(store->contains("nembrix_ai.bridge.acct-7.token"));
        // Compares with starts and not with a fixed number, because the second round starts the
        // server again: each start must have been matched by a stop.
        EXPECT_EQ(sessions["blender"]->stops, sessions["blender"]->starts);
    }
    // One request for each of the 500, 404 and 401 answers. An unpair that fails is not repeated
    // by itself.
    EXPECT_EQ(api->deletedIds, QStringList({"dev-1", "dev-1", "dev-1"}));
    // The settings outlive the pairing.
    EXPECT_EQ(store->value("nembrix_ai.bridge.acct-7.settings"),
              QString(R"({"enabled":["blender"],"allow_dangerous":[],"files":false,"workspaces":[]})"));
}

TEST_F(DeviceServiceTest, EnablingStartsHeartbeatPollAndServerAndPublishesTheTools) {
    testutil::run(service->pair());
    // Turned on to show that the files server stays out of the published list even when it is
    // enabled. Rhino goes before Blender so that the order of switching differs from registry
    // order.
    testutil::run(service->setFilesEnabled(true));
    testutil::run(service->setServerEnabled("rhino", true));
    testutil::run(service->setServerEnabled("blender", true));
    EXPECT_TRUE(service->running());
    // The second enable must not send another heartbeat: the bridge was already running and the
    // interval is an hour.
    EXPECT_EQ(channel->heartbeats, 1); // at once
    EXPECT_TRUE(testutil::waitUntil([&] { return channel->polls >= 1; }, 1s));
    // The status counts the tools the server listed, including the dangerous one that is not
    // published. So Blender shows 3 here and 2 below; Rhino shows 5 and 2.
    EXPECT_EQ(service->statusOf("blender"), (BridgeServerStatus{BridgeServerState::running, 3, std::nullopt}));
    EXPECT_EQ(service->statusOf("rhino").toolCount, 5);
    EXPECT_EQ(service->statusOf("sketchup").state, BridgeServerState::stopped);
    EXPECT_EQ(service->online(), true);

    // Registry order, read and write risks, dangerous tools left out, never the files server.
    const Json expected = Json::parse(R"([
      {"key":"blender","name":"Blender","tools":[
        {"name":"get_scene_info","description":"get_scene_info does it","input_schema":{"type":"object"},"risk":"read"},
        {"name":"make_thing","description":"make_thing does it","input_schema":{"type":"object"},"risk":"write"}]},
      {"key":"rhino","name":"Rhino","tools":[
        {"name":"analyze_objects","description":"analyze_objects does it","input_schema":{"type":"object"},"risk":"read"},
        {"name":"make_thing","description":"make_thing does it","input_schema":{"type":"object"},"risk":"write"}]}])");
    ASSERT_FALSE(channel->published.isEmpty());
    EXPECT_EQ(channel->published.last(), expected);
    // The saved keys are not in the order they were switched on: rhino came first but is stored
    // after blender.
    EXPECT_EQ(store->value("nembrix_ai.bridge.acct-7.settings"),
              QString(R"({"enabled":["blender","rhino"],"allow_dangerous":[],"files":true,"workspaces":[]})"));

    // Allowing dangerous tools republishes without restarting anything.
    testutil::run(service->setDangerousAllowed("blender", true));
    // This refers into the recorded publications, so it may be used only until the next one is
    // appended. Index 0 is Blender because the list keeps registry order.
    const Json &blender = channel->published.last()[0]["tools"];
    ASSERT_EQ(blender.size(), 3u);
    EXPECT_EQ(blender[2]["name"], "execute_blender_code");
    EXPECT_EQ(blender[2]["risk"], "write");
    // One start and one factory call show that the stored tool list was filtered again, without
    // asking for a new session.
    EXPECT_EQ(sessions["blender"]->starts, 1);
    EXPECT_EQ(factoryCalls["blender"], 1);

    // Disabling the last server publishes an empty list and stops everything.
    testutil::run(service->setServerEnabled("rhino", false));
    testutil::run(service->setServerEnabled("blender", false));
    EXPECT_EQ(channel->published.last(), Json::array());
    EXPECT_FALSE(service->running());
    EXPECT_EQ(sessions["blender"]->stops, 1);
    EXPECT_EQ(sessions["rhino"]->stops, 1);
    // The counters are read after the stop and compared after 100 ms, which is five poll
    // intervals, so a loop still running would have moved the poll count.
    const int polls = channel->polls;
    const int heartbeats = channel->heartbeats;
    testutil::pump(100ms);
    EXPECT_EQ(channel->polls, polls);
    EXPECT_EQ(channel->heartbeats, heartbeats);
}

TEST_F(DeviceServiceTest, EnablingEndsOnlyOnceTheToolsArePublishedWhenTheServerStartsBeforeTheFirstPublishEnds) {
    // Timers on one thread fire in deadline order, so the start always ends first.
    sessions["blender"]->startDelay = 5ms;
    // The server is up after about 5 ms while a publication begun before that is still waiting for
    // its 60 ms. Enabling must outlast that one and the one that carries the new tools.
    channel->putDelay = 60ms;
    pairAndEnable();
    ASSERT_FALSE(channel->published.isEmpty());
    EXPECT_EQ(publishedKeys(channel->published.last()), QStringList({"blender"}));
    // Equal numbers mean that no publication was still under way when enabling returned. Checking
    // only the last entry would not show this, as entries are added before the wait.
    EXPECT_EQ(channel->publishesEnded, channel->published.size());
    EXPECT_EQ(service->statusOf("blender").state, BridgeServerState::running);
}

TEST_F(DeviceServiceTest, UnknownKeysChangeAndSaveNothing) {
    testutil::run(service->pair());
    // Both the write count and the signal spy start after pairing, whose own writes and signals
    // would otherwise be counted.
    const int writes = store->count(MemoryKeyValueStore::Op::write);
    QSignalSpy changed(service.get(), &DeviceService::changed);
    // The files server has its own switch, so its key is refused here just like one the registry
    // does not have.
    testutil::run(service->setServerEnabled("files", true));
    testutil::run(service->setServerEnabled("maya", true));
    testutil::run(service->setDangerousAllowed("maya", true));
    EXPECT_EQ(store->count(MemoryKeyValueStore::Op::write), writes);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(service->running());
}

TEST_F(DeviceServiceTest, AFailedStartIsShownAndRetriedWithTheSameSession) {
    sessions["blender"]->startFailure = std::make_exception_ptr(McpException("uv.exe was not found"));
    pairAndEnable();
    EXPECT_EQ(service->statusOf("blender"),
              (BridgeServerStatus{BridgeServerState::failed, 0, QStringLiteral("uv.exe was not found")}));
    // A call to a server that failed to start tries again, and the answer passes on the reason for
    // the new failure.
    EXPECT_EQ(run(call("c1", "blender", "get_scene_info")),
              (DeviceCallAnswer{false, "The Blender server could not be started on this PC: uv.exe was not found"}));

    // The fake reads this at each start, so the session that failed twice can succeed now without
    // being replaced.
    sessions["blender"]->startFailure = nullptr;
    EXPECT_EQ(run(call("c2", "blender", "get_scene_info")), (DeviceCallAnswer{true, "ran get_scene_info"}));
    EXPECT_EQ(factoryCalls["blender"], 1);
    // One start from enabling, one from c1 and one from c2, all on the session the factory made
    // once.
    EXPECT_EQ(sessions["blender"]->starts, 3);
    EXPECT_EQ(service->statusOf("blender").state, BridgeServerState::running);
}

TEST_F(DeviceServiceTest, ExecuteRefusesWhatTheUserHasNotAllowed) {
    pairAndEnable("blender");
    struct Case {
        DeviceCall call;
        QString content;
    };
    // A known but disabled server, an unknown one and an empty name get the same wording. For an
    // enabled server, a dangerous tool is told apart from one it does not list, since only the
    // first can be allowed in the settings.
    const QList<Case> cases = {
        {call("a", "files", "read_file"),
         "Local files and terminal is turned off on this PC or has no workspace folder" + kSettings},
        {call("b", "rhino", "get_context"), "The \"rhino\" server is not enabled on this PC" + kSettings},
        {call("c", "maya", "x"), "The \"maya\" server is not enabled on this PC" + kSettings},
        {call("d", "", "x"), "The \"\" server is not enabled on this PC" + kSettings},
        {call("e", "blender", "execute_blender_code"),
         "\"execute_blender_code\" is turned off on this PC. It can be allowed in Loomdesk \u2192 Settings \u2192 "
         "Desktop bridge."},
        {call("f", "blender", "format_disk"), "Unknown Blender tool \"format_disk\"."},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.call), (DeviceCallAnswer{false, c.content})) << c.call.id.toStdString();
    // The refusals come before the session is asked, so no tool name was recorded.
    EXPECT_TRUE(sessions["blender"]->called.isEmpty());

    // A dangerous tool of a server without a tool list is refused without starting it.
    sessions["sketchup"]->startFailure = std::make_exception_ptr(McpException("no"));
    testutil::run(service->setServerEnabled("sketchup", true));
    EXPECT_EQ(sessions["sketchup"]->starts, 1);
    // The failed start left no tool list, so the refusal must rest on the registry's dangerous
    // tools. Starting the server just to refuse would raise the count checked below.
    EXPECT_EQ(run(call("g", "sketchup", "eval_ruby")).content,
              "\"eval_ruby\" is turned off on this PC. It can be allowed in Loomdesk \u2192 Settings \u2192 Desktop "
              "bridge.");
    EXPECT_EQ(sessions["sketchup"]->starts, 1);
}

TEST_F(DeviceServiceTest, ExecuteTurnsToolFailuresIntoAnswers) {
    pairAndEnable("blender");
    const BridgeServerSpec &blender = *ServerRegistry::byKey("blender");
    auto &state = *sessions["blender"];
    struct Case {
        std::function<McpCallResult(const QString &, const Json &)> onCall;
        DeviceCallAnswer answer;
    };
    // The third case reports success, yet its text contains an unreachable marker after a prefix,
    // so the marker is searched for within the text and turns the answer into a failure. An
    // exception marked as a timeout gets wording of its own, as the operation may still be going
    // on; the others pass their message on.
    const QList<Case> cases = {
        {[](const QString &, const Json &args) { return McpCallResult{QString::fromStdString(args.dump()), false}; },
         {true, R"({"x":1})"}},
        {[](const QString &, const Json &) { return McpCallResult{"bad input", true}; }, {false, "bad input"}},
        {[&](const QString &, const Json &) { return McpCallResult{"Error: " + blender.unreachableMarkers.first(), false}; },
         {false, blender.unreachableHint}},
        {[](const QString &, const Json &) -> McpCallResult { throw McpException("request timed out", std::nullopt, true); },
         {false, "Blender did not answer within 150 seconds. The operation may still be running in Blender."}},
        {[](const QString &, const Json &) -> McpCallResult { throw McpException("process ended"); },
         {false, "Blender server error: process ended"}},
        {[](const QString &, const Json &) -> McpCallResult { throw std::runtime_error("boom"); },
         {false, "Blender server error: boom"}},
    };
    DeviceCall c = call("x", "blender", "make_thing");
    c.arguments = Json{{"x", 1}};
    for (const Case &entry : cases) {
        state.onCall = entry.onCall;
        EXPECT_EQ(run(c), entry.answer);
    }
    // Set by the marker case. The timeout, the ended process and the plain exception that follow
    // do not change it back.
    EXPECT_EQ(service->reachable("blender"), false);
    // Blender reads no token into its environment, so nothing was restarted.
    EXPECT_EQ(state.starts, 1);
}

TEST_F(DeviceServiceTest, AnUnreachableServerWithATokenIsRestarted) {
    pairAndEnable("sketchup");
    const BridgeServerSpec &sketchup = *ServerRegistry::byKey("sketchup");
    sessions["sketchup"]->onCall = [&](const QString &, const Json &) {
        // Here the marker comes with the error flag set, while the Blender case above has it in a
        // successful result. Both count as unreachable.
        return McpCallResult{sketchup.unreachableMarkers.first(), true};
    };
    EXPECT_EQ(run(call("x", "sketchup", "get_model_info")), (DeviceCallAnswer{false, sketchup.unreachableHint}));
    // The call is answered without waiting for the restart, so the second start has to be waited
    // for.
    EXPECT_TRUE(testutil::waitUntil([&] { return sessions["sketchup"]->starts == 2; }, 1s));
    EXPECT_EQ(sessions["sketchup"]->stops, 1);
    // A restart makes a new session, unlike a retry after a failed start. Both sessions share one
    // state, so starts reaches 2 across them.
    EXPECT_EQ(factoryCalls["sketchup"], 2);
}

TEST_F(DeviceServiceTest, PollsHandleEachNewCallOnceAndNeverOverlap) {
    pairAndEnable();
    // Longer than the 20 ms between polls, so polls begun by a plain timer would overlap and push
    // the maximum above 1.
    channel->callsDelay = 30ms;
    QDateTime now = QDateTime::fromString("2026-12-16T10:00:00Z", Qt::ISODate);
    service->clock = [&] { return now; };
    DeviceCall expired = call("old", "blender", "make_thing");
    expired.expiresAt = now.addSecs(-1);
    DeviceCall later = call("later", "blender", "make_thing");
    later.expiresAt = now.addSecs(60);
    // An expiry that cannot be read counts as none, so this call is handled and not dropped.
    const DeviceCall unparsable = DeviceCall::fromJson(
        Json{{"id", "odd"}, {"server", "blender"}, {"tool", "make_thing"}, {"nonce", "n"}, {"expires_at", "soon"}});
    EXPECT_FALSE(unparsable.expiresAt);
    channel->claimAnswer = [](const QString &id) { return id != "taken"; };
    // The list mixes a call without an id, an expired one, one whose claim is refused and the same
    // call twice. It is handed out at each poll, so a skipped call must be skipped every time.
    channel->callsAnswer = [&] {
        return QList<DeviceCall>{call("", "blender", "make_thing"), expired, later, unparsable,
                                 call("taken", "blender", "make_thing"), later};
    };
    EXPECT_TRUE(testutil::waitUntil([&] { return channel->polls >= 4; }, 3s));
    EXPECT_EQ(channel->maxPollsInFlight, 1);
    EXPECT_FALSE(channel->claims.contains(""));
    EXPECT_FALSE(channel->claims.contains("old"));
    EXPECT_TRUE(channel->claims.contains("odd"));
    // A call listed again after its handling ended is handled again; its claim decides.
    EXPECT_GE(channel->claims.count("later"), 2);
    QStringList answered;
    for (const auto &r : channel->results) answered.append(r.callId);
    // A refused claim means the call is not this device's to run, so it must bring neither a tool
    // run nor a result.
    EXPECT_FALSE(answered.contains("taken"));
    EXPECT_TRUE(answered.contains("later"));
    const auto first = std::find_if(channel->results.begin(), channel->results.end(),
                                    [](const auto &r) { return r.callId == "later"; });
    EXPECT_EQ(first->nonce, "nonce-later");
    EXPECT_TRUE(first->ok);
    EXPECT_EQ(first->content, "ran make_thing");

    // Ending the polls here also keeps the callbacks from running after the locals they refer to
    // have gone out of scope.
    testutil::run(service->stop());
    const int polls = channel->polls;
    testutil::pump(100ms);
    EXPECT_EQ(channel->polls, polls);
}

TEST_F(DeviceServiceTest, ACallInFlightIsNotHandledTwice) {
    pairAndEnable();
    int calls = 0;
    sessions["blender"]->onCall = [&](const QString &, const Json &) {
        ++calls;
        return McpCallResult{"done", false};
    };
    // The result post is refused for a while, so the first handling is still running at the next polls.
    channel->resultAnswer = [&](int attempt) {
        if (attempt < 2) throw httpFailure(503);
    };
    channel->callsAnswer = [&] { return QList<DeviceCall>{call("c1", "blender", "make_thing")}; };
    // Two refused posts mean waits of 100 and 200 ms, so handling takes about 300 ms while polls
    // listing the same call come every 20 ms.
    service->resultRetryBase = 100ms;
    EXPECT_TRUE(testutil::waitUntil([&] { return channel->polls >= 3; }, 2s));
    // The list has to be emptied before handling ends, or the next poll would find c1 no longer in
    // flight and handle it again.
    channel->callsAnswer = [] { return QList<DeviceCall>(); };
    EXPECT_TRUE(testutil::waitUntil([&] { return service->inFlightCount() == 0; }, 2s));
    EXPECT_EQ(calls, 1);
    // Two refused posts and the accepted one. The tool itself ran once, so a retry repeats the
    // post and not the call.
    EXPECT_EQ(channel->results.size(), 3);
}

TEST_F(DeviceServiceTest, ContentIsCutToTwentyThousandCharacters) {
    EXPECT_EQ(DeviceService::capContent(QString(20000, 'a')), QString(20000, 'a'));
    const QString cut = DeviceService::capContent(QString(20001, 'a'));
    EXPECT_EQ(cut.size(), 20000);
    // The notice is 12 characters long with its line break and counts towards the limit: 19988 +
    // 12 = 20000.
    EXPECT_EQ(cut, QString(19988, 'a') + "\n[truncated]");

    pairAndEnable();
    sessions["blender"]->onCall = [](const QString &, const Json &) { return McpCallResult{QString(25000, 'z'), false}; };
    channel->callsAnswer = [&] {
        // Lists the call until a result is recorded, so later polls find nothing new to handle.
        return channel->results.isEmpty() ? QList<DeviceCall>{call("big", "blender", "make_thing")} : QList<DeviceCall>{};
    };
    ASSERT_TRUE(testutil::waitUntil([&] { return !channel->results.isEmpty(); }, 2s));
    EXPECT_EQ(channel->results[0].content.size(), 20000);
    EXPECT_TRUE(channel->results[0].content.endsWith("\n[truncated]"));

    // A cut that would split a surrogate pair leaves the whole pair out.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The smile takes two UTF-16 units, at 19987 and 19988. Keeping 19988 units would end between
    // them, so the cut moves back by one and the result is 19999 long.
    EXPECT_EQ(DeviceService::capContent(QString(19987, 'a') + smile + QString(100, 'b')),
              QString(19987, 'a') + "\n[truncated]");
    // One character less in front and the pair ends exactly at the cut: 19986 + 2 + 12 = 20000.
    EXPECT_EQ(DeviceService::capContent(QString(19986, 'a') + smile + QString(100, 'b')),
              QString(19986, 'a') + smile + "\n[truncated]");
}

TEST_F(DeviceServiceTest, AServerThatNeverStartsOrListsHoldsUpNeitherTheOthersNorItsSwitchOff) {
    // A copy by value taken before the state is used, so each round starts with zeroed counters
    // and the original tools.
    const FakeSession::State fresh = *sessions["rhino"];
    for (const bool startHangs : {true, false}) {
        SCOPED_TRACE(startHangs ? "start hangs" : "listing hangs");
        auto rhino = std::make_shared<FakeSession::State>(fresh);
        rhino->startNeverEnds = startHangs;
        rhino->listNeverEnds = !startHangs;
        // Must be in place before the server is enabled, because the factory reads the map then.
        // Coroutines left hanging from the previous round keep their own state.
        sessions["rhino"] = rhino;
        testutil::run(service->dispose());
        service = makeService();
        testutil::run(service->pair());

        // Awaiting this would hang the test, so it is only launched. It runs up to its first wait
        // at once, which is why the next line can already expect the starting state.
        const auto rhinoOn = launch(service->setServerEnabled("rhino", true));
        EXPECT_EQ(service->statusOf("rhino").state, BridgeServerState::starting);
        runWithin(service->setServerEnabled("blender", true));
        runWithin(service->setServerEnabled("sketchup", true));
        EXPECT_EQ(service->statusOf("blender").state, BridgeServerState::running);
        EXPECT_EQ(service->statusOf("sketchup").state, BridgeServerState::running);
        ASSERT_FALSE(channel->published.isEmpty());
        // The hanging server is enabled but has no tool list yet, so it is left out and the others
        // are published without it.
        EXPECT_EQ(publishedKeys(channel->published.last()), QStringList({"blender", "sketchup"}));

        // Calls to the other servers are answered.
        const auto answer = testutil::run(toolkit::withDeadline(service->execute(call("c", "blender", "make_thing")), 5s));
        EXPECT_EQ(answer, (DeviceCallAnswer{true, "ran make_thing"})) << answer.content.toStdString();

        // Switching it off takes effect at once, and ends the wait of its switch-on.
        runWithin(service->setServerEnabled("rhino", false));
        // The flag only shows that the launched enable has ended, whether normally or by an
        // exception. Without this it would keep waiting for a start that takes an hour.
        EXPECT_TRUE(testutil::waitUntil([&] { return *rhinoOn; }, 5s));
        EXPECT_EQ(service->statusOf("rhino").state, BridgeServerState::stopped);
        EXPECT_FALSE(service->hasSession("rhino"));
        EXPECT_EQ(rhino->stops, 1);
        EXPECT_EQ(publishedKeys(channel->published.last()), QStringList({"blender", "sketchup"}));

        // A hanging server holds up no stop either.
        const auto rhinoAgain = launch(service->setServerEnabled("rhino", true));
        runWithin(service->stop());
        EXPECT_TRUE(testutil::waitUntil([&] { return *rhinoAgain; }, 5s));
        EXPECT_FALSE(service->hasSession("rhino"));
    }
}

TEST_F(DeviceServiceTest, ManyCallsAtOnceRunAFewAtATimeInTheOrderListed) {
    pairAndEnable();
    auto &blender = *sessions["blender"];
    blender.callDelay = 0ms; // each call answers on a later turn of the event loop
    QList<DeviceCall> calls;
    QStringList ids;
    // Far more calls than the 1000 results waited for, so the queue cannot be empty when its
    // length is checked and the stop has something to drop.
    for (int i = 0; i < 20000; ++i) {
        calls.append(call(QStringLiteral("c%1").arg(i), "blender", "make_thing"));
        ids.append(calls.last().id);
    }
    bool listed = false;
    channel->callsAnswer = [&] {
        if (listed) return QList<DeviceCall>{};
        listed = true;
        return calls;
    };
    // Results come from calls that have ended, while up to maxConcurrentCalls others are still
    // running at this point.
    ASSERT_TRUE(testutil::waitUntil([&] { return channel->results.size() >= 1000; }, 15s));
    EXPECT_EQ(blender.maxCallsRunning, service->maxConcurrentCalls);
    // The claims must be a prefix of the listed ids: a call that overtook another would show up as
    // a difference here, whatever the number claimed so far.
    EXPECT_EQ(channel->claims, ids.mid(0, channel->claims.size()));
    EXPECT_GT(service->queuedCallCount(), 0);

    // A stop drops the calls that have not begun: they stay queued on the service.
    testutil::run(service->stop());
    EXPECT_EQ(service->queuedCallCount(), 0);
    // Calls already running may still finish after the stop, but they were claimed before it. So
    // this number must hold once the in-flight count has reached zero.
    const qsizetype claims = channel->claims.size();
    EXPECT_TRUE(testutil::waitUntil([&] { return service->inFlightCount() == 0; }, 5s));
    testutil::pump(50ms);
    EXPECT_EQ(channel->claims.size(), claims);
}

TEST_F(DeviceServiceTest, ACallThatExpiresWhileItWaitsIsNeitherClaimedNorAnswered) {
    pairAndEnable();
    // With a single place the second call has to wait for the first, which the 50 ms delay keeps
    // running while the clock is moved.
    service->maxConcurrentCalls = 1;
    sessions["blender"]->callDelay = 50ms;
    QDateTime now = QDateTime::fromString("2026-12-16T10:00:00Z", Qt::ISODate);
    service->clock = [&] { return now; };
    DeviceCall first = call("first", "blender", "make_thing");
    DeviceCall second = call("second", "blender", "make_thing");
    second.expiresAt = now.addSecs(30);
    bool listed = false;
    channel->callsAnswer = [&] {
        if (listed) return QList<DeviceCall>{};
        listed = true;
        return QList<DeviceCall>{first, second};
    };
    ASSERT_TRUE(testutil::waitUntil([&] { return channel->claims.contains("first"); }, 5s));
    // Moves the clock past the second call's expiry at 30 seconds. It was still valid when listed,
    // so the expiry has to be checked again when its turn comes.
    now = now.addSecs(60);
    ASSERT_TRUE(testutil::waitUntil([&] { return service->inFlightCount() == 0; }, 5s));
    EXPECT_EQ(channel->claims, QStringList{"first"});
    // The first call has no expiry, so the jump of the clock does not keep its result from being
    // posted.
    ASSERT_EQ(channel->results.size(), 1);
    EXPECT_EQ(channel->results[0].callId, "first");
}

TEST_F(DeviceServiceTest, ResultPostsAreRetriedOnlyForPassingFailures) {
    pairAndEnable();
    struct Case {
        const char *name;
        std::function<NembrixApiException()> failure;
        int attempts;
    };
    // Most refusals in the 400 range are final, so they get one attempt. A 408, a 429, a 503 or
    // being offline may pass, so these get three, after which the result is given up.
    const QList<Case> cases = {
        {"400", [] { return httpFailure(400); }, 1},
        {"404", [] { return httpFailure(404); }, 1},
        {"409", [] { return httpFailure(409); }, 1},
        {"408", [] { return httpFailure(408); }, 3},
        {"429", [] { return httpFailure(429); }, 3},
        {"503", [] { return httpFailure(503); }, 3},
        {"offline", [] { return offlineFailure(); }, 3},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the number of entries is the number of attempts for this case alone.
        channel->results.clear();
        channel->resultAnswer = [&](int) { throw c.failure(); };
        // A fresh id for each case keeps one case from being taken for a repeat of another.
        const QString id = QStringLiteral("r%1").arg(++n);
        bool listed = false;
        channel->callsAnswer = [&] {
            if (listed) return QList<DeviceCall>{};
            listed = true;
            return QList<DeviceCall>{call(id, "blender", "make_thing")};
        };
        // The first result is waited for before the in-flight count, because that count is also
        // zero before the call has been picked up.
        ASSERT_TRUE(testutil::waitUntil([&] { return !channel->results.isEmpty(); }, 2s));
        ASSERT_TRUE(testutil::waitUntil([&] { return service->inFlightCount() == 0; }, 3s));
        ASSERT_EQ(channel->results.size(), c.attempts);
        if (c.attempts == 3) {
            // Waits of 1, then 2 base units between the attempts.
            const qint64 firstWait = channel->results[1].atMs - channel->results[0].atMs;
            const qint64 secondWait = channel->results[2].atMs - channel->results[1].atMs;
            // With a base of 20 ms the waits are 20 and 40 ms. The limits are 2 ms lower because
            // timers and whole milliseconds may round down.
            EXPECT_GE(firstWait, 18);
            EXPECT_GE(secondWait, 38);
        }
    }
}

TEST_F(DeviceServiceTest, HeartbeatsSetOnlineAndProbeTheEnabledServers) {
    QList<int> probed;
    service->probe = [&](int port) -> QCoro::Task<bool> {
        probed.append(port);
        // Only one port answers. It is the one Blender is probed on, while SketchUp's is 9877, so
        // the two servers must end up with different results.
        co_return port == 9876;
    };
    service->heartbeatInterval = 30ms;
    // Each heartbeat fails, which shows that a failure neither ends the heartbeats nor keeps the
    // servers from being probed.
    channel->heartbeatFailure = std::make_exception_ptr(offlineFailure());
    pairAndEnable("blender");
    testutil::run(service->setServerEnabled("sketchup", true));
    EXPECT_TRUE(testutil::waitUntil([&] { return channel->heartbeats >= 3; }, 2s));
    EXPECT_TRUE(testutil::waitUntil([&] { return probed.contains(9877); }, 2s));
    EXPECT_EQ(service->reachable("blender"), true);
    EXPECT_EQ(service->reachable("sketchup"), false);
    // Rhino is not enabled, so it is not probed and has no reachable result.
    EXPECT_FALSE(service->reachable("rhino"));

    testutil::run(service->stop());
    const int heartbeats = channel->heartbeats;
    testutil::pump(100ms);
    EXPECT_EQ(channel->heartbeats, heartbeats);
}

TEST_F(DeviceServiceTest, AFailedPublicationShowsOfflineAndTheFailure) {
    // The helper still passes its own checks: a refused publication does not undo the enabling or
    // stop the bridge.
    channel->putFailure = std::make_exception_ptr(httpFailure(500));
    pairAndEnable();
    EXPECT_EQ(service->online(), false);
    EXPECT_TRUE(service->error());
}

TEST_F(DeviceServiceTest, RestoreReadsTheStoredPairingAndSettingsAndRuns) {
    store->setValue("nembrix_ai.bridge.-.device", R"({"id":"dev-9","name":"Old","platform":"windows"})");
    store->setValue("nembrix_ai.bridge.-.token", "tok-9");
    // The maya key is not in the registry and must be dropped on reading without spoiling the
    // rest. The doubled backslash is JSON escaping, so the folder is C:\Work.
    store->setValue("nembrix_ai.bridge.-.settings",
                    R"({"enabled":["rhino","maya"],"allow_dangerous":["rhino"],"files":true,"workspaces":["C:\\Work"]})");
    testutil::run(service->dispose());
    service = makeService(std::nullopt);
    // Constructing the service reads nothing from the store. It becomes ready only once restore
    // has ended, even when that finds no usable pairing.
    EXPECT_FALSE(service->ready());
    testutil::run(service->restore());
    EXPECT_TRUE(service->ready());
    ASSERT_TRUE(service->device());
    EXPECT_EQ(service->device()->id, "dev-9");
    EXPECT_EQ(credentials->credential()->accessToken, "tok-9");
    EXPECT_TRUE(service->isEnabled("rhino"));
    EXPECT_FALSE(service->isEnabled("maya"));
    EXPECT_TRUE(service->dangerousAllowed("rhino"));
    EXPECT_TRUE(service->filesEnabled());
    EXPECT_EQ(service->workspaces(), QStringList{"C:\\Work"});
    EXPECT_TRUE(service->running());
    EXPECT_EQ(service->statusOf("rhino").state, BridgeServerState::running);

    // A device without its token is no pairing; unreadable settings read as none.
    testutil::run(service->dispose());
    // An empty token counts as a missing one. The device entry is still stored from above, so it
    // is the token alone that decides.
    store->setValue("nembrix_ai.bridge.-.token", "");
    store->setValue("nembrix_ai.bridge.-.settings", "{not json");
    // The credentials object is shared with the disposed service and still holds tok-9, which must
    // not stand in for the missing token.
    credentials->set(std::nullopt);
    service = makeService(std::nullopt);
    testutil::run(service->restore());
    EXPECT_TRUE(service->ready());
    EXPECT_FALSE(service->device());
    EXPECT_FALSE(service->isEnabled("rhino"));
    EXPECT_FALSE(service->running());
}

TEST_F(DeviceServiceTest, WorkspacesAreStoredInTheirNormalForm) {
    testutil::run(service->setFilesEnabled(true));
    testutil::run(service->addWorkspace("C:/Users/ana/Projects/"));
    // Differs from the first only in case, separators and the final slash, so it is the same
    // folder. The list keeps the spelling that was added first.
    testutil::run(service->addWorkspace("c:\\users\\ana\\projects"));
    EXPECT_EQ(service->workspaces(), QStringList{"C:\\Users\\ana\\Projects"});
    EXPECT_THROW(testutil::run(service->addWorkspace("relative\\folder")), PathRefused);
    // The refused relative path has changed nothing in the stored settings. Folders are saved
    // without a pairing, since none was made in this test.
    EXPECT_EQ(store->value("nembrix_ai.bridge.acct-7.settings"),
              QString(R"({"enabled":[],"allow_dangerous":[],"files":true,"workspaces":["C:\\Users\\ana\\Projects"]})"));
    testutil::run(service->removeWorkspace("C:\\Users\\ana\\Projects"));
    EXPECT_TRUE(service->workspaces().isEmpty());
}

TEST_F(DeviceServiceTest, NothingStartsAfterTheServiceStopped) {
    pairAndEnable();
    // A poll that is under way when the bridge stops hands out no calls.
    channel->callsDelay = 50ms;
    channel->callsAnswer = [&] { return QList<DeviceCall>{call("late", "blender", "make_thing")}; };
    // Waits until a poll has entered its 50 ms delay, so that the stop falls in the middle of it.
    testutil::waitUntil([&] { return channel->pollsInFlight == 1; }, 1s);
    testutil::run(service->stop());
    // Long enough for the interrupted poll to end and for several more to follow, if there were
    // any.
    testutil::pump(120ms);
    EXPECT_TRUE(channel->claims.isEmpty());
    EXPECT_EQ(sessions["blender"]->starts, 1);
    // A call executed after the stop does not launch the server again.
    EXPECT_FALSE(run(call("x", "blender", "make_thing")).ok);
    EXPECT_EQ(sessions["blender"]->starts, 1);
}
