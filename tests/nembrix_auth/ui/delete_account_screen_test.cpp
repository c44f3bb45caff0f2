// The account deletion page over the real controller, session and fake service.
#include "auth_pages_fixture.h"

#include "nembrix_auth/ui/nembrix_delete_account_screen.h"

#include "support/label_ink.h"
#include "support/qt_printers.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

// Keeps the page, the session and a record of what happened in which order. The cleaner notes each
// sign-out and deleted() notes each callback, so a test can tell which came first and what the
// page and session looked like at that moment.
class DeleteAccountPageTest : public AuthPagesFixture {
protected:
    // Turns null when the page is destroyed, which is how the tests notice that it has gone.
    QPointer<NembrixDeleteAccountScreen> page;
    int deletedCalls = 0;
    // Starts as true, so a false value proves that the callback ran and found no credential.
    bool signedInWhenDeleted = true;
    QString noteWhenDeleted;
    std::function<void()> alsoOnDeleted;
    QList<NembrixSignOutReason> signOutReasons;
    // The callback count at the time of each sign-out; a 0 means the sign-out came first.
    QList<int> deletedCallsAtSignOut;
    // Expected texts come from the same language that makeHost uses by default.
    const NembrixAuthLocalizations en = NembrixAuthLocalizations::forLanguage(u"en");

    void SetUp() override {
        AuthPagesFixture::SetUp();
        // Each test starts signed in, and the bearer token checked later is this credential's. The
        // cleaner is added after it, so it records what the test itself causes.
        testutil::run(session.signIn(NembrixCredential::make(QStringLiteral("access-1"), QStringLiteral("42"))));
        session.addCleaner([this](NembrixSignOutContext context) -> QCoro::Task<> {
            signOutReasons << context.reason;
            deletedCallsAtSignOut << deletedCalls;
            co_return;
        });
    }

    // The settings page first, the deletion page pushed over it, as the settings do.
    void open(bool hasPassword = true, NembrixDeleteScope scope = NembrixDeleteScope::product,
              QStringList paid = {}, QStringList affected = {}) {
        makeHost();
        // An empty page stands for the settings. It gives back somewhere to go, and it is what
        // remains when the callback pops to the first page.
        nav->setFirstPage(new QWidget);
        page = new NembrixDeleteAccountScreen(controller.get(), QStringLiteral("Loomdesk"), scope, paid, affected, {},
                                              hasPassword, [this] { deleted(); }, nav);
        nav->pushPage(page);
        show();
    }
    void deleted() {
        ++deletedCalls;
        signedInWhenDeleted = session.credential() != nullptr;
        // Read through page and not through note(), which looks on the current page; a page
        // already destroyed gives an empty text.
        noteWhenDeleted = page ? page->findChild<NembrixAuthMessage *>("nembrix-auth-delete-result")->text() : "";
        // Runs before the pop, so the hook can still reach the page.
        if (alsoOnDeleted) alsoOnDeleted();
        nav->popUntilFirst(); // as the settings do
    }
    QCheckBox *box(const char *key = "nembrix-auth-delete-confirm") const { return find<QCheckBox>(key); }
    QPushButton *deleteButton() const { return find<QPushButton>("nembrix-auth-delete"); }
    NembrixAuthMessage *banner() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
    NembrixAuthMessage *note() const { return find<NembrixAuthMessage>("nembrix-auth-delete-result"); }
    // False for a missing widget and for a hidden one alike. A widget counts as visible once the
    // host is shown too.
    bool shows(const char *key) const {
        auto *w = find<QWidget>(key);
        return w && w->isVisible();
    }
    void tickAndDelete(const QString &password = QStringLiteral("secret")) {
        if (field("nembrix-auth-password")) type("nembrix-auth-password", password);
        // After a failure the box is still ticked, and one more click would untick it and disable
        // the button, so a retry leaves it alone. The second box, for paid products, is not
        // touched here.
        if (!box()->isChecked()) box()->click();
        press("nembrix-auth-delete");
    }
    // Also runs the deletions the test body itself deferred (a press from outside any event).
    bool waitGone() {
        return testutil::waitUntil([&] {
            // Qt holds a deleteLater back until control returns to the loop level it was called
            // from. A call made in the test body has no such loop to return to, so pumping alone
            // would leave the page alive and this wait would time out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page.isNull();
        });
    }
    // The status word decides the course: "sent" means a link was mailed and the account still
    // exists, "ok" means it was deleted at once.
    static TestHttpReply answer(const char *status) { return FakeAccountsService::reply(200, QString::fromLatin1(status)); }
};

TEST_F(DeleteAccountPageTest, DeleteStaysDisabledUntilTheBoxIsTicked) {
    open();
    EXPECT_EQ(find<QLabel>("nembrix-auth-title")->text(), en.deleteTitle());
    EXPECT_EQ(find<QLabel>("nembrix-auth-delete-body")->text(), en.deleteBody(QStringLiteral("Loomdesk")));
    EXPECT_TRUE(find<QLabel>("nembrix-auth-delete-body")->text().contains("Loomdesk"));
    EXPECT_FALSE(find<QWidget>("nembrix-auth-delete-paid"));
    EXPECT_FALSE(box("nembrix-auth-delete-paid-confirm"));
    EXPECT_FALSE(shows("nembrix-auth-banner"));
    EXPECT_FALSE(find<QToolButton>("nembrix-auth-back")->isHidden()); // pushed over the settings

    type("nembrix-auth-password", "secret");
    EXPECT_FALSE(deleteButton()->isEnabled());
    deleteButton()->click();
    // Goes past the disabled button, so the page's own check has to refuse it.
    page->deleteAccount(); // not even when asked directly
    box()->click();
    EXPECT_TRUE(page->confirmed());
    EXPECT_TRUE(deleteButton()->isEnabled());
    box()->click();
    EXPECT_FALSE(deleteButton()->isEnabled());
    // The label beside the box toggles it as well.
    auto *label = box()->parentWidget()->findChild<QLabel *>();
    ASSERT_TRUE(label);
    // A real mouse press and release on the text, going through event delivery as a user's click
    // does. The box was unticked just before, so one toggle leaves it ticked.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(box()->isChecked());
    EXPECT_TRUE(deleteButton()->isEnabled());
    // A request that slipped out needs the event loop to reach the service; without this pause the
    // count would be 0 either way.
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_EQ(service.callCount("delete-account"), 0);
}

TEST_F(DeleteAccountPageTest, AsksForThePasswordOnlyWhenTheAccountHasOne) {
    // What is typed, whether a request goes out, and its exact body. Three spaces count as no
    // password, yet " pass word " is sent with its outer spaces kept. An account without a
    // password sends no password key at all, not an empty one.
    struct Case {
        bool hasPassword;
        QString typed;
        bool sends;
        const char *body;
    };
    const Case cases[] = {
        {true, "", false, nullptr},
        {true, "   ", false, nullptr},
        {true, " pass word ", true, R"({"password":" pass word ","confirm":true})"},
        {false, "", true, R"({"confirm":true})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + (c.hasPassword ? " with password" : " without password"));
        // Queued only where a request is due; an unused reply would stay in line and answer a
        // later case.
        if (c.sends) service.enqueue("delete-account", answer("sent"));
        // The service counts across all cases while the page is new in each. The two refused cases
        // stay at 0, the third goes from 0 to 1 and the fourth from 1 to 2.
        const int before = service.callCount("delete-account");
        open(c.hasPassword);
        EXPECT_EQ(shows("nembrix-auth-password"), c.hasPassword);
        EXPECT_EQ(shows("nembrix-auth-delete-password-hint"), c.hasPassword);
        if (c.hasPassword) {
            EXPECT_EQ(find<QLabel>("nembrix-auth-delete-password-hint")->text(), en.deletePasswordHint());
        }
        tickAndDelete(c.typed);
        if (!c.sends) {
            EXPECT_EQ(field("nembrix-auth-password")->errorText(), en.required());
            // Leaves time for a request that should not have been sent to arrive and be counted.
            testutil::pump(std::chrono::milliseconds(20));
            EXPECT_EQ(service.callCount("delete-account"), before);
            EXPECT_TRUE(box()->isChecked());
            continue;
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return page->isLinkSent(); }));
        ASSERT_EQ(service.callCount("delete-account"), before + 1);
        const auto call = service.calls("delete-account").last();
        // Compared as bytes, so an extra key or another order fails too.
        EXPECT_EQ(toolkit::json::dumpBytes(call.body), c.body);
        EXPECT_EQ(call.authorization, "Bearer access-1");
    }
}

TEST_F(DeleteAccountPageTest, LinkSentKeepsTheUserSignedInWithoutCallingOnDeleted) {
    open();
    TestHttpReply slow = answer("sent");
    // The delay holds the call open long enough to look at the busy page and to ask for a second
    // deletion.
    slow.headDelay = std::chrono::milliseconds(200);
    service.enqueue("delete-account", slow);
    tickAndDelete();
    // Busy while the call runs: the button cannot be pressed, the boxes can.
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_FALSE(deleteButton()->isEnabled());
    EXPECT_TRUE(find<NembrixSubmitButton>("nembrix-auth-delete")->isBusy());
    EXPECT_TRUE(box()->isEnabled());
    page->deleteAccount(); // a second press while busy sends nothing more

    ASSERT_TRUE(testutil::waitUntil([&] { return page->isLinkSent(); }));
    EXPECT_TRUE(session.credential());
    EXPECT_TRUE(signOutReasons.isEmpty());
    // A callback that came late would still be counted by the check below.
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_EQ(deletedCalls, 0);
    EXPECT_EQ(service.callCount("delete-account"), 1);
    EXPECT_EQ(nav->currentPage(), page.data()); // the user leaves with back
    EXPECT_TRUE(note()->isVisible());
    EXPECT_EQ(note()->text(), en.deleteLinkSent());
    EXPECT_FALSE(note()->isError());
    EXPECT_FALSE(shows("nembrix-auth-delete"));
    EXPECT_FALSE(shows("nembrix-auth-password"));
    // The field is hidden by now but still exists, so its text can be read.
    EXPECT_EQ(field("nembrix-auth-password")->text(), ""); // cleared whatever the outcome

    press("nembrix-auth-back");
    ASSERT_TRUE(waitGone());
}

TEST_F(DeleteAccountPageTest, ImmediateDeletionSignsOutFirstThenCallsOnDeletedOnce) {
    open();
    service.enqueue("delete-account", answer("ok"));
    // Another press from inside the callback must not start a second deletion.
    alsoOnDeleted = [this] {
        if (page) page->deleteAccount();
    };
    tickAndDelete();
    ASSERT_TRUE(testutil::waitUntil([&] { return deletedCalls > 0; }));
    EXPECT_FALSE(signedInWhenDeleted);
    EXPECT_FALSE(session.credential());
    ASSERT_EQ(signOutReasons.size(), 1);
    EXPECT_EQ(signOutReasons.front(), NembrixSignOutReason::accountDeleted);
    // Taken by the cleaner during the sign-out, when deleted() had not yet raised the count.
    EXPECT_EQ(deletedCallsAtSignOut.front(), 0); // the sign-out came before the callback
    EXPECT_EQ(noteWhenDeleted, en.deleteDone());

    // The settings' pop takes the page down later, never inside the callback.
    ASSERT_TRUE(testutil::waitUntil([&] { return page.isNull(); }));
    // The page is gone already; this gives a stray second callback time to appear before the
    // counts are read.
    testutil::pump(std::chrono::milliseconds(30));
    EXPECT_EQ(deletedCalls, 1);
    EXPECT_EQ(service.callCount("delete-account"), 1);
    // The empty first page is left, so the pop took the deletion page and nothing more.
    EXPECT_EQ(nav->depth(), 1);
}

// The page goes away while the deletion runs: by the user going back, or by the
// window dropping its signed-in part at the sign-out, at once or deferred.
TEST_F(DeleteAccountPageTest, APageTakenDownDuringTheWaitIsLeftAlone) {
    enum class Teardown { userGoesBack, shellDeletesAtSignOut, shellDeletesLaterAtSignOut };
    for (Teardown how : {Teardown::userGoesBack, Teardown::shellDeletesAtSignOut, Teardown::shellDeletesLaterAtSignOut}) {
        SCOPED_TRACE(int(how));
        // SetUp signed in for the first round. Each round ends signed out, so the later ones need
        // a credential again before they can delete.
        if (!session.credential())
            testutil::run(session.signIn(NembrixCredential::make(QStringLiteral("access-1"), QStringLiteral("42"))));
        deletedCalls = 0;
        // False from the start here, because in the deferred round the callback may not run at all
        // and the check after it must hold in both cases.
        signedInWhenDeleted = false;
        signOutReasons.clear();
        open();
        TestHttpReply reply = answer("ok");
        // Keeps the reply away for 300 ms, so that back is pressed while the deletion is under
        // way. In the other rounds the sign-out itself triggers the teardown and no delay is
        // needed.
        if (how == Teardown::userGoesBack) reply.headDelay = std::chrono::milliseconds(300);
        service.enqueue("delete-account", reply);
        QMetaObject::Connection shell;
        if (how != Teardown::userGoesBack)
            shell = QObject::connect(&session, &NembrixSession::changed, [this, how] {
                // The signal may also come while signed in, and a host already taken down must not
                // be touched again.
                if (session.credential() || !host) return;
                // Either the page is destroyed inside the session's own signal, while the deletion
                // has yet to finish, or it lives on until the event loop deletes it. For the
                // second, release() gives up ownership first, so that host does not delete the
                // widget again.
                if (how == Teardown::shellDeletesAtSignOut)
                    host.reset();
                else
                    host.release()->deleteLater();
            });
        tickAndDelete();
        if (how == Teardown::userGoesBack) {
            // Back is pressed only once the service has the request, so the deletion goes through
            // although its page leaves.
            ASSERT_TRUE(testutil::waitUntil([&] { return service.callCount("delete-account") > 0; }));
            press("nembrix-auth-back");
        }
        ASSERT_TRUE(waitGone());
        // The sign-out must be completed without the page, whose end does not cancel the call.
        ASSERT_TRUE(testutil::waitUntil([&] { return !session.credential() && !controller->busy(); }));
        testutil::pump(std::chrono::milliseconds(30));
        // Each connection keeps its own teardown kind, and one left in place would act in the next
        // round too. In the first round nothing was connected, and disconnecting an empty
        // connection does nothing.
        QObject::disconnect(shell);
        EXPECT_EQ(signOutReasons.size(), 1);
        // With a deferred teardown the page still exists when the sign-out ends, so it may or may
        // not get to its callback; once is allowed, twice is not. In the other rounds the page is
        // gone before that point and the callback must stay silent.
        if (how == Teardown::shellDeletesLaterAtSignOut) {
            // Whichever comes first: the page's own end or the deferred teardown.
            EXPECT_LE(deletedCalls, 1);
            EXPECT_FALSE(signedInWhenDeleted);
        } else {
            EXPECT_EQ(deletedCalls, 0);
        }
        // Clears the host that is left when the user went back; after a teardown by the shell it
        // is empty already and nothing happens.
        host.reset();
    }
}

TEST_F(DeleteAccountPageTest, FailureKeepsTheFormWithBannerAndFieldErrorAndAllowsARetry) {
    open();
    service.enqueue("delete-account",
                    FakeAccountsService::reply(422, QStringLiteral("invalid_credentials"), Json(),
                                               QStringLiteral("Nope"), Json{{"password", {"Wrong password"}}}));
    tickAndDelete(QStringLiteral("bad"));
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    EXPECT_TRUE(shows("nembrix-auth-banner"));
    EXPECT_TRUE(banner()->isError());
    EXPECT_EQ(banner()->text(), *en.failure(*page->lastFailure(), QStringLiteral("Loomdesk")));
    // This text is the service's own message for the password field, apart from the general one in
    // the banner.
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), "Wrong password");
    EXPECT_EQ(field("nembrix-auth-password")->text(), "");
    // The tick survives the failure while the password does not, so a retry needs just the
    // password.
    EXPECT_TRUE(box()->isChecked());
    EXPECT_TRUE(deleteButton()->isEnabled());
    EXPECT_TRUE(session.credential());
    EXPECT_EQ(deletedCalls, 0);

    // A failure of the network is told the same way; then the retry succeeds.
    TestHttpReply dropped;
    // The connection closes with no reply, so there is no status and no field message to show.
    dropped.closeWithoutAnswer = true;
    service.enqueue("delete-account", dropped);
    tickAndDelete(QStringLiteral("again"));
    // The first failure could still be stored when this wait begins. Asking for another reason
    // makes sure that the second attempt is the one that ended.
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return page->lastFailure() && page->lastFailure()->reason != NembrixAuthFailureReason::invalidCredentials; }));
    EXPECT_TRUE(shows("nembrix-auth-banner"));
    // The message from the first attempt must not stay beside a failure that says nothing about
    // the password.
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), "");

    service.enqueue("delete-account", answer("sent"));
    tickAndDelete(QStringLiteral("right"));
    ASSERT_TRUE(testutil::waitUntil([&] { return page->isLinkSent(); }));
    EXPECT_FALSE(page->lastFailure());
    EXPECT_FALSE(shows("nembrix-auth-banner"));
}

TEST_F(DeleteAccountPageTest, WholeAccountScopeListsPaidProductsAndNeedsTheSecondBox) {
    // No password here, so the two boxes alone decide whether the button works, and the body
    // checked at the end has no password key.
    open(false, NembrixDeleteScope::everywhere, {QStringLiteral("Loomdesk Pro"), QStringLiteral("Other Plus")},
         {QStringLiteral("Other")});
    EXPECT_EQ(find<QLabel>("nembrix-auth-delete-body")->text(), en.deleteNembrixBody());
    auto *paid = find<QWidget>("nembrix-auth-delete-paid");
    ASSERT_TRUE(paid);
    QStringList shown;
    for (auto *l : paid->findChildren<QLabel *>()) shown << l->text();
    // The whole list is compared, so the heading and the two paid products must be the only
    // labels. "Other", passed as affected but not as paid, must not appear among them.
    EXPECT_EQ(shown, (QStringList{en.deleteNembrixPaid(), "Loomdesk Pro", "Other Plus"}));
    box()->click();
    // The first box is not enough while paid products are listed; the button waits for both.
    EXPECT_FALSE(deleteButton()->isEnabled());
    box("nembrix-auth-delete-paid-confirm")->click();
    EXPECT_TRUE(deleteButton()->isEnabled());
    service.enqueue("delete-account", answer("sent"));
    press("nembrix-auth-delete");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->isLinkSent(); }));
    // The second confirmation is sent under its own key, which the requests of a page without paid
    // products do not carry.
    EXPECT_EQ(toolkit::json::dumpBytes(service.calls("delete-account").last().body),
              R"({"confirm":true,"paid_products_confirmed":true})");
}


// A right-to-left paragraph's every line starts at the label's right edge, so a full line is neither
// pushed in from the right nor cut at the left.
TEST_F(DeleteAccountPageTest, TheArabicTextsLinesAllStartAtTheRightEdge) {
    for (QSize size : {QSize(1000, 800), QSize(380, 640)}) {
        SCOPED_TRACE(size.width());
        // Built by hand because open() makes an English page at the default size. The narrow size
        // wraps the text into more lines.
        makeHost(AppTheme::dark(), QStringLiteral("ar"), size);
        nav->setFirstPage(new QWidget);
        page = new NembrixDeleteAccountScreen(controller.get(), QStringLiteral("Loomdesk"), NembrixDeleteScope::product,
                                              {}, {}, {}, true, [] {}, nav);
        nav->pushPage(page);
        show();
        auto *body = find<QLabel>("nembrix-auth-delete-body");
        // Measured after show(), when the layout has given the label its final width.
        const auto lines = testutil::labelLineInk(body);
        // A single line could not tell whether the lines agree with each other.
        ASSERT_GE(lines.size(), 2) << "the text wraps";
        for (const auto &[first, last] : lines) {
            EXPECT_GE(first, 0);
            // Counted from the last pixel column, with two pixels allowed for the shape of a
            // letter. In a label 300 wide the last column is 299: ink ending at 298 leaves 1 and
            // passes, ink ending at 295 leaves 4 and fails.
            EXPECT_LE(body->width() - 1 - last, 2) << "ink " << first << ".." << last << " of " << body->width();
        }
        host.reset();
    }
}
