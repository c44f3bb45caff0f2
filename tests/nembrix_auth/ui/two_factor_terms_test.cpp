// The two-factor and terms pages over the real controller and the fake accounts service.
#include "english_texts.h"
#include "auth_pages_fixture.h"

#include "nembrix_auth/ui/nembrix_sign_in_screen.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"

#include "support/qt_printers.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace {

using authtexts::en;

// Drives the two-factor and terms pages through their named widgets and compares what the page
// shows, what its accessors report and what the fake service received. The open method of both
// fixtures puts a sign-in page at the bottom and pushes the page under test above it, so that
// going back has somewhere to land. Replies are enqueued before the press that needs them, and a
// wait for the failure, the resend or the handed outcome comes before the checks that depend on
// it. Expected wording is mostly taken from the English texts, so rewording a text there doesn't
// break these tests.
NembrixAuthTwoFactorRequired challengeOf(QStringList channels, std::optional<QString> destination = std::nullopt,
                                         std::optional<bool> canResend = std::nullopt) {
    NembrixAuthTwoFactorRequired c;
    c.challengeToken = QStringLiteral("ch-1");
    c.channels = std::move(channels);
    c.destination = std::move(destination);
    // Left empty, this lets the page decide from the channels whether to offer a resend; true or
    // false overrides that decision.
    c.serverCanResend = canResend;
    return c;
}

// The texts of the visible labels of a page, in order.
QStringList visibleTexts(QWidget *page) {
    QStringList texts;
    // isVisibleTo asks whether the label would show if the page were shown, so the answer doesn't
    // depend on the state of the window around it. Labels without text are skipped because they
    // carry nothing to compare.
    for (QLabel *label : page->findChildren<QLabel *>())
        if (label->isVisibleTo(page) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

} // namespace

class TwoFactorPageTest : public AuthPagesFixture {
protected:
    // Replaced by open. Looped tests reset the host at the end of a case and go through open again
    // before they touch this pointer.
    NembrixTwoFactorScreen *page = nullptr;
    // Takes the challenge by value, so a looped test can pass its const case and the copy is moved
    // into the page.
    void open(NembrixAuthTwoFactorRequired challenge) {
        makeHost();
        nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
        page = new NembrixTwoFactorScreen(std::move(challenge), nav);
        nav->pushPage(page);
        show();
    }
    NembrixAuthMessage *note() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
    QLineEdit *edit() const { return field("nembrix-auth-code")->lineEdit(); }
    // Dereferences the lookup without a test, so the button has to exist in both modes and may
    // merely be hidden.
    bool resendShown() const { return find<QPushButton>("nembrix-auth-resend")->isVisibleTo(page); }
};

TEST_F(TwoFactorPageTest, SubtitleAndResendFollowTheChallenge) {
    struct Case {
        const char *name;
        NembrixAuthTwoFactorRequired challenge;
        QString subtitle;
        bool resend;
    };
    const QString sentTo = en().twoFactorSentTo(QStringLiteral("a***@example.com"));
    // The subtitle and the resend button follow different rules. With totp among the channels the
    // subtitle names the app even if a destination is given, yet totp plus email still offers a
    // resend because email can be sent again. An explicit answer from the service beats the
    // channels: totp with true shows the button, email with false hides it.
    const QList<Case> cases{
        {"authenticator app", challengeOf({"totp"}), en().twoFactorApp(), false},
        {"app, service can resend", challengeOf({"totp"}, std::nullopt, true), en().twoFactorApp(), true},
        {"app wins over a destination", challengeOf({"totp", "email"}, "a***@example.com"), en().twoFactorApp(),
         true},
        {"mailed with destination", challengeOf({"email"}, "a***@example.com"), sentTo, true},
        {"mailed, service cannot resend", challengeOf({"email"}, "a***@example.com", false), sentTo, false},
        {"sent without destination", challengeOf({"sms"}), en().twoFactorSent(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.challenge);
        EXPECT_EQ(page->subtitle(), c.subtitle);
        EXPECT_TRUE(visibleTexts(page).contains(c.subtitle));
        EXPECT_EQ(resendShown(), c.resend);
        // A widget has keyboard focus only while its window is active, so the check is waived
        // where the platform doesn't activate the test window.
        EXPECT_EQ(field("nembrix-auth-code")->lineEdit()->hasFocus() || !host->isActiveWindow(), true);

        // Recovery mode: its own hint and label, never a resend button; and back again.
        press("nembrix-auth-recovery-toggle");
        EXPECT_EQ(page->subtitle(), en().recoveryHint());
        EXPECT_TRUE(visibleTexts(page).contains(en().recoveryHint()));
        EXPECT_FALSE(resendShown());
        EXPECT_EQ(find<QPushButton>("nembrix-auth-recovery-toggle")->text(), en().useCode());
        press("nembrix-auth-recovery-toggle");
        EXPECT_EQ(page->subtitle(), c.subtitle);
        EXPECT_EQ(resendShown(), c.resend);
        EXPECT_EQ(find<QPushButton>("nembrix-auth-recovery-toggle")->text(), en().useRecoveryCode());
        // Ends this case's window before the next pass of the loop builds its own.
        host.reset();
    }
}

TEST_F(TwoFactorPageTest, CodeModeTakesDigitsAndSpacesAndSendsTheCodeWithoutThem) {
    open(challengeOf({"totp"}));
    EXPECT_EQ(edit()->hasFocus() || !host->isActiveWindow(), true);
    // The letters and the hyphen are dropped as they are typed, while the space stays: "12
    // 3a4-5B6" becomes "12 3456" in the field and "123456" in the request.
    QTest::keyClicks(edit(), "12 3a4-5B6");
    EXPECT_EQ(edit()->text(), "12 3456");
    service.enqueue("two-factor", signedReply());
    QTest::keyClick(edit(), Qt::Key_Return); // the keyboard's done action submits
    ASSERT_TRUE(waitHanded());
    EXPECT_TRUE(std::holds_alternative<NembrixAuthSigned>(handed.front()));
    const Json body = service.calls("two-factor").front().body;
    EXPECT_EQ(body.value("challenge_token", ""), "ch-1");
    EXPECT_EQ(body.value("code", ""), "123456");
    // A request carries either code or recovery_code, depending on the mode, and never both; the
    // recovery test checks the opposite half.
    EXPECT_FALSE(body.contains("recovery_code"));
    EXPECT_FALSE(page->lastFailure().has_value());
}

TEST_F(TwoFactorPageTest, RecoveryModeTakesAnyCharacterAndSendsItTrimmed) {
    open(challengeOf({"totp"}));
    // Typed first so that there is something for the mode switch to empty.
    QTest::keyClicks(edit(), "12");
    press("nembrix-auth-recovery-toggle");
    EXPECT_EQ(edit()->text(), ""); // the switch empties the field
    EXPECT_EQ(field("nembrix-auth-code")->findChild<QLabel *>() != nullptr, true);
    // Recovery codes lose just their outer spaces on sending. The hyphen, the capitals and the
    // inner space survive, so " abcd-EF 12 " is sent as "abcd-EF 12", unlike in code mode, where
    // inner spaces go too.
    QTest::keyClicks(edit(), " abcd-EF 12 ");
    EXPECT_EQ(edit()->text(), " abcd-EF 12 ");
    service.enqueue("two-factor", signedReply());
    press("nembrix-auth-submit");
    ASSERT_TRUE(waitHanded());
    const Json body = service.calls("two-factor").front().body;
    EXPECT_EQ(body.value("recovery_code", ""), "abcd-EF 12");
    EXPECT_FALSE(body.contains("code"));
}

TEST_F(TwoFactorPageTest, EmptyOrBlankCodeIsRequiredAndNotSent) {
    open(challengeOf({"totp"}));
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-code")->errorText(), en().required());
    // Code mode accepts spaces in the field, so three of them look like input but leave nothing to
    // send. The required check therefore has to look at the stripped text.
    QTest::keyClicks(edit(), "   ");
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-code")->errorText(), en().required());
    EXPECT_EQ(service.callCount("two-factor"), 0);
    // The other mode starts without the old message.
    press("nembrix-auth-recovery-toggle");
    EXPECT_EQ(field("nembrix-auth-code")->errorText(), "");
}

TEST_F(TwoFactorPageTest, WrongCodeShowsTextAndFieldErrorAndClearsTheFieldInEitherMode) {
    // The service names its field error after the key the request used, code or recovery_code.
    // Both have to end up under the same input, whichever mode is on.
    struct Case {
        bool recovery;
        const char *fieldName;
    };
    for (const Case c : {Case{false, "code"}, Case{true, "recovery_code"}}) {
        SCOPED_TRACE(c.fieldName);
        open(challengeOf({"email"}, "a***@example.com"));
        if (c.recovery) press("nembrix-auth-recovery-toggle");
        service.enqueue("two-factor",
                        FakeAccountsService::reply(422, QStringLiteral("invalid_code"), Json{{"attempts_left", 2}},
                                                   QStringLiteral("Wrong code."),
                                                   Json{{c.fieldName, {"That code is not right"}}}));
        QTest::keyClicks(edit(), "111111");
        press("nembrix-auth-submit");
        // Waits for the failure first and for the controller second, because the switch button
        // pressed further down is disabled while a request is running.
        ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
        ASSERT_TRUE(waitIdle());
        // A wrong code stays on the page for another try; no outcome is passed on to the
        // application.
        EXPECT_TRUE(handed.isEmpty());
        EXPECT_EQ(page->lastFailure()->reason, NembrixAuthFailureReason::invalidCode);
        EXPECT_FALSE(note()->isHidden());
        EXPECT_TRUE(note()->isError());
        EXPECT_EQ(note()->text(), en().failure(*page->lastFailure(), QStringLiteral("Loomdesk")).value());
        EXPECT_EQ(field("nembrix-auth-code")->errorText(), "That code is not right");
        EXPECT_EQ(edit()->text(), "");
        EXPECT_EQ(page->useRecovery(), c.recovery); // the mode stays

        // Switching modes clears the note and the field error.
        press("nembrix-auth-recovery-toggle");
        EXPECT_TRUE(note()->isHidden());
        EXPECT_EQ(field("nembrix-auth-code")->errorText(), "");
        host.reset();
        // The list belongs to the fixture and outlives the host, so it is emptied before the
        // second case.
        handed.clear();
    }
}

// resent and lastFailure exclude each other here: a good resend clears the failure and a failure
// clears the resent state. The waits below rely on this, since a value left over from the step
// before would let them pass at once.
TEST_F(TwoFactorPageTest, ResendShowsTheNoteUntilTheNextFailure) {
    open(challengeOf({"email"}, "a***@example.com"));
    service.enqueue("two-factor", FakeAccountsService::reply(200, QStringLiteral("sent")));
    press("nembrix-auth-resend");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->resent(); }));
    // The fallback is false, so a request without the resend key fails this check as well.
    EXPECT_TRUE(service.calls("two-factor").front().body.value("resend", false));
    EXPECT_FALSE(note()->isHidden());
    EXPECT_FALSE(note()->isError());
    EXPECT_EQ(note()->text(), en().codeResent());

    // A throttled resend shows the service's failure instead; nothing limits resending.
    service.enqueue("two-factor", FakeAccountsService::reply(429, QStringLiteral("throttled")));
    // Resend is disabled while the controller is busy, so the next press has to wait until the
    // previous request is completely finished.
    ASSERT_TRUE(waitIdle());
    press("nembrix-auth-resend");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    EXPECT_FALSE(page->resent());
    EXPECT_TRUE(note()->isError());
    EXPECT_EQ(note()->text(), en().failure(*page->lastFailure()).value());

    // A good resend again, then a wrong code replaces the note.
    service.enqueue("two-factor", FakeAccountsService::reply(200, QStringLiteral("sent")));
    ASSERT_TRUE(waitIdle());
    press("nembrix-auth-resend");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->resent(); }));
    // Also prepares the last step: with the throttled failure gone, the next wait for a failure
    // can only be met by the wrong code.
    EXPECT_FALSE(page->lastFailure().has_value());
    service.enqueue("two-factor", FakeAccountsService::reply(422, QStringLiteral("invalid_code")));
    ASSERT_TRUE(waitIdle());
    QTest::keyClicks(edit(), "999999");
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    EXPECT_FALSE(page->resent());
    EXPECT_TRUE(note()->isError());
    // Two good resends, one throttled resend and one wrong code make four requests, all to the
    // same endpoint.
    EXPECT_EQ(service.callCount("two-factor"), 4);
}

TEST_F(TwoFactorPageTest, BusyDisablesResendAndSwitchAndShowsTheRing) {
    open(challengeOf({"email"}, "a***@example.com"));
    TestHttpReply slow = FakeAccountsService::reply(200, QStringLiteral("sent"));
    // Holds the answer back for 300 ms so that the busy state lasts long enough to be inspected.
    // The 20 ms pump below gives the widgets time to follow the controller and stays well inside
    // that delay.
    slow.headDelay = std::chrono::milliseconds(300);
    service.enqueue("two-factor", slow);
    press("nembrix-auth-resend");
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-resend")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-recovery-toggle")->isEnabled());
    // The ring sits on the submit button even though it was the resend button that started the
    // request.
    EXPECT_TRUE(find<NembrixSubmitButton>("nembrix-auth-submit")->isBusy());
    EXPECT_FALSE(find<NembrixSubmitButton>("nembrix-auth-submit")->isEnabled());
    // The keyboard's done action does not send a code meanwhile.
    QTest::keyClicks(edit(), "123456");
    QTest::keyClick(edit(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return page->resent(); }));
    // One call is the resend itself, so the Return key pressed during the delay added none. The
    // count is taken after the answer has arrived, when the page is no longer busy.
    EXPECT_EQ(service.callCount("two-factor"), 1);
    EXPECT_TRUE(find<QPushButton>("nembrix-auth-resend")->isEnabled());
}

class TermsPageTest : public AuthPagesFixture {
protected:
    NembrixTermsScreen *page = nullptr;
    // Collects the addresses the page asks to open, in order. It isn't cleared between the cases
    // of a loop.
    QList<QUrl> opened;
    void open(NembrixAuthTermsRequired terms) {
        // Records the address instead of starting a browser, and is put in place before makeHost
        // so that the host is built with it.
        config.openExternal = [this](const QUrl &url) { opened << url; };
        makeHost();
        nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
        page = new NembrixTermsScreen(std::move(terms), nav);
        nav->pushPage(page);
        show();
    }
    // An argument left out stays an empty optional, which is how a test asks for the fallback. The
    // token is fixed because the accept test looks for "continue-1" in the request.
    static NembrixAuthTermsRequired termsOf(std::optional<QString> product = std::nullopt,
                                            std::optional<QString> termsUrl = std::nullopt,
                                            std::optional<QString> privacyUrl = std::nullopt,
                                            QStringList others = {}) {
        NembrixAuthTermsRequired t;
        t.status = QStringLiteral("terms_required");
        t.continueToken = QStringLiteral("continue-1");
        t.productName = std::move(product);
        t.termsUrl = std::move(termsUrl);
        t.privacyUrl = std::move(privacyUrl);
        t.otherProducts = std::move(others);
        return t;
    }
    NembrixAuthMessage *banner() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
    // Gives false both for a widget that doesn't exist and for one that is hidden, so callers
    // needn't know which way the page leaves something out.
    bool shown(const char *key) const {
        auto *w = find<QWidget>(key);
        return w && w->isVisibleTo(page);
    }
};

TEST_F(TermsPageTest, ProductAndLegalLinksFallBackToTheServerConfiguration) {
    struct Case {
        const char *name;
        bool loadServerConfig;
        NembrixAuthTermsRequired terms;
        QString product;
        std::optional<QString> termsUrl, privacyUrl;
    };
    // The controller keeps a loaded configuration, so the case without one comes first.
    const QList<Case> cases{
        {"the application's product without any configuration", false, termsOf(), "Loomdesk", std::nullopt,
         std::nullopt},
        {"requirement names everything", true,
         termsOf("Nembrix Draw", "https://draw.example/terms", "https://draw.example/privacy"), "Nembrix Draw",
         "https://draw.example/terms", "https://draw.example/privacy"},
        {"server configuration fills the gaps", true, termsOf(std::nullopt, "https://draw.example/terms"), "Loomdesk",
         "https://draw.example/terms", "https://loom.example/privacy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to run before open, because the page is expected to show the configured values as
        // soon as it is up.
        if (c.loadServerConfig) loadConfig(R"({"data":{"product_name":"Loomdesk",
            "terms_url":"https://loom.example/terms","privacy_url":"https://loom.example/privacy"}})");
        open(c.terms);
        EXPECT_EQ(page->productName(), c.product);
        EXPECT_EQ(find<QLabel>("nembrix-auth-title")->text(), en().termsTitle(c.product));
        EXPECT_TRUE(visibleTexts(page).contains(en().termsBody(c.product)));
        // A link without an address from either source is not shown at all, as in the first case.
        EXPECT_EQ(shown("nembrix-auth-terms-link"), c.termsUrl.has_value());
        EXPECT_EQ(shown("nembrix-auth-privacy-link"), c.privacyUrl.has_value());
        if (c.termsUrl) {
            press("nembrix-auth-terms-link");
            // Stops the test here if nothing was recorded, since last on an empty list is not
            // allowed.
            ASSERT_FALSE(opened.isEmpty());
            // Earlier cases have left their addresses in the list, so the newest entry is the one
            // that belongs to this press.
            EXPECT_EQ(opened.last(), QUrl(*c.termsUrl));
        }
        // None of these cases names other products, and then the container is not even created,
        // rather than created and hidden.
        EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("nembrix-auth-other-products")));
        host.reset();
    }
}

TEST_F(TermsPageTest, ListsTheOtherProductsInOrder) {
    open(termsOf(std::nullopt, std::nullopt, std::nullopt, {"Nembrix Draw", "Nembrix Sheets", "Nembrix Mail"}));
    auto *others = find<QWidget>("nembrix-auth-other-products");
    ASSERT_TRUE(others);
    EXPECT_TRUE(others->isVisibleTo(page));
    QStringList chips;
    // findChildren returns direct children in the order they were added, so comparing the two
    // lists also checks the order of the products.
    for (auto *chip : others->findChildren<QPushButton *>()) chips << chip->text();
    EXPECT_EQ(chips, QStringList({"Nembrix Draw", "Nembrix Sheets", "Nembrix Mail"}));
    EXPECT_TRUE(visibleTexts(page).contains(en().termsOtherProducts()));
}

TEST_F(TermsPageTest, AcceptingHandsTheSignedOutcomeOn) {
    loadConfig();
    open(termsOf());
    service.enqueue("accept-terms", signedReply());
    press("nembrix-auth-accept");
    ASSERT_TRUE(waitHanded());
    EXPECT_TRUE(std::holds_alternative<NembrixAuthSigned>(handed.front()));
    // The token from the requirement has to come back unchanged, as it ties the acceptance to the
    // sign-in that was interrupted.
    EXPECT_EQ(service.calls("accept-terms").front().body.value("continue_token", ""), "continue-1");
    EXPECT_TRUE(banner()->isHidden());
}

TEST_F(TermsPageTest, FailuresKeepAcceptExceptAnExpiredTokenWhichLeadsBackToSignIn) {
    loadConfig();
    open(termsOf());
    // An ordinary failure: the text, and Accept and Cancel stay for a retry.
    service.enqueue("accept-terms", FakeAccountsService::reply(503, QStringLiteral("unavailable")));
    press("nembrix-auth-accept");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->lastFailure().has_value(); }));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(banner()->isHidden());
    EXPECT_EQ(banner()->text(), en().failure(*page->lastFailure(), QStringLiteral("Loomdesk")).value());
    // The token is still usable after a 503, so the second press below can send the same request
    // again.
    EXPECT_TRUE(shown("nembrix-auth-accept"));
    EXPECT_TRUE(shown("nembrix-auth-cancel"));
    EXPECT_FALSE(shown("nembrix-auth-back-to-sign-in"));

    service.enqueue("accept-terms",
                    FakeAccountsService::reply(410, QStringLiteral("expired"), Json(), QStringLiteral("Expired")));
    press("nembrix-auth-accept");
    // The 503 has already filled lastFailure, so waiting for just any failure could end before the
    // second answer arrives. The reason tells the two apart.
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return page->lastFailure()->reason == NembrixAuthFailureReason::expired; }));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(banner()->text(), en().failure(*page->lastFailure(), QStringLiteral("Loomdesk")).value());
    // Trying again with an expired token is pointless, so Accept and Cancel give way to the single
    // button that leads back.
    EXPECT_FALSE(shown("nembrix-auth-accept"));
    EXPECT_FALSE(shown("nembrix-auth-cancel"));
    EXPECT_TRUE(shown("nembrix-auth-back-to-sign-in"));
    EXPECT_EQ(find<QPushButton>("nembrix-auth-back-to-sign-in")->text(), en().backToSignIn());

    // A page pushed in between goes too: back to the first page.
    nav->pushPage(new NembrixTermsScreen(termsOf(), nav));
    nav->pop();
    press("nembrix-auth-back-to-sign-in");
    // A depth of one means that the sign-in page pushed by open is the only page left.
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(qobject_cast<NembrixSignInScreen *>(nav->currentPage()));
}

// Accept pressed from the keyboard and refused as expired: Accept goes, and the keyboard goes to
// the one way on, Back to sign in, rather than to the terms link where Space opened the browser.
TEST_F(TermsPageTest, AnExpiredAcceptLeavesTheKeyboardOnBackToSignIn) {
    loadConfig();
    open(termsOf());
    // The requirement names no address, so the link comes from the loaded configuration. It must
    // be present, or the focus would have no wrong place to go and the test would prove nothing.
    ASSERT_TRUE(shown("nembrix-auth-terms-link"));
    auto *accept = find<QPushButton>("nembrix-auth-accept");
    accept->setFocus(Qt::TabFocusReason);
    service.enqueue("accept-terms",
                    FakeAccountsService::reply(410, QStringLiteral("expired"), Json(), QStringLiteral("Expired")));
    QTest::keyClick(accept, Qt::Key_Space);
    // Here no failure exists beforehand, so the optional is tested before its reason is read.
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return page->lastFailure() && page->lastFailure()->reason == NembrixAuthFailureReason::expired; }));
    ASSERT_TRUE(waitIdle());
    // Lets pending events run, so that the focus is read after the buttons have been swapped.
    testutil::pump(std::chrono::milliseconds(10));
    QWidget *focus = QApplication::focusWidget();
    // Qt returns null when no widget of the application has the focus, and the name is read from
    // this pointer next.
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->objectName(), "nembrix-auth-back-to-sign-in");
    // Sent to whichever widget holds the focus, just as a second Space from the user would be.
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_TRUE(opened.isEmpty()) << "no browser";
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(qobject_cast<NembrixSignInScreen *>(nav->currentPage()));
}

TEST_F(TermsPageTest, CancelGoesBackAndIsDisabledWhileBusy) {
    loadConfig();
    open(termsOf());
    // A slow failure rather than a success: the page stays open once the answer is in, so Cancel
    // can still be tried afterwards.
    TestHttpReply slow = FakeAccountsService::reply(503, QStringLiteral("unavailable"));
    slow.headDelay = std::chrono::milliseconds(300);
    service.enqueue("accept-terms", slow);
    press("nembrix-auth-accept");
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_FALSE(find<QPushButton>("nembrix-auth-cancel")->isEnabled());
    EXPECT_TRUE(find<NembrixSubmitButton>("nembrix-auth-accept")->isBusy());
    // Cancel becomes usable again when the request has ended, so the press must not come earlier.
    ASSERT_TRUE(waitIdle());
    press("nembrix-auth-cancel");
    // Cancel removes the terms page, taking the depth from two to one, and reports no outcome to
    // the application.
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(handed.isEmpty());
}
