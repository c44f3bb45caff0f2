// The connections page against the local fake service: rows by status, the row that works, the
// disconnect confirmation, the list states and the snack bar of a returning link.
#include "connection_json.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/connections/connections_controller.h"
#include "nembrix_ai/features/connections/connections_screen.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/page_window.h"
#include "support/qt_printers.h"
#include "support/signed_in_hub.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using pagetest::press;

namespace {

using connectionstest::connection;

// Drives the real connections page in a test window while a local fake service answers its
// requests. Each test sets what the service lists, opens the page through the navigator, presses
// buttons or sends deep links through the hub, and compares rows, dialogs and snack bars with the
// app's own texts. Requests can be held or scripted to fail, which lets a test look at the page
// while a request is out. The page rebuilds its rows from the event loop, so tests wait for the
// controller first and then pump briefly before they look up widgets again.
class ConnectionsScreenTest : public ::testing::Test {
protected:
    // The order of these members counts: service and directory are made from env, so env has to
    // come first and is destroyed after them.
    hubtest::SignedInHub env;
    FakeNembrixService &service = env.service;
    ConnectionDirectory directory{env.api()};
    pagetest::Window w;
    // Becomes null when the navigator deletes the page, which the last test relies on to know that
    // the page is really gone.
    QPointer<ConnectionsScreen> screen;
    const AppStrings texts{QStringLiteral("en")};

    void SetUp() override {
        // Besides the four statuses, the list holds a name with markup, an empty name and an
        // address that is not https, each of which the page has to treat in its own way.
        service.connections = Json::array({
            connection("studio", "Nembrix <b>Studio</b>", "active", "https://connect.example/studio"),
            connection("ledger", "Nembrix Ledger", "needs_reauth", "https://connect.example/ledger"),
            connection("atlas", "Nembrix Atlas", "revoked", "https://connect.example/atlas"),
            connection("forge", "", "not_connected", "https://connect.example/forge"),
            connection("plain", "Plain", "not_connected", "http://connect.example/plain"),
        });
    }
    void TearDown() override {
        // The page holds a pointer to the directory, so it is closed first and the loop gets time
        // to delete it before the directory is disposed.
        w.nav->popUntilFirst();
        testutil::pump(10ms);
        directory.dispose();
    }

    ConnectionsScreen *open() {
        screen = new ConnectionsScreen(*env.hub, &directory);
        w.nav->pushPage(screen);
        return screen;
    }
    ConnectionsScreen *openLoaded() {
        open();
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value; a timeout is recorded and the test goes on.
        EXPECT_TRUE(testutil::waitUntil([&] { return !screen->controller()->loading(); }));
        testutil::pump(5ms);
        return screen;
    }
    template <typename T = QWidget>
    T *find(const QString &key = QString()) const {
        // Without a key the search goes by type alone. The result is null when the page is gone or
        // the child does not exist, so callers check it before use.
        return screen ? screen->findChild<T *>(key) : nullptr;
    }
    QWidget *row(const QString &server) const { return find("connection-" + server); }
    // Gives the texts of the buttons the row would show. isVisibleTo asks about visibility
    // relative to the row, so the answer does not depend on the window being shown. A missing row
    // gives an empty list, just like a row without buttons.
    QStringList buttonsOf(const QString &server) const {
        QStringList out;
        if (QWidget *r = row(server))
            for (QPushButton *b : r->findChildren<QPushButton *>())
                if (b->isVisibleTo(r)) out << b->text();
        return out;
    }
};

TEST_F(ConnectionsScreenTest, EachRowShowsItsStatusAndTheActionsItAllows) {
    openLoaded();
    struct Case {
        const char *server;
        QString title;
        QString status;
        const char *icon;
        QStringList buttons;
    };
    // Active and needs_reauth offer both actions, while revoked and not_connected offer connect
    // alone. "forge" has an empty name and is titled by its identifier; "plain" has only an http
    // address, so it gets no button at all.
    const QList<Case> cases{
        {"studio", "Nembrix <b>Studio</b>", texts.connectionActive(), "link", {texts.reconnect(), texts.disconnect()}},
        {"ledger", "Nembrix Ledger", texts.connectionNeedsReauth(), "link_off", {texts.reconnect(), texts.disconnect()}},
        {"atlas", "Nembrix Atlas", texts.connectionRevoked(), "link_off", {texts.connect()}},
        {"forge", "forge", texts.connectionNotConnected(), "link_off", {texts.connect()}},
        {"plain", "Plain", texts.connectionNotConnected(), "link_off", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        QWidget *r = row(QString::fromLatin1(c.server));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->findChild<toolkit::ElidedLabel *>("connection-name")->text(), c.title);
        EXPECT_EQ(r->findChild<toolkit::ElidedLabel *>("connection-status")->text(), c.status);
        auto *icon = r->findChild<toolkit::IconView *>("connection-icon");
        EXPECT_EQ(icon->name(), c.icon);
        EXPECT_EQ(buttonsOf(QString::fromLatin1(c.server)), c.buttons);
    }
}

TEST_F(ConnectionsScreenTest, ConnectingShowsASpinnerOnItsRowOnlyThenAsksToFinishInTheBrowser) {
    openLoaded();
    // Connecting reads the list again before it opens an address. Holding that read freezes the
    // row in its busy state.
    env.hold("GET", "/assistant/connections");
    ASSERT_TRUE(press(w, "connection-connect-atlas"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    testutil::pump(5ms);
    EXPECT_TRUE(find("connection-busy-atlas"));
    EXPECT_TRUE(buttonsOf("atlas").isEmpty());
    EXPECT_EQ(buttonsOf("ledger"), (QStringList{texts.reconnect(), texts.disconnect()})) << "other rows keep theirs";
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return w.snackText() == texts.connectOpened(); }));
    EXPECT_EQ(env.opened, QList<QUrl>{QUrl("https://connect.example/atlas")});
    EXPECT_FALSE(find("connection-busy-atlas"));

    // Not opened: no snack bar.
    toolkit::SnackBarHost::of(&w.window)->clear();
    // The opener still records the address but reports that it did not open, so opened grows to 2
    // while the page must stay silent.
    env.openerAnswer = false;
    ASSERT_TRUE(press(w, "connection-connect-forge"));
    // Both conditions are needed: the address is recorded before the controller has finished, and
    // a snack bar could still follow until then.
    ASSERT_TRUE(testutil::waitUntil([&] { return env.opened.size() == 2 && !screen->controller()->busyServer(); }));
    testutil::pump(10ms);
    EXPECT_EQ(w.snackText(), "");
}

TEST_F(ConnectionsScreenTest, DisconnectAsksFirst) {
    openLoaded();
    ASSERT_TRUE(press(w, "connection-disconnect-studio"));
    ASSERT_TRUE(w.dialog());
    EXPECT_EQ(w.inDialog<QLabel>("dialog-message")->text(), texts.disconnectConfirm("Nembrix <b>Studio</b>"));
    // The name comes from the service, so the dialog must print the <b> in it as characters and
    // not render it as bold.
    EXPECT_EQ(w.inDialog<QLabel>("dialog-message")->textFormat(), Qt::PlainText);
    for (QPushButton *b : w.dialog()->findChildren<QPushButton *>())
        if (b->text() == texts.cancel()) QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.dialog(); }));
    // Leaves time for a request that a cancelled dialog might wrongly send, before the count is
    // taken.
    testutil::pump(10ms);
    EXPECT_EQ(env.count("DELETE", "/assistant/connections/"), 0);

    ASSERT_TRUE(press(w, "connection-disconnect-studio"));
    ASSERT_TRUE(press(w, "connection-disconnect-confirm"));
    ASSERT_TRUE(testutil::waitUntil([&] { return env.count("DELETE", "/assistant/connections/studio") == 1; }));
    ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->busyServer(); }));
    testutil::pump(5ms);
    // A disconnected server stays listed as revoked, so the row remains and offers connect in
    // place of its two former buttons.
    EXPECT_EQ(row("studio")->findChild<toolkit::ElidedLabel *>("connection-status")->text(), texts.connectionRevoked());
    EXPECT_EQ(buttonsOf("studio"), QStringList{texts.connect()});
}

// A row made anew while its request runs (a spinner for its buttons) gives the keyboard back to
// the button it was on once the row shows it again, not to the bar's Back, where Enter left the page.
TEST_F(ConnectionsScreenTest, TheKeyboardComesBackToTheRowsButtonAfterItsRequest) {
    struct Case {
        const char *action;
        const char *button;
        std::function<void()> answer;
        const char *request;
    };
    // Each case names the button that gets the focus, what has to be done after the key press, and
    // the request it causes. Reconnect needs no further step; disconnect has to be confirmed in
    // its dialog.
    const Case cases[] = {
        {"a reconnect", "connection-connect-ledger", [] {}, "/assistant/connections"},
        {"a refused disconnect", "connection-disconnect-studio",
         [&] {
             ASSERT_TRUE(testutil::waitUntil([&] { return w.dialog() != nullptr; }));
             ASSERT_TRUE(press(w, "connection-disconnect-confirm"));
             ASSERT_TRUE(testutil::waitUntil([&] { return env.count("DELETE", "/assistant/connections/studio") == 1; }));
         },
         "/assistant/connections/studio"},
    };
    // The failure is what makes the second case work: a refused disconnect leaves studio active,
    // so the same button exists again to take the focus. After a successful one the row would
    // offer connect only.
    env.script("DELETE", "/assistant/connections/studio", 500);
    openLoaded();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const int depth = w.nav->depth();
        // Looked up within the loop because a rebuilt row has new buttons; a pointer kept from an
        // earlier round could be dangling.
        auto *button = find<QPushButton>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button);
        button->setFocus(Qt::TabFocusReason);
        // Pressed by key and not by mouse, as the test follows somebody who uses the keyboard
        // alone.
        QTest::keyClick(button, Qt::Key_Space);
        c.answer();
        ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->busyServer() && !w.dialog(); }));
        // The row is made anew from the event loop once the answer is in.
        testutil::waitUntil([&] {
            QWidget *f = QApplication::focusWidget();
            return f && f->objectName() == QLatin1String(c.button);
        }, 2s);
        // Read anew and compared by object name, since the button that was pressed may have been
        // replaced by another widget of the same name.
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->objectName(), QString::fromLatin1(c.button));
        // If the focus had landed on Back, this key would close the page and the depth would drop
        // by one.
        QTest::keyClick(focus, Qt::Key_Return);
        testutil::pump(10ms);
        EXPECT_EQ(w.nav->depth(), depth) << "Enter did not leave the page";
    }
    // Still one after the Return key above: neither that key nor the failure sent the request a
    // second time.
    EXPECT_EQ(env.count("DELETE", "/assistant/connections/studio"), 1);
}

TEST_F(ConnectionsScreenTest, TheListStatesAndAFailureOverAListedPage) {
    // The scripted failure is used up by the first read, so the retry below gets the real list.
    env.script("GET", "/assistant/connections", 500);
    open();
    ASSERT_TRUE(testutil::waitUntil([&] { return find<ErrorRetry>() != nullptr && find<ErrorRetry>()->isVisible(); }));
    EXPECT_FALSE(row("studio"));
    ASSERT_TRUE(press(w, "error-retry-button"));
    ASSERT_TRUE(testutil::waitUntil([&] { return row("studio") != nullptr; }));
    testutil::pump(5ms);
    EXPECT_FALSE(find<QLabel>("connections-error")->isVisible());

    // A later failure shows its text above the rows, which stay.
    env.script("DELETE", "/assistant/connections/studio", 500);
    ASSERT_TRUE(press(w, "connection-disconnect-studio"));
    ASSERT_TRUE(press(w, "connection-disconnect-confirm"));
    ASSERT_TRUE(testutil::waitUntil([&] { return find<QLabel>("connections-error")->isVisible(); }));
    EXPECT_FALSE(find<QLabel>("connections-error")->text().isEmpty());
    // A failed first load replaces the list with the retry view, while a failed action keeps the
    // rows and adds a line of text.
    EXPECT_TRUE(row("studio"));

    // Nothing listed.
    service.connections = Json::array();
    // Refreshed through the controller, not by a press; the page has to notice the change by
    // itself.
    testutil::run(screen->controller()->refresh());
    testutil::pump(5ms);
    auto *empty = find<QLabel>("list-empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), texts.noConnections());
}

TEST_F(ConnectionsScreenTest, AReturningLinkIsSaidOnceAfterTheListIsFresh) {
    openLoaded();
    struct Case {
        const char *link;
        QString said; // empty: nothing
    };
    // The first three differ in status, and "forge" is again named by its identifier. The last two
    // say nothing: one names no server, the other a server that is not in the list.
    const QList<Case> cases{
        {"nembrix-ai://connections/done?server=ledger&status=connected", texts.connectResultConnected("Nembrix Ledger")},
        {"nembrix-ai://connections/done?server=ledger&status=denied", texts.connectResultDenied("Nembrix Ledger")},
        {"nembrix-ai://connections/done?server=forge&status=error", texts.connectResultFailed("forge")},
        {"nembrix-ai://connections/done?status=connected", QString()},
        {"nembrix-ai://connections/done?server=nobody&status=connected", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        // Cleared in each round, or the bar of the round before would satisfy the wait at once.
        toolkit::SnackBarHost::of(&w.window)->clear();
        env.hub->handleDeepLink(QUrl(QString::fromLatin1(c.link)));
        if (c.said.isEmpty()) {
            testutil::pump(40ms);
            // A link for an unlisted server still reads the list: that read must be over before
            // the next step holds the list's next read.
            ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->loading(); }));
            EXPECT_EQ(w.snackText(), "");
        } else {
            ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
            EXPECT_EQ(w.snackText(), c.said);
        }
    }

    // The new status is on screen when the bar shows.
    toolkit::SnackBarHost::of(&w.window)->clear();
    // The read that the link causes is held, then the service's entry is changed, so the released
    // answer carries the new status. Index 2 is atlas.
    env.hold("GET", "/assistant/connections");
    env.hub->handleDeepLink(QUrl("nembrix-ai://connections/done?server=atlas&status=connected"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.connections[2]["status"] = "active";
    // With the list still out, a bar shown now would announce a connection that the row does not
    // show yet.
    testutil::pump(20ms);
    EXPECT_EQ(w.snackText(), "");
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
    EXPECT_EQ(w.snackText(), texts.connectResultConnected("Nembrix Atlas"));
    EXPECT_EQ(row("atlas")->findChild<toolkit::ElidedLabel *>("connection-status")->text(), texts.connectionActive());

    // Without the page nothing is said, then or later.
    w.nav->popUntilFirst();
    // The page is deleted through deleteLater, which a nested event loop may leave pending;
    // sending these events by hand completes it before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed page goes
    ASSERT_FALSE(screen);
    toolkit::SnackBarHost::of(&w.window)->clear();
    const int listed = env.count("GET", "/assistant/connections");
    env.hub->handleDeepLink(QUrl("nembrix-ai://connections/done?server=ledger&status=connected"));
    testutil::pump(30ms);
    // An unchanged count shows that no listener was left behind to read the list for a closed
    // page.
    EXPECT_EQ(env.count("GET", "/assistant/connections"), listed);
    // A page opened afterwards must not pick up the link that arrived while there was none.
    openLoaded();
    testutil::pump(30ms);
    EXPECT_EQ(w.snackText(), "");
}

} // namespace
