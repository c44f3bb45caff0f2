// The connection directory and the connections page's controller against the local fake service:
// shared loads, connect addresses, disconnecting and the links that come back from the browser.
#include "connection_json.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/connections/connections_controller.h"
#include "support/qt_printers.h"
#include "support/signed_in_hub.h"
#include "toolkit/scope.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QWidget>

using hubtest::start;
using namespace std::chrono_literals;

namespace {

using connectionstest::connection;

// Tests the code beneath the connections page against a local fake service, without building the
// page. The directory loads server names once and shares them; the controller lists connections,
// connects and disconnects, reacts to links returning from the browser and passes its fresh lists
// on to the directory. The tests count the requests that reach the service, and hold, release or
// fail them to fix the order in which answers arrive. The controller depends on the directory, so
// it is always disposed first.
class ConnectionsTest : public ::testing::Test {
protected:
    hubtest::SignedInHub env;
    FakeNembrixService &service = env.service;
    ConnectionDirectory directory{env.api()};
    int directoryChanges = 0;

    void SetUp() override {
        QObject::connect(&directory, &ConnectionDirectory::changed, [this] { ++directoryChanges; });
        // studio has no address to connect to and atlas has no name; later tests depend on both
        // gaps, and on the order, since they change entries by index.
        service.connections = Json::array({connection("studio", "Nembrix Studio", "active"),
                                           connection("ledger", "Nembrix Ledger", "needs_reauth",
                                                      "https://connect.example/ledger"),
                                           connection("atlas", "", "not_connected", "https://connect.example/atlas")});
    }
    void TearDown() override { directory.dispose(); }

    int listings() const { return env.count("GET", "/assistant/connections"); }
    // Wraps a QFuture in a coroutine so that testutil::run can wait for it. The future is passed
    // as a parameter, which the coroutine frame keeps, and not as a capture.
    static void awaitFuture(QFuture<void> future) {
        testutil::run([](QFuture<void> f) -> QCoro::Task<> { co_await f; }(future));
    }
};

TEST_F(ConnectionsTest, TheDirectoryLoadsOnceForEveryoneAndNamesFallBackToTheIdentifier) {
    EXPECT_EQ(directory.nameOf(QStringLiteral("studio")), "studio") << "before any load";
    EXPECT_EQ(directory.nameOf(QString()), "");
    EXPECT_EQ(directory.nameOf(std::nullopt), "");
    EXPECT_EQ(listings(), 0) << "made without loading";

    // Both questions are asked before either is awaited, so the second comes while the first
    // request is still out.
    QFuture<void> first = directory.ensureLoaded();
    QFuture<void> second = directory.ensureLoaded();
    awaitFuture(first);
    awaitFuture(second);
    EXPECT_EQ(listings(), 1) << "two questions at once share one request";
    EXPECT_EQ(directory.nameOf(QStringLiteral("studio")), "Nembrix Studio");
    EXPECT_EQ(directory.nameOf(QStringLiteral("atlas")), "atlas") << "an empty name shows the identifier";
    EXPECT_EQ(directory.nameOf(QStringLiteral("unknown")), "unknown");
    // One shared load gives one notification, however many callers waited for it.
    EXPECT_EQ(directoryChanges, 1);

    awaitFuture(directory.ensureLoaded());
    EXPECT_EQ(listings(), 1) << "a successful load is not repeated";

    // Only update changes the names afterwards; a later entry for a server wins.
    QList<Connection> listed{Connection::fromJson(connection("studio", "Old", "active")),
                             Connection::fromJson(connection("studio", "Studio 2", "active"))};
    // update replaces all names and does not merge: ledger is not in this list, so its name is
    // forgotten and the identifier comes back below.
    directory.update(listed);
    EXPECT_EQ(directory.nameOf(QStringLiteral("studio")), "Studio 2");
    EXPECT_EQ(directory.nameOf(QStringLiteral("ledger")), "ledger");
    EXPECT_EQ(directoryChanges, 2);
}

TEST_F(ConnectionsTest, AFailedDirectoryLoadIsTriedAgainByTheNextQuestion) {
    // Serves one request, so the second load reaches the real list.
    env.script("GET", "/assistant/connections", 503);
    awaitFuture(directory.ensureLoaded()); // ends normally
    EXPECT_EQ(directory.nameOf(QStringLiteral("studio")), "studio");
    // A failed load changes no name, so listeners are not told.
    EXPECT_EQ(directoryChanges, 0);
    awaitFuture(directory.ensureLoaded());
    EXPECT_EQ(listings(), 2);
    EXPECT_EQ(directory.nameOf(QStringLiteral("studio")), "Nembrix Studio");
}

TEST_F(ConnectionsTest, ViewsAskThroughTheDirectoryTheyFindAndSeeFreshNames) {
    QWidget root;
    // The scope is provided on the parent, so the lookup has to climb from the view to find the
    // directory.
    auto *view = new QWidget(&root);
    EXPECT_EQ(ConnectionDirectory::nameIn(view, QStringLiteral("studio")), "studio") << "no directory";
    EXPECT_EQ(ConnectionDirectory::nameIn(view, std::nullopt), "");

    toolkit::Scope<ConnectionDirectory>::provide(&root, &directory);
    // nameIn cannot wait, so it answers with the identifier and starts the load; the call for
    // ledger joins that load, which is why one listing is counted.
    EXPECT_EQ(ConnectionDirectory::nameIn(view, QStringLiteral("studio")), "studio") << "answers before the load ends";
    ConnectionDirectory::nameIn(view, QStringLiteral("ledger"));
    ASSERT_TRUE(testutil::waitUntil([&] { return directoryChanges == 1; }));
    EXPECT_EQ(listings(), 1);
    EXPECT_EQ(ConnectionDirectory::nameIn(view, QStringLiteral("studio")), "Nembrix Studio");

    // The connections page feeds it every fresh list.
    service.connections[0]["name"] = "Studio renamed";
    // The directory does not load twice by itself, so the renamed server can only reach it through
    // this controller's refresh.
    ConnectionsController page(env.api(), &directory, env.hub.get());
    testutil::run(page.refresh());
    EXPECT_EQ(ConnectionDirectory::nameIn(view, QStringLiteral("studio")), "Studio renamed");
    page.dispose();
}

TEST(ConnectAddress, OnlyAnAbsoluteHttpsAddressWithAHostCounts) {
    // The scheme is compared without regard to case, and a port or query is fine. Refused are
    // other schemes, addresses without a scheme, those with an empty host, and one that does not
    // parse because of a space in its host.
    const QList<std::pair<QString, bool>> cases{
        {"https://connect.example/ledger?state=a%20b", true},
        {"HTTPS://Connect.Example/x", true},
        {"https://connect.example:8443/x", true},
        {"http://connect.example/x", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"nembrix-ai://connections/done?status=connected", false},
        {"//connect.example/x", false},
        {"/connect/ledger", false},
        {"https:///no-host", false},
        {"https://", false},
        {"https://exa mple.com/", false},
        {"", false},
    };
    for (const auto &[url, usable] : cases) {
        Connection c;
        c.server = QStringLiteral("x");
        c.connectUrl = url;
        EXPECT_EQ(connectAddressOf(c).has_value(), usable) << url.toStdString();
    }
    // A default connection has no address at all, which is a different case from the empty string
    // above.
    EXPECT_FALSE(connectAddressOf(Connection()));
}

// Adds a controller that each test makes for itself, so that a test can let something happen
// before the controller exists.
class ConnectionsControllerTest : public ConnectionsTest {
protected:
    std::unique_ptr<ConnectionsController> controller;
    int changes = 0;

    void TearDown() override {
        // Null if a test made no controller. One test disposes its controller itself, so dispose()
        // has to bear a second call.
        if (controller) controller->dispose();
        controller.reset();
        ConnectionsTest::TearDown();
    }
    ConnectionsController &make() {
        controller = std::make_unique<ConnectionsController>(env.api(), &directory, env.hub.get());
        QObject::connect(controller.get(), &ConnectionsController::changed, [this] { ++changes; });
        return *controller;
    }
    // One "server:status" entry per item in list order, which lets a test check the position and
    // the status in one comparison.
    QStringList statuses() const {
        QStringList out;
        for (const Connection &c : controller->items()) out << c.server + ':' + toWire(c.status);
        return out;
    }
};

TEST_F(ConnectionsControllerTest, ConnectListsAnewAndOpensOnlyAUsableAddress) {
    // Two addresses that are listed but must not be opened, used by the cases further down; they
    // bring the list to five entries.
    service.connections.push_back(connection("plain", "Plain", "revoked", "http://connect.example/plain"));
    service.connections.push_back(connection("script", "Script", "revoked", "javascript:alert(1)"));
    ConnectionsController &c = make();
    testutil::run(c.refresh());

    env.hold("GET", "/assistant/connections");
    // start runs the coroutine up to its first suspension and returns, so the next line checks
    // that the row is marked busy before any answer is in.
    auto opened = start(c.connect(QStringLiteral("ledger")));
    EXPECT_EQ(c.busyServer(), std::optional<QString>("ledger"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.connections[1]["connect_url"] = "https://connect.example/ledger-2"; // the address is found anew
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return opened->done; }));
    EXPECT_TRUE(*opened->value);
    EXPECT_EQ(env.opened, QList<QUrl>{QUrl("https://connect.example/ledger-2")});
    EXPECT_FALSE(c.busyServer());
    EXPECT_FALSE(c.error());

    struct Case {
        const char *server;
        const char *why;
    };
    // All four end in false for different reasons, and opened stays at the one address from
    // ledger. In none of them may the server remain marked as busy.
    for (const Case &k : {Case{"studio", "no address"}, Case{"plain", "not https"}, Case{"script", "not a web address"},
                          Case{"gone", "not listed"}}) {
        SCOPED_TRACE(k.why);
        EXPECT_FALSE(testutil::run(c.connect(QString::fromLatin1(k.server))));
        EXPECT_EQ(env.opened.size(), 1) << "nothing handed to the opener";
        EXPECT_FALSE(c.busyServer());
    }

    env.openerAnswer = false;
    EXPECT_FALSE(testutil::run(c.connect(QStringLiteral("atlas")))) << "the browser did not open";
    // A browser that does not open is reported by the return value alone; error() is for failed
    // requests, as the next step shows.
    EXPECT_FALSE(c.error());

    env.script("GET", "/assistant/connections", 500);
    EXPECT_FALSE(testutil::run(c.connect(QStringLiteral("atlas"))));
    EXPECT_TRUE(c.error());
    // The three from SetUp and the two added above: a failed read does not empty the list.
    EXPECT_EQ(c.items().size(), 5) << "the items stay";
}

TEST_F(ConnectionsControllerTest, DisconnectRemovesOnTheServiceAndListsAnew) {
    ConnectionsController &c = make();
    testutil::run(c.refresh());
    testutil::run(c.disconnect(QStringLiteral("studio")));
    EXPECT_EQ(env.count("DELETE", "/assistant/connections/studio"), 1);
    // The fake service keeps a disconnected server in its list as revoked, so the entry stays in
    // first place.
    EXPECT_EQ(statuses().first(), "studio:revoked");
    EXPECT_FALSE(c.busyServer());

    env.script("DELETE", "/assistant/connections/ledger", 500);
    testutil::run(c.disconnect(QStringLiteral("ledger")));
    EXPECT_TRUE(c.error());
    // The service refused, so the controller must not show a disconnect that did not take place.
    EXPECT_EQ(statuses()[1], "ledger:needs_reauth");
    EXPECT_FALSE(c.busyServer());

    // Names: a listed non-empty name, else the directory's, else the identifier.
    EXPECT_EQ(c.nameOf(QStringLiteral("ledger")), "Nembrix Ledger");
    // atlas is listed with an empty name and the directory has none either, so the last fallback
    // applies.
    EXPECT_EQ(c.nameOf(QStringLiteral("atlas")), "atlas");
    EXPECT_EQ(c.nameOf(QString()), "");
}

// Two reads of the list in flight: one that answers after a newer one was shown does not put
// its older list back, and the page loads until both have answered.
TEST_F(ConnectionsControllerTest, AnOlderListThatAnswersLastIsNotShown) {
    ConnectionsController &c = make();
    testutil::run(c.refresh());
    // One hold catches one request, so two are set for the two reads.
    env.hold("GET", "/assistant/connections");
    env.hold("GET", "/assistant/connections");
    auto first = start(c.refresh());
    // Waiting here puts the older read at index 0 of the held requests; started together, the two
    // could arrive in either order.
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    auto second = start(c.refresh());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 2; }));

    service.connections[1]["status"] = "active";
    // The held answer is made from the service's list at its release, which is why the status is
    // changed just before each one.
    service.releaseHeld(1); // the newer read answers first
    ASSERT_TRUE(testutil::waitUntil([&] { return second->done; }));
    EXPECT_EQ(statuses()[1], "ledger:active");
    EXPECT_TRUE(c.loading()) << "the older read is still out";

    service.connections[1]["status"] = "needs_reauth"; // what the older read saw
    service.releaseHeld(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done; }));
    // The older answer said needs_reauth. Had it been applied, the row would have fallen back to
    // an outdated status.
    EXPECT_EQ(statuses()[1], "ledger:active");
    EXPECT_FALSE(c.loading());

    // A read that answers last because it started last is shown, as always.
    testutil::run(c.refresh());
    EXPECT_EQ(statuses()[1], "ledger:needs_reauth");
}

TEST_F(ConnectionsControllerTest, ReturningLinksRefreshThenWaitToBeShown) {
    struct Case {
        const char *link;
        std::optional<ConnectionResult> shown; // none: not reported
        int refreshes;
    };
    // A status other than connected or denied, or none, counts as failed. A missing or empty
    // server is dropped before any request. The name with markup decodes to a server that is not
    // listed, which can be known only after a refresh: one read, nothing to show. A link of
    // another kind is ignored.
    const QList<Case> cases{
        {"nembrix-ai://connections/done?server=ledger&status=connected", ConnectionResult::connected, 1},
        {"nembrix-ai://connections/done?server=ledger&status=denied", ConnectionResult::denied, 1},
        {"nembrix-ai://connections/done?server=ledger&status=oops", ConnectionResult::failed, 1},
        {"nembrix-ai://connections/done?server=ledger", ConnectionResult::failed, 1},
        {"nembrix-ai://connections/done?status=connected", std::nullopt, 0},
        {"nembrix-ai://connections/done?server=&status=connected", std::nullopt, 0},
        {"nembrix-ai://connections/done?server=%3Cb%3Eevil%3C%2Fb%3E&status=connected", std::nullopt, 1},
        {"nembrix-ai://reset?token=t", std::nullopt, 0},
    };
    ConnectionsController &c = make();
    testutil::run(c.refresh());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.link);
        // The count grows over the rounds, so each case is measured from its own start.
        const int before = listings();
        env.hub->handleDeepLink(QUrl(QString::fromLatin1(k.link)));
        // A loaded machine may take a while to list anew; then a little more for anything unexpected.
        testutil::waitUntil([&] { return listings() == before + k.refreshes && (!k.shown || c.pendingReturn()); });
        testutil::pump(30ms);
        EXPECT_EQ(listings(), before + k.refreshes);
        EXPECT_EQ(c.pendingReturn().has_value(), k.shown.has_value());
        if (k.shown && c.pendingReturn()) {
            EXPECT_EQ(c.pendingReturn()->result, *k.shown);
            EXPECT_EQ(c.pendingReturn()->server, "ledger");
        }
        const int notified = changes;
        // Takes the return away, so that the next case starts without one.
        c.returnShown();
        EXPECT_FALSE(c.pendingReturn());
        EXPECT_EQ(changes, notified) << "taking it does not notify";
    }

    // The list is fresh before the return is there to be shown.
    env.hold("GET", "/assistant/connections");
    // While the read is held there must be no pending return, or a listener would announce the
    // result over the old status.
    env.hub->handleDeepLink(QUrl("nembrix-ai://connections/done?server=ledger&status=connected"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    EXPECT_FALSE(c.pendingReturn());
    service.connections[1]["status"] = "active";
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return c.pendingReturn().has_value(); }));
    EXPECT_EQ(statuses()[1], "ledger:active");
}

// Links count from the controller's making to its disposal; both ends are tested.
TEST_F(ConnectionsControllerTest, OnlyLinksThatComeWhileItLivesCount) {
    env.hub->handleDeepLink(QUrl("nembrix-ai://connections/done?server=ledger&status=connected"));
    ConnectionsController &c = make();
    testutil::run(c.refresh());
    testutil::pump(20ms);
    EXPECT_FALSE(c.pendingReturn()) << "a link from before the page is never shown";

    c.dispose();
    // The controller is disposed but not yet deleted, so it could still react to the link. Both
    // counters standing still shows that it neither lists nor notifies.
    const int before = listings();
    const int notified = changes;
    env.hub->handleDeepLink(QUrl("nembrix-ai://connections/done?server=ledger&status=connected"));
    testutil::pump(20ms);
    EXPECT_EQ(listings(), before);
    EXPECT_EQ(changes, notified);
}

} // namespace
