// The sign-in and register pages over the real controller and the fake service.
#include "auth_pages_fixture.h"

#include "nembrix_auth/l10n/nembrix_auth_texts.h"
#include "nembrix_auth/social/nembrix_google_native.h"
#include "nembrix_auth/ui/nembrix_register_screen.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"

#include "support/qt_printers.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace {
// An outcome is a std::variant; this asks which alternative it holds without reading it.
template <typename T>
bool is(const NembrixAuthOutcome &o) {
    return std::holds_alternative<T>(o);
}
} // namespace

// The tests queue a reply, fill the page by object name, press a button and then wait for one of
// two ends: an outcome in handed, or a failure kept by the page in lastFailure.
class SignInPageTest : public AuthPagesFixture {
protected:
    // A plain pointer to a page created with nav as its parent. It is valid only while the host
    // lives and is set again by each open.
    NembrixSignInScreen *page = nullptr;
    // makeHost comes first because the page is built with nav as its parent.
    void open(std::optional<QString> email = std::nullopt) {
        makeHost();
        page = new NembrixSignInScreen(email, nav);
        nav->setFirstPage(page);
        show();
    }
    NembrixAuthMessage *banner() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
};

TEST_F(SignInPageTest, SignsInAndReachesASignedSession) {
    loadConfig();
    open();
    service.enqueue("login", signedReply());
    // The address is typed with spaces around it and must be sent without them, while the password
    // goes out exactly as typed.
    type("nembrix-auth-email", " user@example.com ");
    type("nembrix-auth-password", "secret pw");
    press("nembrix-auth-submit");
    ASSERT_TRUE(waitHanded());
    EXPECT_TRUE(is<NembrixAuthSigned>(handed.front()));
    EXPECT_TRUE(session.credential());
    const auto body = service.calls("login").front().body;
    EXPECT_EQ(body.value("email", ""), "user@example.com");
    EXPECT_EQ(body.value("password", ""), "secret pw");
    EXPECT_EQ(field("nembrix-auth-password")->text(), "secret pw"); // not cleared on a signed outcome
}

TEST_F(SignInPageTest, WrongPasswordKeepsTheTextsAndShowsBannerAndFieldError) {
    loadConfig();
    open();
    // The reply has a general message and two messages for the field. The banner must use the
    // app's own text instead of "Nope", and the field only the first of its two.
    service.enqueue("login", FakeAccountsService::reply(401, QStringLiteral("invalid_credentials"), Json(),
                                                        QStringLiteral("Nope"),
                                                        Json{{"password", {"Wrong password", "second"}}}));
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "bad");
    press("nembrix-auth-submit");
    // A failure hands nothing on, so the wait looks at the page's lastFailure instead of handed.
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_FALSE(banner()->isHidden());
    EXPECT_EQ(banner()->text(), NembrixAuthLocalizations::forLanguage(u"en").errInvalidCredentials());
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), "Wrong password");
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), "");
    EXPECT_EQ(field("nembrix-auth-email")->text(), "user@example.com");
    EXPECT_EQ(field("nembrix-auth-password")->text(), "bad");
    // Editing does not clear the failure.
    type("nembrix-auth-password", "bad2");
    EXPECT_FALSE(banner()->isHidden());
}

TEST_F(SignInPageTest, ChecksFieldsOnSubmitOnly) {
    loadConfig();
    open();
    type("nembrix-auth-email", "not an address");
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), "");
    press("nembrix-auth-submit");
    const auto en = NembrixAuthLocalizations::forLanguage(u"en");
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), en.invalidEmail());
    // The password was never filled in. Both fields report at the same submit, so the check does
    // not stop at the first problem.
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), en.required());
    EXPECT_EQ(service.callCount("login"), 0);

    // A one-character password is sent: no length rule when signing in.
    service.enqueue("login", FakeAccountsService::reply(401, QStringLiteral("invalid_credentials")));
    type("nembrix-auth-email", "a@b.c");
    type("nembrix-auth-password", "x");
    // The keyboard's done action in the password field submits.
    QMetaObject::invokeMethod(field("nembrix-auth-password")->lineEdit(), "returnPressed");
    // The refusal is used as a signal that the request went out and came back; its text does not
    // matter here.
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    EXPECT_EQ(service.callCount("login"), 1);
}

// The password is emptied only for this outcome; a signed outcome and a refusal both leave it in
// the field. The address stays in each case.
TEST_F(SignInPageTest, TwoFactorEmptiesThePasswordAndHandsTheOutcomeOn) {
    loadConfig();
    open();
    service.enqueue("login", FakeAccountsService::reply(200, QStringLiteral("two_factor_required"),
                                                        Json{{"challenge_token", "ch-1"}}));
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "secret");
    press("nembrix-auth-submit");
    ASSERT_TRUE(waitHanded());
    EXPECT_TRUE(is<NembrixAuthTwoFactorRequired>(handed.front()));
    EXPECT_EQ(field("nembrix-auth-password")->text(), "");
    EXPECT_EQ(field("nembrix-auth-email")->text(), "user@example.com");
}

TEST_F(SignInPageTest, BusyDisablesButtonsButNotFields) {
    loadConfig();
    open();
    TestHttpReply slow = signedReply();
    // Keeps the request open for 300 ms, so the buttons can be looked at while the controller is
    // busy.
    slow.headDelay = std::chrono::milliseconds(300);
    service.enqueue("login", slow);
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "secret");
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-submit")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-forgot-link")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-register-link")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-google")->isEnabled());
    EXPECT_TRUE(field("nembrix-auth-email")->lineEdit()->isEnabled());
    // The delayed answer is awaited so that the test does not end with a request still under way.
    ASSERT_TRUE(waitHanded());
}

// With invite_only the link to the register page must not be offered. The reset link's address is
// passed through open as if the user had come from there.
TEST_F(SignInPageTest, StartsWithTheResetLinksEmailAndHidesRegisterUnlessOpen) {
    loadConfig(R"({"data":{"registration":"invite_only"}})");
    open(QStringLiteral("link@example.com"));
    EXPECT_EQ(field("nembrix-auth-email")->text(), "link@example.com");
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-register-link")->isVisible()); // its row is hidden
    // The button is not created at all when its provider is off, so the lookup returns null. The
    // register link is different: it exists but cannot be seen.
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-google")); // Google not enabled
    EXPECT_TRUE(find<QToolButton>("nembrix-auth-back")->isHidden()); // first page
}

TEST_F(SignInPageTest, SocialButtonsOnlyForSignInsThatCanWorkHere) {
    // The service enables both; whether this device can sign in with each decides.
    loadConfig(R"({"data":{"registration":"open","providers":{"google":{"enabled":true},"apple":{"enabled":true}}}})");
    struct Case {
        bool googleUsable, appleUsable;
        NembrixPlatform platform;
        bool google, apple;
    };
    // Each provider needs to be usable, and Apple also needs the right platform: the first row has
    // both usable on the Linux desktop and offers Google only, while the third has the same flags
    // on macOS and offers both.
    const Case cases[] = {
        {true, true, NembrixPlatform::linuxDesktop, true, false},
        {false, true, NembrixPlatform::linuxDesktop, false, false},
        {true, true, NembrixPlatform::macos, true, true},
        {true, false, NembrixPlatform::macos, true, false},
        {false, false, NembrixPlatform::macos, false, false},
    };
    for (const Case &c : cases) {
        // The flags are set on the fakes and read when the offer is worked out, so one controller
        // serves every row.
        google->usable = c.googleUsable;
        apple->usable = c.appleUsable;
        const NembrixSocialProviders offered = nembrixOfferedProviders(*controller, c.platform);
        EXPECT_EQ(offered.google, c.google) << c.googleUsable << c.appleUsable << int(c.platform);
        EXPECT_EQ(offered.apple, c.apple) << c.googleUsable << c.appleUsable << int(c.platform);
    }
    // On the pages of this desktop.
    for (const bool usable : {true, false}) {
        // The pages take no platform argument, so only the Google flag is varied here. The
        // register page is checked as well, since it has to make the same choice as the sign-in
        // page.
        google->usable = usable;
        open();
        EXPECT_EQ(find<QPushButton>("nembrix-auth-google") != nullptr, usable);
        press("nembrix-auth-register-link");
        EXPECT_EQ(find<QPushButton>("nembrix-auth-google") != nullptr, usable);
        // The next round needs pages built anew with the changed flag.
        host.reset();
    }
}

TEST_F(SignInPageTest, AGoogleSignInWaitingForTheBrowserCanBeCancelled) {
    NembrixGoogleOAuthSettings settings;
    settings.clientId = QStringLiteral("desktop.apps.example");
    settings.authorizationEndpoint = QUrl(QStringLiteral("https://accounts.example/o/authorize"));
    settings.tokenEndpoint = QUrl(QStringLiteral("https://accounts.example/o/token"));
    int opened = 0;
    // The browser opens and the user never comes back.
    auto browserFlow = std::make_shared<NembrixGoogleNative>(settings, nullptr, [&](const QUrl &) {
        ++opened;
        return true;
    });
    // A copy of the api is taken first, because the assignment below destroys the old controller.
    // The swap also comes before open, so that the page is built over the controller with the
    // browser flow.
    const auto api = controller->api();
    controller = std::make_unique<NembrixAuthController>(api, apple, browserFlow, session);
    loadConfig();
    open();
    auto *cancel = find<QPushButton>("nembrix-auth-social-cancel");
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->isHidden());

    // The nonce is fetched before the browser opens. Without this reply the flow would not get as
    // far as waiting.
    service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "n-1"}}));
    press("nembrix-auth-google");
    // The counter shows that the browser step was reached, so the cancel below interrupts the wait
    // for the user and not the nonce request.
    ASSERT_TRUE(testutil::waitUntil([&] { return opened == 1; }));
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_TRUE(controller->busy());
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-google")->isEnabled());
    EXPECT_FALSE(cancel->isHidden());
    cancel->click();
    ASSERT_TRUE(waitIdle());
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_TRUE(cancel->isHidden());
    EXPECT_TRUE(banner()->isHidden()); // the user's own choice tells nothing
    EXPECT_TRUE(find<QPushButton>("nembrix-auth-google")->isEnabled());
    // The sign-in call to the service comes after the browser step, so a cancelled flow must never
    // reach it.
    EXPECT_EQ(service.callCount("social/google"), 0);
}

TEST_F(SignInPageTest, TheBackButtonSpeaksEveryLanguage) {
    loadConfig();
    for (const QString &language : nembrixAuthLanguages()) {
        makeHost(AppTheme::light(), language);
        nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
        // The back button is hidden on the first page, so a second page is pushed to look at it
        // there.
        nav->pushPage(new NembrixRegisterScreen(nav));
        auto *back = find<QToolButton>("nembrix-auth-back");
        ASSERT_TRUE(back);
        const QString expected = NembrixAuthLocalizations::forLanguage(language).back();
        EXPECT_EQ(back->toolTip(), expected) << language.toStdString();
        // The tooltip is for the mouse and the accessible name for screen readers; both need the
        // translated text.
        EXPECT_EQ(back->accessibleName(), expected) << language.toStdString();
        // Guards against a language that falls back to the English word. English itself is left
        // out, as its text is that word.
        if (language != QLatin1String("en")) {
            EXPECT_NE(expected, QStringLiteral("Back")) << language.toStdString();
        }
        host.reset();
    }
}

TEST_F(SignInPageTest, SignedOutcomeThatTearsTheFlowDownLeavesNoDanglingPage) {
    loadConfig();
    open();
    // Watches the page without owning it and turns null on deletion, which is what the wait below
    // looks for.
    QPointer<QWidget> watched = page;
    // The handler runs while the page is still dealing with its answer, so deleting the host at
    // once could destroy the page under its own running code. release() gives up the fixture's
    // ownership and deleteLater leaves the deletion to the event loop.
    onHanded = [this](const NembrixAuthOutcome &) { host.release()->deleteLater(); };
    service.enqueue("login", signedReply());
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "secret");
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil([&] { return watched.isNull(); }));
    // The session does not belong to the pages, so the sign-in survives their removal.
    EXPECT_TRUE(session.credential());
}

// Reaches the register page as a user does, through the link on the sign-in page. It is therefore
// a pushed page with another one below it, which the back button and the sign-in link depend on.
class RegisterPageTest : public AuthPagesFixture {
protected:
    NembrixRegisterScreen *page = nullptr;
    void open() {
        makeHost();
        auto *first = new NembrixSignInScreen(std::nullopt, nav);
        nav->setFirstPage(first);
        show();
        press("nembrix-auth-register-link");
        testutil::pump(std::chrono::milliseconds(10));
        // The cast gives null if the link did not lead to the register page, and the ASSERT then
        // reports it.
        page = qobject_cast<NembrixRegisterScreen *>(nav->currentPage());
        ASSERT_TRUE(page);
    }
    // The defaults make a valid form: "long enough" has 11 characters against a minimum of 8, and
    // both passwords match. The terms box is left alone, so each test ticks it when it needs to.
    void fill(const QString &password = QStringLiteral("long enough"), const QString &confirm = QStringLiteral("long enough")) {
        type("nembrix-auth-name", "Ada Lovelace");
        type("nembrix-auth-email", "ada@example.com");
        type("nembrix-auth-password", password);
        type("nembrix-auth-password-confirm", confirm);
    }
};

TEST_F(RegisterPageTest, TermsBoxMustBeTickedAndFieldsValid) {
    loadConfig();
    open();
    EXPECT_FALSE(find<QToolButton>("nembrix-auth-back")->isHidden()); // pushed page
    auto *note = find<QLabel>("nembrix-auth-accept-terms-error");
    fill();
    // Everything but the terms box is valid here, so the box alone must stop the request.
    press("nembrix-auth-submit");
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(service.callCount("register"), 0);
    find<QCheckBox>("nembrix-auth-accept-terms")->setChecked(true);
    EXPECT_TRUE(note->isHidden()); // ticking removes it at once

    // Valid box, invalid form: the field messages show and nothing is sent.
    type("nembrix-auth-password-confirm", "long enough ");
    type("nembrix-auth-email", "ada@");
    press("nembrix-auth-submit");
    const auto en = NembrixAuthLocalizations::forLanguage(u"en");
    // The confirmation has one extra space at its end. The mismatch shows that passwords are
    // compared as typed, without trimming.
    EXPECT_EQ(field("nembrix-auth-password-confirm")->errorText(), en.passwordsDontMatch());
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), en.invalidEmail());
    EXPECT_EQ(service.callCount("register"), 0);

    // Five characters against the minimum of 8; the number also appears in the message, so it is
    // passed to the text.
    type("nembrix-auth-password", "short");
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), en.passwordTooShort(8));
}

TEST_F(RegisterPageTest, SendsTheFormAndHandsAVerifyOutcomeOn) {
    loadConfig();
    open();
    // The account is not signed in by this answer. The outcome handed on asks for the address to
    // be confirmed first.
    service.enqueue("register", FakeAccountsService::reply(200, QStringLiteral("verify_email"),
                                                           Json{{"email", "ada@example.com"}}));
    fill();
    find<QCheckBox>("nembrix-auth-accept-terms")->setChecked(true);
    press("nembrix-auth-submit");
    ASSERT_TRUE(waitHanded());
    EXPECT_TRUE(is<NembrixAuthVerifyEmail>(handed.front()));
    const auto body = service.calls("register").front().body;
    EXPECT_EQ(body.value("name", ""), "Ada Lovelace");
    EXPECT_EQ(body.value("email", ""), "ada@example.com");
    EXPECT_EQ(field("nembrix-auth-password")->text(), "long enough"); // register clears nothing
}

TEST_F(RegisterPageTest, WeakPasswordShowsAtTheFieldWithoutBanner) {
    loadConfig();
    open();
    // The reply has both a general and a field message. For a weak password only the field's is
    // shown, as the problem lies in that one field.
    service.enqueue("register", FakeAccountsService::reply(422, QStringLiteral("weak_password"), Json(),
                                                           QStringLiteral("Too weak"),
                                                           Json{{"password", {"Pick a stronger one"}}}));
    fill();
    find<QCheckBox>("nembrix-auth-accept-terms")->setChecked(true);
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    EXPECT_TRUE(find<NembrixAuthMessage>("nembrix-auth-banner")->isHidden());
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), "Pick a stronger one");

    // Any other failure shows the banner plus the field's first message.
    service.enqueue("register", FakeAccountsService::reply(409, QStringLiteral("exists"), Json(), std::nullopt,
                                                           Json{{"email", {"Taken"}}}));
    press("nembrix-auth-submit");
    // lastFailure is still set from the first attempt, so waiting for a value would end at once. A
    // changed reason shows that the second answer has arrived.
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure()->reason != NembrixAuthFailureReason::weakPassword; }));
    EXPECT_FALSE(find<NembrixAuthMessage>("nembrix-auth-banner")->isHidden());
    EXPECT_EQ(field("nembrix-auth-email")->errorText(), "Taken");
    // The message of the first attempt must not stay beside the new one, although the password was
    // not edited in between.
    EXPECT_EQ(field("nembrix-auth-password")->errorText(), "");
}

TEST_F(RegisterPageTest, SignInLinkGoesBack) {
    loadConfig();
    open();
    press("nembrix-auth-sign-in-link");
    testutil::pump(std::chrono::milliseconds(10));
    // A depth of 1 means the register page was taken off. A link that pushed another sign-in page
    // would give 3.
    EXPECT_EQ(nav->depth(), 1);
}
