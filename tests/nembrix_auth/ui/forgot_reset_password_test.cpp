// The forgotten-password and reset-password pages over the real controller and the fake service.
#include "english_texts.h"
#include "auth_pages_fixture.h"

#include "nembrix_auth/ui/nembrix_forgot_password_screen.h"
#include "nembrix_auth/ui/nembrix_reset_password_screen.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"

#include "support/qt_printers.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace {
using authtexts::en;

// Drives both pages by object name against the fake service and checks what was sent, what is
// shown and where the flow leads. A test usually opens the page above a sign-in page, queues a
// reply, submits, and waits until the call is counted and the controller is idle. The reply has to
// be queued before the submit that uses it. Slowed replies hold back their head for 200 ms, which
// leaves time to inspect or close a page while its request is running.
TestHttpReply slowed(TestHttpReply reply) {
    reply.headDelay = std::chrono::milliseconds(200);
    return reply;
}
} // namespace

class ForgotPasswordPageTest : public AuthPagesFixture {
protected:
    // A plain pointer that is not cleared when the page is destroyed; the test that closes the
    // page in mid-request watches it through a QPointer of its own.
    NembrixForgotPasswordScreen *page = nullptr;
    void open(const QString &initialEmail = {}) {
        makeHost();
        // The sign-in page lies underneath, so going back from the page under test leaves a depth
        // of 1.
        nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
        page = new NembrixForgotPasswordScreen(initialEmail, nav);
        nav->pushPage(page);
        show();
    }
    // Waits for the n-th forgot request to be answered and handled.
    bool answered(int n) {
        // Both halves are needed: the count alone can be reached before the reply has been
        // handled, and the controller is also idle before the request starts. The count runs over
        // the whole test, so a second request is awaited with 2.
        return testutil::waitUntil([&] { return service.callCount("forgot") >= n && !controller->busy(); });
    }
    NembrixAuthMessage *banner() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
    bool subtitleShown() const {
        // The label is looked up by its text, so a subtitle that does not exist gives the same
        // false as a hidden one.
        for (auto *label : page->findChildren<QLabel *>())
            if (label->text() == en().forgotSubtitle()) return label->isVisible();
        return false;
    }
};

TEST_F(ForgotPasswordPageTest, SendsTheLinkThenShowsTheConfirmationAndLeadsBack) {
    loadConfig();
    open();
    EXPECT_TRUE(subtitleShown());
    EXPECT_FALSE(find<QWidget>("nembrix-auth-confirmation")->isVisible());
    // Without the delay the request could be over before the busy state below is looked at.
    service.enqueue("forgot", slowed(FakeAccountsService::reply(200, QStringLiteral("ok"))));
    type("nembrix-auth-email", " user@example.com ");
    // The keyboard's send action submits.
    QMetaObject::invokeMethod(field("nembrix-auth-email")->lineEdit(), "returnPressed");

    // While it runs the button shows its ring; the field stays editable.
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
    // Lets pending events run, so the widgets are read after they had a chance to follow the
    // controller's state.
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-submit")->isEnabled());
    EXPECT_TRUE(field("nembrix-auth-email")->lineEdit()->isEnabled());

    ASSERT_TRUE(answered(1));
    EXPECT_TRUE(page->sent());
    // The address was typed with a space on both sides; only the trimmed one may reach the
    // service.
    EXPECT_EQ(service.calls("forgot").front().body.value("email", ""), "user@example.com");
    // From here the confirmation takes the place of the form: the field, the button and the
    // subtitle are all hidden, and the message is not styled as an error.
    EXPECT_TRUE(find<QWidget>("nembrix-auth-confirmation")->isVisible());
    EXPECT_EQ(find<NembrixAuthMessage>("nembrix-auth-confirmation")->text(), en().forgotSent());
    EXPECT_FALSE(find<NembrixAuthMessage>("nembrix-auth-confirmation")->isError());
    EXPECT_FALSE(field("nembrix-auth-email")->isVisible());
    EXPECT_FALSE(find<QWidget>("nembrix-auth-submit")->isVisible());
    EXPECT_FALSE(subtitleShown());
    // A sent link is an outcome the page deals with itself, so nothing is handed on to the owner
    // of the flow.
    EXPECT_TRUE(handed.isEmpty());

    press("nembrix-auth-back-to-sign-in");
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(qobject_cast<NembrixSignInScreen *>(nav->currentPage()));
}

TEST_F(ForgotPasswordPageTest, RefusalsStayOnTheFormAndOtherOutcomesClearThem) {
    loadConfig();
    open(QStringLiteral("user@example.com"));
    struct Case {
        const char *name;
        TestHttpReply reply;
        std::optional<QString> bannerText; // none: no banner
        QString emailError;
    };
    // All cases run on one open page, so their order matters: "another outcome" follows two
    // refusals and expects neither a banner nor a field message, which shows that a new answer
    // clears the old ones. The first case sends two messages for the field, and only "Slow down"
    // is expected.
    const Case cases[] = {
        {"throttled, with a field message",
         FakeAccountsService::reply(429, QStringLiteral("throttled"), Json(), std::nullopt,
                                    Json{{"email", {"Slow down", "second"}}}),
         en().errThrottled(), QStringLiteral("Slow down")},
        {"invalid input without status",
         FakeAccountsService::reply(422, std::nullopt, Json(), std::nullopt, Json{{"email", {"Unknown domain"}}}),
         en().errValidation(), QStringLiteral("Unknown domain")},
        // Neither done nor a failure: the form stays, without a banner.
        {"another outcome", FakeAccountsService::reply(200, QStringLiteral("verify_email")), std::nullopt, QString()},
        {"server error", FakeAccountsService::reply(500, std::nullopt), en().errServer(), QString()},
    };
    // Counts the requests over all cases, because the service's call count is not reset between
    // them: the third case waits for the third call.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.enqueue("forgot", c.reply);
        press("nembrix-auth-submit");
        ASSERT_TRUE(answered(++n));
        EXPECT_FALSE(page->sent());
        // isHidden tells whether the banner itself was hidden, whatever the state of its parents,
        // so it can be compared directly with whether a text is expected.
        EXPECT_EQ(!banner()->isHidden(), c.bannerText.has_value());
        if (c.bannerText) {
            EXPECT_EQ(banner()->text(), *c.bannerText);
        }
        EXPECT_EQ(field("nembrix-auth-email")->errorText(), c.emailError);
        // The address is typed nowhere in the loop, so each later submit also depends on the page
        // having kept it.
        EXPECT_EQ(field("nembrix-auth-email")->text(), "user@example.com");
        EXPECT_TRUE(field("nembrix-auth-email")->isVisible());
    }
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(ForgotPasswordPageTest, AnswerAfterThePageClosedIsDropped) {
    loadConfig();
    open(QStringLiteral("user@example.com"));
    QPointer<QWidget> watched = page;
    // The delay keeps the answer away until the page has been closed and deleted.
    service.enqueue("forgot", slowed(FakeAccountsService::reply(200, QStringLiteral("ok"))));
    press("nembrix-auth-submit");
    // Going back before the request is under way would test a plain close and not a late answer.
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
    press("nembrix-auth-back");
    // Closed from outside any event loop: run its deferred deletion by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(watched.isNull());
    // Only now does the answer arrive, with no page left to take it. The checks after it show that
    // it neither moves the navigation nor hands an outcome on.
    ASSERT_TRUE(waitIdle());
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(handed.isEmpty());
}

class ResetPasswordPageTest : public AuthPagesFixture {
protected:
    // Points to the page of the latest open; the token table and the refusal test call open more
    // than once.
    NembrixResetPasswordScreen *page = nullptr;
    // The flow a reset link builds: the sign-in page with the link's e-mail, the reset page above.
    void open(std::optional<QString> token, std::optional<QString> email) {
        makeHost();
        // The link's address goes to both pages, so the sign-in page already has it when the user
        // comes back from the reset.
        nav->setFirstPage(new NembrixSignInScreen(email, nav));
        page = new NembrixResetPasswordScreen(token, email, nav);
        nav->pushPage(page);
        show();
    }
    bool answered(int n) {
        // As on the forgotten-password page, the call must be counted and the controller idle
        // before the result is read.
        return testutil::waitUntil([&] { return service.callCount("reset") >= n && !controller->busy(); });
    }
    void typePasswords(const QString &password, const QString &confirm) {
        type("nembrix-auth-password", password);
        type("nembrix-auth-password-confirm", confirm);
    }
    NembrixAuthMessage *banner() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
};

TEST_F(ResetPasswordPageTest, ALinkTokenHidesTheCodeField) {
    struct Case {
        const char *name;
        std::optional<QString> token, email;
        bool codeField;
    };
    // An empty token is still a set optional, but it must count as no token: the page then reports
    // hasToken as false and asks for the code, just as it does for nullopt.
    const Case cases[] = {
        {"link with token and e-mail", QStringLiteral("tok-1"), QStringLiteral("link@example.com"), false},
        {"empty token", QString(), QStringLiteral("link@example.com"), true},
        {"no token, no e-mail", std::nullopt, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.token, c.email);
        EXPECT_EQ(page->hasToken(), !c.codeField);
        // The lookup gives null when the page has no such field, which is how the link case proves
        // that the code field is absent and not merely hidden.
        auto *code = field("nembrix-auth-reset-token");
        EXPECT_EQ(code != nullptr, c.codeField);
        if (code) {
            EXPECT_EQ(code->text(), "");
        }
        EXPECT_EQ(field("nembrix-auth-email")->text(), c.email.value_or(QString()));
        EXPECT_TRUE(field("nembrix-auth-password")->isVisible());
        EXPECT_TRUE(field("nembrix-auth-password-confirm")->isVisible());
        EXPECT_FALSE(find<QWidget>("nembrix-auth-confirmation")->isVisible());
    }
}

TEST_F(ResetPasswordPageTest, LinkResetSendsTheTokenTrimmedAndBackLandsOnSignInWithTheLinksEmail) {
    loadConfig();
    // The space before and the line break after the token stand for a badly copied link; the body
    // checked below must hold "tok-1" alone.
    open(QStringLiteral(" tok-1\n"), QStringLiteral("link@example.com"));
    service.enqueue("reset", FakeAccountsService::reply(200, QStringLiteral("ok")));
    typePasswords(QStringLiteral("new password"), QStringLiteral("new password"));
    // The keyboard's done action in the confirmation submits.
    QMetaObject::invokeMethod(field("nembrix-auth-password-confirm")->lineEdit(), "returnPressed");
    ASSERT_TRUE(answered(1));

    const auto body = service.calls("reset").front().body;
    EXPECT_EQ(body.value("token", ""), "tok-1");
    EXPECT_EQ(body.value("email", ""), "link@example.com");
    EXPECT_EQ(body.value("password", ""), "new password");
    EXPECT_TRUE(page->done());
    EXPECT_TRUE(handed.isEmpty());
    // Once the reset is done the passwords must not linger in the fields, even though the fields
    // are hidden as well.
    EXPECT_EQ(field("nembrix-auth-password")->text(), "");
    EXPECT_EQ(field("nembrix-auth-password-confirm")->text(), "");
    EXPECT_FALSE(field("nembrix-auth-password")->isVisible());
    EXPECT_TRUE(find<QWidget>("nembrix-auth-confirmation")->isVisible());
    EXPECT_EQ(find<NembrixAuthMessage>("nembrix-auth-confirmation")->text(), en().resetDone());

    press("nembrix-auth-back-to-sign-in");
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_EQ(nav->depth(), 1);
    ASSERT_TRUE(qobject_cast<NembrixSignInScreen *>(nav->currentPage()));
    // After going back, the same object name finds the field of the sign-in page, which open
    // filled with the link's address.
    EXPECT_EQ(field("nembrix-auth-email")->text(), "link@example.com");
}

TEST_F(ResetPasswordPageTest, ChecksTheFormOnSubmitOnlyThenSendsTheCodeTrimmed) {
    open(std::nullopt, std::nullopt); // no configuration: a minimum of 8
    struct Case {
        const char *name;
        QString code, email, password, confirm;
        const char *failingKey;
        QString message;
    };
    const QString ok = QStringLiteral("long enough");
    const Case cases[] = {
        {"code of only spaces", QStringLiteral("   "), QStringLiteral("a@b.c"), ok, ok, "nembrix-auth-reset-token",
         en().required()},
        {"invalid address", QStringLiteral("123"), QStringLiteral("a@b"), ok, ok, "nembrix-auth-email",
         en().invalidEmail()},
        {"seven characters", QStringLiteral("123"), QStringLiteral("a@b.c"), QStringLiteral("1234567"),
         QStringLiteral("1234567"), "nembrix-auth-password", en().passwordTooShort(8)},
        {"confirmation with a trailing space", QStringLiteral("123"), QStringLiteral("a@b.c"), ok, ok + u' ',
         "nembrix-auth-password-confirm", en().passwordsDontMatch()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All four fields are typed anew, which replaces the bad value of the case before.
        type("nembrix-auth-reset-token", c.code);
        type("nembrix-auth-email", c.email);
        typePasswords(c.password, c.confirm);
        EXPECT_EQ(field(c.failingKey)->errorText(), ""); // nothing is checked while typing
        press("nembrix-auth-submit");
        EXPECT_EQ(field(c.failingKey)->errorText(), c.message);
        // The other three fields must be free of messages, so the message of the previous case has
        // to be gone after this submit.
        for (const char *key : {"nembrix-auth-reset-token", "nembrix-auth-email", "nembrix-auth-password",
                                "nembrix-auth-password-confirm"})
            if (qstrcmp(key, c.failingKey) != 0) {
                EXPECT_EQ(field(key)->errorText(), "") << key;
            }
        EXPECT_EQ(field("nembrix-auth-password")->text(), c.password); // nothing typed is lost
    }
    // The form check stops all four submits before any request is made, which is why the loop
    // needs no wait.
    EXPECT_EQ(service.callCount("reset"), 0);

    // The server's minimum is read when the form is checked.
    loadConfig(R"({"data":{"password_min_length":12}})");
    type("nembrix-auth-reset-token", " 123456 ");
    type("nembrix-auth-email", "a@b.c");
    typePasswords(QStringLiteral("eleven char"), QStringLiteral("eleven char"));
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), en().passwordTooShort(12));
    EXPECT_EQ(service.callCount("reset"), 0);

    service.enqueue("reset", FakeAccountsService::reply(200, QStringLiteral("ok")));
    typePasswords(QStringLiteral("twelve chars"), QStringLiteral("twelve chars"));
    press("nembrix-auth-submit");
    ASSERT_TRUE(answered(1));
    // This is the first request of the test, so the front call is the accepted one, with the
    // spaces around the code removed.
    EXPECT_EQ(service.calls("reset").front().body.value("token", ""), "123456");
    EXPECT_TRUE(page->done());
}

TEST_F(ResetPasswordPageTest, RefusalsShowAsBannerAndFieldMessagesAndKeepEveryText) {
    loadConfig();
    open(std::nullopt, QStringLiteral("user@example.com"));
    struct Case {
        const char *name;
        TestHttpReply reply;
        std::optional<QString> bannerText; // none: no banner
        QString codeError, emailError, passwordError;
    };
    // A weak password is told under its field without a banner: the field's own message wins over
    // the general one ("Pick a stronger one" over "Too weak"), and the general one is used when
    // there is no other. The remaining reasons show a banner and put each message under the field
    // it names, with "token" going to the code field.
    const Case cases[] = {
        {"weak password, with a field message",
         FakeAccountsService::reply(422, QStringLiteral("weak_password"), Json(), QStringLiteral("Too weak"),
                                    Json{{"password", {"Pick a stronger one"}}}),
         std::nullopt, QString(), QString(), QStringLiteral("Pick a stronger one")},
        {"weak password, message only",
         FakeAccountsService::reply(422, QStringLiteral("weak_password"), Json(), QStringLiteral("Too common")),
         std::nullopt, QString(), QString(), QStringLiteral("Too common")},
        {"expired code",
         FakeAccountsService::reply(422, QStringLiteral("token_invalid"), Json(), std::nullopt,
                                    Json{{"token", {"This code has expired"}}, {"email", {"Check the address"}}}),
         en().errExpired(), QStringLiteral("This code has expired"), QStringLiteral("Check the address"), QString()},
        {"password message under another reason",
         FakeAccountsService::reply(422, std::nullopt, Json(), std::nullopt, Json{{"password", {"Used before"}}}),
         en().errValidation(), QString(), QString(), QStringLiteral("Used before")},
    };
    // Typed once, before the loop: every later submit sends what the page kept, so a refusal that
    // cleared a field would also break the cases after it.
    type("nembrix-auth-reset-token", "123456");
    typePasswords(QStringLiteral("new password"), QStringLiteral("new password"));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.enqueue("reset", c.reply);
        press("nembrix-auth-submit");
        ASSERT_TRUE(answered(++n));
        EXPECT_FALSE(page->done());
        EXPECT_EQ(!banner()->isHidden(), c.bannerText.has_value());
        if (c.bannerText) {
            EXPECT_EQ(banner()->text(), *c.bannerText);
        }
        EXPECT_EQ(field("nembrix-auth-reset-token")->errorText(), c.codeError);
        EXPECT_EQ(field("nembrix-auth-email")->errorText(), c.emailError);
        EXPECT_EQ(field("nembrix-auth-password")->errorText(), c.passwordError);
        // The service has no message for the confirmation in any case, so this field must stay
        // free of one even when the password is refused.
        EXPECT_EQ(field("nembrix-auth-password-confirm")->errorText(), "");
        EXPECT_EQ(field("nembrix-auth-reset-token")->text(), "123456");
        EXPECT_EQ(field("nembrix-auth-email")->text(), "user@example.com");
        EXPECT_EQ(field("nembrix-auth-password")->text(), "new password");
        EXPECT_EQ(field("nembrix-auth-password-confirm")->text(), "new password");
    }
    EXPECT_TRUE(handed.isEmpty());

    // A link token's refusal has no field to show under: the banner alone tells it.
    open(QStringLiteral("tok-1"), QStringLiteral("user@example.com"));
    service.enqueue("reset", FakeAccountsService::reply(422, QStringLiteral("token_invalid"), Json(), std::nullopt,
                                                        Json{{"token", {"This code has expired"}}}));
    typePasswords(QStringLiteral("new password"), QStringLiteral("new password"));
    press("nembrix-auth-submit");
    // The loop left n at 4 and opening another page does not reset the count, so this request is
    // the fifth.
    ASSERT_TRUE(answered(n + 1));
    EXPECT_EQ(banner()->text(), en().errExpired());
    EXPECT_FALSE(banner()->isHidden());
    EXPECT_FALSE(field("nembrix-auth-reset-token"));
}

TEST_F(ResetPasswordPageTest, SignedOutcomeIsHandedOnWithThePasswordsCleared) {
    loadConfig();
    open(QStringLiteral("tok-1"), QStringLiteral("user@example.com"));
    service.enqueue("reset", signedReply());
    typePasswords(QStringLiteral("new password"), QStringLiteral("new password"));
    press("nembrix-auth-submit");
    ASSERT_TRUE(waitHanded());
    // A reply that signs the user in ends the flow: the outcome goes to the owner and the session
    // holds a credential, while done stays false because that flag belongs to the confirmation.
    EXPECT_TRUE(std::holds_alternative<NembrixAuthSigned>(handed.front()));
    EXPECT_TRUE(session.credential());
    EXPECT_FALSE(page->done());
    EXPECT_EQ(field("nembrix-auth-password")->text(), "");
    EXPECT_EQ(field("nembrix-auth-password-confirm")->text(), "");
}

TEST_F(ResetPasswordPageTest, SignedOutcomeThatTearsTheFlowDownLeavesNoDanglingPage) {
    loadConfig();
    open(QStringLiteral("tok-1"), QStringLiteral("user@example.com"));
    QPointer<QWidget> watched = page;
    // The handler gives up the fixture's ownership of the host and leaves the deletion to the
    // event loop, so the page is not destroyed from inside the callback that reports its outcome.
    // Releasing it also keeps the fixture from deleting the host a second time.
    onHanded = [this](const NembrixAuthOutcome &) { host.release()->deleteLater(); };
    service.enqueue("reset", signedReply());
    typePasswords(QStringLiteral("new password"), QStringLiteral("new password"));
    press("nembrix-auth-submit");
    // The wait has to run the event loop for the deferred deletion to happen; the page goes with
    // its host.
    ASSERT_TRUE(testutil::waitUntil([&] { return watched.isNull(); }));
    // The credential lives in the session and must outlast the pages that obtained it.
    EXPECT_TRUE(session.credential());
}

TEST_F(ForgotPasswordPageTest, SignInLinkOpensItWithTheEmailAsTypedEvenWhenInvalid) {
    loadConfig();
    makeHost();
    nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
    show();
    type("nembrix-auth-email", " not an address");
    press("nembrix-auth-forgot-link");
    testutil::pump(std::chrono::milliseconds(10));
    // Here the sign-in page creates the page itself, so it is taken from the navigation instead of
    // from open.
    page = qobject_cast<NembrixForgotPasswordScreen *>(nav->currentPage());
    ASSERT_TRUE(page);
    EXPECT_FALSE(find<QToolButton>("nembrix-auth-back")->isHidden());
    // The leading space is still there: the text is passed on untrimmed and unchecked.
    EXPECT_EQ(field("nembrix-auth-email")->text(), " not an address");
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), ""); // checked on submit only
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), en().invalidEmail());
    EXPECT_EQ(service.callCount("forgot"), 0);
    // Only spaces count as empty and give the "required" message, while the text before them gave
    // the one for an invalid address. Neither reaches the service.
    type("nembrix-auth-email", "   ");
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), en().required());
    EXPECT_EQ(service.callCount("forgot"), 0);
}
