// The verify-e-mail page over the real controller and the fake service, with a hand-driven
// clock and tickers: code entry, countdowns, the end of the code step and the link view.
#include "auth_pages_fixture.h"
#include "manual_ticker.h"

#include "nembrix_auth/ui/nembrix_verify_email_screen.h"
#include "toolkit/snack_bar.h"

#include "support/label_ink.h"
#include "support/qt_printers.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class VerifyEmailPageTest : public AuthPagesFixture {
protected:
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
    std::set<ManualTicker *> tickers;
    QPointer<NembrixVerifyEmailScreen> page;
    const NembrixAuthLocalizations en = NembrixAuthLocalizations::forLanguage(u"en");

    // The pages own tickers that point back into `tickers`: they go first.
    void TearDown() override { host.reset(); }

    static NembrixAuthVerifyEmail codeOutcome(std::optional<QString> email = QStringLiteral("ada@example.com"),
                                              std::optional<std::chrono::seconds> expiresIn = std::nullopt) {
        NembrixAuthVerifyEmail o;
        o.status = QStringLiteral("verify_email");
        o.verification = QStringLiteral("code");
        o.verifyToken = QStringLiteral("vt-1");
        o.email = email;
        o.expiresIn = expiresIn;
        return o;
    }
    static NembrixAuthVerifyEmail linkOutcome(std::optional<QString> email) {
        NembrixAuthVerifyEmail o;
        o.status = QStringLiteral("verify_email");
        o.verification = QStringLiteral("link");
        o.email = email;
        return o;
    }

    // The page on top of a first page, as the flow pushes it.
    void open(const NembrixAuthVerifyEmail &outcome) {
        if (!host) makeHost();
        auto *first = new QWidget;
        first->setObjectName(QStringLiteral("first-page"));
        nav->setFirstPage(first);
        NembrixVerifyEmailTiming timing;
        timing.clock = [this] { return now; };
        timing.makeTicker = [this] { return std::make_unique<ManualTicker>(tickers); };
        page = new NembrixVerifyEmailScreen(outcome, 60s, nav, timing);
        nav->pushPage(page);
        show();
    }
    // One second passes for every countdown on the page.
    void tick(int times = 1) {
        ManualTicker::tickAll(tickers, times);
    }
    bool anyTickerActive() const {
        return std::any_of(tickers.begin(), tickers.end(), [](ManualTicker *t) { return t->isActive(); });
    }
    QLineEdit *codeEdit() const { return field("nembrix-auth-email-code")->lineEdit(); }
    QPushButton *button(const char *key) const { return find<QPushButton>(key); }
    NembrixAuthMessage *note() const { return find<NembrixAuthMessage>("nembrix-auth-banner"); }
    std::optional<QString> noteText() const {
        auto *n = note();
        if (!n || n->isHidden()) return std::nullopt;
        return n->text();
    }
    QStringList snackBars() const {
        QStringList texts;
        auto *hostBar = toolkit::SnackBarHost::of(host.get());
        if (auto *bar = hostBar->currentBar())
            texts << bar->findChild<QLabel *>(QStringLiteral("snack-bar-text"))->text();
        for (int i = 0; i < hostBar->queued(); ++i) texts << QStringLiteral("(queued)");
        return texts;
    }
    // Pages popped with deleteLater go now: a test has no outer event loop to do it.
    bool pageDestroyed() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    }
    bool backOnFirstPage() const { return nav->depth() == 1 && nav->currentPage()->objectName() == "first-page"; }
};

} // namespace

TEST_F(VerifyEmailPageTest, TheSixthDigitSubmitsAndOnlyDigitsGetIn) {
    open(codeOutcome());
    EXPECT_EQ(find<QLabel>("nembrix-auth-title")->text(), en.verifyEmailTitle());
    EXPECT_EQ(page->focusProxy(), page->findChild<NembrixFormField *>());

    QTest::keyClicks(codeEdit(), QStringLiteral("12a3-4 "));
    EXPECT_EQ(codeEdit()->text(), "1234");
    QTest::keyClicks(codeEdit(), QStringLiteral("5"));
    testutil::pump(20ms);
    EXPECT_EQ(service.callCount("verify-email/code"), 0);

    // Verify with five digits checks the field and sends nothing.
    press("nembrix-auth-submit");
    EXPECT_EQ(field("nembrix-auth-email-code")->errorText(), en.verifyCodeSixDigits());
    testutil::pump(20ms);
    EXPECT_EQ(service.callCount("verify-email/code"), 0);

    TestHttpReply slow = signedReply();
    slow.headDelay = 60ms;
    service.enqueue("verify-email/code", slow);
    QTest::keyClicks(codeEdit(), QStringLiteral("69"));
    EXPECT_EQ(codeEdit()->text(), "123456"); // the seventh digit never gets in
    ASSERT_TRUE(controller->busy());
    // Busy: the button shows its ring, the way back is off; the field stays usable.
    EXPECT_TRUE(find<NembrixSubmitButton>("nembrix-auth-submit")->isBusy());
    EXPECT_FALSE(button("nembrix-auth-verify-different-email")->isEnabled());
    EXPECT_TRUE(codeEdit()->isEnabled());
    ASSERT_TRUE(waitHanded());
    EXPECT_TRUE(std::holds_alternative<NembrixAuthSigned>(handed.front()));
    ASSERT_EQ(service.callCount("verify-email/code"), 1);
    const auto body = service.calls("verify-email/code").front().body;
    EXPECT_EQ(body.value("code", ""), "123456");
    EXPECT_EQ(body.value("verify_token", ""), "vt-1");
    EXPECT_TRUE(session.credential());
    EXPECT_EQ(field("nembrix-auth-email-code")->errorText(), "");

    // A pasted code with spaces, or in Arabic-Indic digits, arrives as six ASCII digits.
    for (const QString &pasted : {QStringLiteral("98 76 54"), QString::fromUtf8("٩٨٧٦٥٤")}) {
        service.enqueue("verify-email/code", FakeAccountsService::reply(400, QStringLiteral("invalid_code")));
        codeEdit()->clear();
        codeEdit()->insert(pasted);
        ASSERT_TRUE(testutil::waitUntil([&] { return codeEdit()->text().isEmpty() && !controller->busy(); }));
        EXPECT_EQ(service.calls("verify-email/code").last().body.value("code", ""), "987654");
    }
}

// The empty field's label reads as every field's label does; the code itself is large and spaced,
// and the field keeps its height between the two.
TEST_F(VerifyEmailPageTest, TheEmptyCodeFieldShowsItsLabelInTheFieldsOwnFont) {
    open(codeOutcome());
    QLineEdit *edit = codeEdit();
    // Focus elsewhere: the label stands in the empty field.
    button("nembrix-auth-verify-different-email")->setFocus();
    testutil::pump(10ms);
    ASSERT_FALSE(edit->hasFocus());
    const int height = edit->height();
    const auto inkWidth = [&] {
        edit->repaint();
        const QImage shot = edit->grab().toImage();
        const QColor ground = shot.pixelColor(shot.width() / 2, 3);
        const auto [first, last] = testutil::inkColumns(
            shot, shot.rect().adjusted(14, 6, -14, -6), [&](const QColor &c) { return c != ground; });
        return first < 0 ? 0 : last - first + 1;
    };
    const QFont fieldFont = toolkit::Theme::of(edit).textTheme.bodyLarge.font();
    const int labelWidth = QFontMetrics(fieldFont).horizontalAdvance(en.verifyCodeField());
    EXPECT_NEAR(inkWidth(), labelWidth, 6) << "the label in the field's font, not the code's";

    edit->setText(QStringLiteral("123"));
    testutil::pump(10ms);
    EXPECT_EQ(edit->font().letterSpacing(), 8);
    EXPECT_GT(QFontInfo(edit->font()).pixelSize(), QFontInfo(fieldFont).pixelSize());
    EXPECT_EQ(edit->height(), height);
    edit->clear();
    testutil::pump(10ms);
    EXPECT_NEAR(inkWidth(), labelWidth, 6) << "again once the code is cleared";
}

TEST_F(VerifyEmailPageTest, WrongCodeClearsTheFieldAndShowsTheFailure) {
    struct Case {
        int attemptsLeft;
        bool stillOpen;
    };
    for (const Case &c : {Case{2, true}, Case{0, false}}) {
        SCOPED_TRACE(c.attemptsLeft);
        host.reset();
        open(codeOutcome());
        service.enqueue("verify-email/code",
                        FakeAccountsService::reply(400, QStringLiteral("invalid_code"),
                                                   Json{{"attempts_left", c.attemptsLeft}}, std::nullopt,
                                                   Json{{"code", {"That code is not right"}}}));
        type("nembrix-auth-email-code", "111111");
        ASSERT_TRUE(testutil::waitUntil([&] { return page->step()->error().has_value() && !controller->busy(); }));
        EXPECT_EQ(codeEdit()->text(), "");
        EXPECT_EQ(noteText(), en.failure(*page->step()->error(), scope->productName()));
        EXPECT_TRUE(note()->isError());
        EXPECT_EQ(field("nembrix-auth-email-code")->errorText(), "That code is not right");
        EXPECT_EQ(codeEdit()->isEnabled(), c.stillOpen);
        EXPECT_EQ(button("nembrix-auth-submit")->isEnabled(), c.stillOpen);
        EXPECT_TRUE(handed.isEmpty());
    }
    // Without attempts left only a new code opens the field again.
    tick(60);
    service.enqueue("verify-email/send", FakeAccountsService::reply(200, QStringLiteral("sent")));
    press("nembrix-auth-resend-code");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->step()->resent(); }));
    EXPECT_TRUE(codeEdit()->isEnabled());
    EXPECT_TRUE(button("nembrix-auth-submit")->isEnabled());
    EXPECT_EQ(noteText(), en.emailCodeResent());
    EXPECT_FALSE(note()->isError());
    EXPECT_EQ(button("nembrix-auth-resend-code")->text(), en.resendEmailCodeIn(60));
}

TEST_F(VerifyEmailPageTest, ResendCountsDownFromSixtyAndAThrottledOneFromTheRetryAfter) {
    open(codeOutcome());
    auto *resend = button("nembrix-auth-resend-code");
    EXPECT_EQ(resend->text(), "Resend code in 60 s");
    EXPECT_FALSE(resend->isEnabled());
    for (int n = 59; n >= 1; --n) {
        tick();
        ASSERT_EQ(resend->text(), en.resendEmailCodeIn(n));
        ASSERT_FALSE(resend->isEnabled());
    }
    tick();
    EXPECT_EQ(resend->text(), "Resend code");
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_FALSE(anyTickerActive());

    service.enqueue("verify-email/send",
                    FakeAccountsService::reply(429, QStringLiteral("throttled"), Json{{"retry_after", 30}}));
    press("nembrix-auth-resend-code");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->step()->error().has_value() && !controller->busy(); }));
    EXPECT_EQ(resend->text(), en.resendEmailCodeIn(30));
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_EQ(noteText(), en.failure(*page->step()->error(), scope->productName()));
    tick(29);
    EXPECT_EQ(resend->text(), en.resendEmailCodeIn(1));
    tick();
    EXPECT_EQ(resend->text(), en.resendEmailCode());
    EXPECT_TRUE(resend->isEnabled());
}

TEST_F(VerifyEmailPageTest, TheEndOfTheCodeStepReturnsToTheFirstPageWithOneSnackBar) {
    struct Case {
        const char *name;
        std::function<void()> act;
        QString message;
    };
    const QList<Case> cases{
        {"already verified on submit",
         [this] {
             service.enqueue("verify-email/code", FakeAccountsService::reply(200, QStringLiteral("already_verified")));
             type("nembrix-auth-email-code", "123456");
         },
         en.alreadyVerified()},
        {"refused as unauthenticated",
         [this] {
             service.enqueue("verify-email/code", FakeAccountsService::reply(401, QStringLiteral("unauthenticated")));
             type("nembrix-auth-email-code", "123456");
         },
         en.verifyCodeExpiredSignIn()},
        {"ran out of time before a resend",
         [this] {
             tick(60);
             now = now.addSecs(601);
             press("nembrix-auth-resend-code");
         },
         en.verifyCodeExpiredSignIn()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        open(codeOutcome(QStringLiteral("ada@example.com"), 600s));
        c.act();
        ASSERT_TRUE(testutil::waitUntil([&] { return backOnFirstPage() && !controller->busy(); }));
        testutil::pump(20ms);
        EXPECT_EQ(snackBars(), QStringList{c.message});
        EXPECT_TRUE(handed.isEmpty());
        // The page is gone; nothing it left behind reacts again.
        EXPECT_TRUE(pageDestroyed());
        tick(5);
        EXPECT_EQ(snackBars(), QStringList{c.message});
        toolkit::SnackBarHost::of(host.get())->clear();
    }

    // "Use a different email" goes back without a note.
    host.reset();
    open(codeOutcome());
    press("nembrix-auth-verify-different-email");
    EXPECT_TRUE(backOnFirstPage());
    testutil::pump(20ms);
    EXPECT_TRUE(snackBars().isEmpty());
}

TEST_F(VerifyEmailPageTest, SubtitleNamesTheAddressWhenOneIsKnown) {
    const auto shows = [this](const QString &text) {
        const auto labels = page->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel *l) { return l->text() == text && !l->isHidden(); });
    };
    open(codeOutcome());
    EXPECT_TRUE(shows(en.verifyCodeBodyTo("ada@example.com")));
    host.reset();
    open(codeOutcome(std::nullopt));
    EXPECT_TRUE(shows(en.verifyCodeBody()));
}

TEST_F(VerifyEmailPageTest, LinkViewWithoutAnyCodeStep) {
    // A code outcome without a token, or a service that has no codes, confirms by link.
    NembrixAuthVerifyEmail noToken = codeOutcome();
    noToken.verifyToken.reset();
    NembrixAuthVerifyEmail unsupported = linkOutcome(QStringLiteral("ada@example.com"));
    unsupported.status = QStringLiteral("code_unsupported");
    for (const auto &outcome : {noToken, unsupported}) {
        host.reset();
        open(outcome);
        EXPECT_TRUE(page->showsLinkView());
        EXPECT_FALSE(page->step());
        EXPECT_FALSE(anyTickerActive());
        EXPECT_EQ(find<NembrixAuthMessage>("nembrix-auth-verify-body")->text(), en.verifyEmailBodyTo("ada@example.com"));
        EXPECT_EQ(noteText(), std::nullopt);
        EXPECT_FALSE(field("nembrix-auth-verify-email")->isVisible()); // the address is known
        auto *resend = button("nembrix-auth-resend-verification");
        EXPECT_EQ(resend->text(), en.resendVerification());
        EXPECT_TRUE(resend->isEnabled());
        EXPECT_FALSE(find<QWidget>("nembrix-auth-email-code"));
    }

    // Resending goes to the known address and starts the cooldown.
    service.enqueue("resend-verification", FakeAccountsService::reply(200, QStringLiteral("sent")));
    press("nembrix-auth-resend-verification");
    ASSERT_TRUE(testutil::waitUntil([&] { return noteText().has_value() && !controller->busy(); }));
    EXPECT_EQ(service.calls("resend-verification").front().body.value("email", ""), "ada@example.com");
    EXPECT_EQ(noteText(), en.verificationResent());
    auto *resend = button("nembrix-auth-resend-verification");
    EXPECT_EQ(resend->text(), "Resend in 60 s");
    EXPECT_FALSE(resend->isEnabled());
    tick();
    EXPECT_EQ(resend->text(), en.resendVerificationIn(59));
    tick(59);
    EXPECT_EQ(resend->text(), en.resendVerification());
    EXPECT_TRUE(resend->isEnabled());

    // A throttled resend shows why and counts down from the service's wait.
    service.enqueue("resend-verification",
                    FakeAccountsService::reply(429, QStringLiteral("throttled"), Json{{"retry_after", 30}}));
    press("nembrix-auth-resend-verification");
    ASSERT_TRUE(testutil::waitUntil([&] { return note()->isError() && !controller->busy(); }));
    NembrixAuthFailure throttled;
    throttled.reason = NembrixAuthFailureReason::throttled;
    throttled.retryAfter = 30s;
    EXPECT_EQ(noteText(), en.failure(throttled, scope->productName()));
    EXPECT_EQ(resend->text(), en.resendVerificationIn(30));
    EXPECT_FALSE(resend->isEnabled());
    tick(30);
    EXPECT_TRUE(resend->isEnabled());

    // Any other failure keeps the button ready.
    service.enqueue("resend-verification", FakeAccountsService::reply(503, QStringLiteral("unavailable")));
    press("nembrix-auth-resend-verification");
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(note()->isError());
    EXPECT_TRUE(resend->isEnabled());

    press("nembrix-auth-verify-back");
    EXPECT_TRUE(backOnFirstPage());
}

TEST_F(VerifyEmailPageTest, AMaskedAddressIsShownButNeverMailed) {
    open(linkOutcome(QStringLiteral("a***@example.com")));
    EXPECT_EQ(find<NembrixAuthMessage>("nembrix-auth-verify-body")->text(), en.verifyEmailBodyTo("a***@example.com"));
    auto *email = field("nembrix-auth-verify-email");
    ASSERT_TRUE(email->isVisible());

    press("nembrix-auth-resend-verification");
    EXPECT_EQ(email->errorText(), en.required());
    type("nembrix-auth-verify-email", "not-an-address");
    press("nembrix-auth-resend-verification");
    EXPECT_EQ(email->errorText(), en.invalidEmail());
    testutil::pump(20ms);
    EXPECT_EQ(service.callCount("resend-verification"), 0);

    service.enqueue("resend-verification", FakeAccountsService::reply(200, QStringLiteral("sent")));
    type("nembrix-auth-verify-email", " ada@example.com ");
    press("nembrix-auth-resend-verification");
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(service.callCount("resend-verification"), 1);
    EXPECT_EQ(service.calls("resend-verification").front().body.value("email", ""), "ada@example.com");
    EXPECT_EQ(noteText(), en.verificationResent());

    // With the flow's last e-mail known, that one is used and no field is offered.
    host.reset();
    service.enqueue("login", FakeAccountsService::reply(200, QStringLiteral("verify_email"),
                                                        Json{{"email", "m***@example.com"}}));
    const NembrixAuthOutcome signIn = testutil::run(controller->signIn("me@example.com", "pw"));
    ASSERT_TRUE(std::holds_alternative<NembrixAuthVerifyEmail>(signIn));
    open(std::get<NembrixAuthVerifyEmail>(signIn));
    EXPECT_TRUE(page->showsLinkView());
    EXPECT_EQ(find<NembrixAuthMessage>("nembrix-auth-verify-body")->text(), en.verifyEmailBodyTo("m***@example.com"));
    EXPECT_FALSE(field("nembrix-auth-verify-email")->isVisible());
    service.enqueue("resend-verification", FakeAccountsService::reply(200, QStringLiteral("sent")));
    press("nembrix-auth-resend-verification");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(service.calls("resend-verification").last().body.value("email", ""), "me@example.com");
}

TEST_F(VerifyEmailPageTest, TheCodeStepSwitchingToALinkOpensTheLinkViewWithItsCountdown) {
    open(codeOutcome());
    service.enqueue("verify-email/code", FakeAccountsService::reply(200, QStringLiteral("verify_email"),
                                                                    Json{{"verification", "link"}}));
    type("nembrix-auth-email-code", "123456");
    ASSERT_TRUE(testutil::waitUntil([&] { return page->showsLinkView() && !controller->busy(); }));
    testutil::pump(10ms);
    EXPECT_FALSE(find<QWidget>("nembrix-auth-email-code"));
    EXPECT_EQ(noteText(), en.verificationResent());
    auto *resend = button("nembrix-auth-resend-verification");
    ASSERT_TRUE(resend);
    EXPECT_TRUE(resend->isVisible());
    EXPECT_EQ(resend->text(), en.resendVerificationIn(60));
    EXPECT_FALSE(resend->isEnabled());
    tick(60);
    EXPECT_EQ(resend->text(), en.resendVerification());
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(VerifyEmailPageTest, LeavingWhileAnAnswerIsOutstandingChangesNothingAfterwards) {
    struct Case {
        const char *name;
        NembrixAuthVerifyEmail outcome;
        const char *path;
        TestHttpReply reply;
        const char *fieldKey; // typed into to start the call; none presses resend
    };
    const QList<Case> cases{
        {"code already verified", codeOutcome(), "verify-email/code",
         FakeAccountsService::reply(200, QStringLiteral("already_verified")), "nembrix-auth-email-code"},
        {"code signed", codeOutcome(), "verify-email/code", signedReply(), "nembrix-auth-email-code"},
        {"link resend", linkOutcome(QStringLiteral("ada@example.com")), "resend-verification",
         FakeAccountsService::reply(429, QStringLiteral("throttled"), Json{{"retry_after", 30}}), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        handed.clear();
        open(c.outcome);
        TestHttpReply slow = c.reply;
        slow.headDelay = 80ms;
        service.enqueue(c.path, slow);
        if (c.fieldKey)
            type(c.fieldKey, "123456");
        else
            press("nembrix-auth-resend-verification");
        ASSERT_TRUE(controller->busy());
        ASSERT_TRUE(nav->pop());
        ASSERT_TRUE(waitIdle());
        testutil::pump(30ms);
        EXPECT_TRUE(backOnFirstPage());
        EXPECT_TRUE(pageDestroyed());
        EXPECT_TRUE(handed.isEmpty());
        EXPECT_TRUE(snackBars().isEmpty());
        tick(3);
    }
}
