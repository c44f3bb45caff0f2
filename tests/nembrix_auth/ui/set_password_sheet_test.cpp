// The password sheet (change, set, passwordless) over the real controller and the fake service.
#include "english_texts.h"
#include "auth_pages_fixture.h"

#include "nembrix_auth/ui/nembrix_set_password_sheet.h"
#include "toolkit/async.h"
#include "toolkit/modal.h"

#include "support/qt_printers.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {
using authtexts::en;

TestHttpReply done() { return FakeAccountsService::reply(200, QStringLiteral("ok")); }

// The message is the same "Refused" for every caller, while the tests compare the banner with the
// texts of en(), so a banner that repeated the service's message would be noticed.
TestHttpReply refused(int http, const char *status, const Json &errors = Json()) {
    return FakeAccountsService::reply(http, QString::fromLatin1(status), Json(), QStringLiteral("Refused"), errors);
}
} // namespace

// Opens the sheet over an empty page and gives the tests short ways to fill, press and read it by
// object name. The sheet's end is recorded by background tasks: the change and set modes store
// their bool in result, the passwordless mode sets passwordlessClosed. The lookups return null or
// an empty text once the sheet is gone, so tests can call them after a close.
class SetPasswordSheetTest : public AuthPagesFixture {
protected:
    // Shared with the tasks that wait for the sheet: a sheet still open at the end of a
    // test closes while the fixture is taken down.
    std::shared_ptr<std::optional<bool>> resultBox = std::make_shared<std::optional<bool>>();
    std::shared_ptr<bool> closedBox = std::make_shared<bool>(false);
    // These references are bound to the objects in the boxes above, so the boxes must be declared
    // first and never be pointed at another object. Use result.reset() to clear the value;
    // replacing resultBox would leave result on the old one.
    std::optional<bool> &result = *resultBox;
    bool &passwordlessClosed = *closedBox;

    // The host has to exist before nav is used, and the sheet needs a page as its context, so an
    // empty widget is set as the first page.
    void SetUp() override {
        AuthPagesFixture::SetUp();
        makeHost();
        nav->setFirstPage(new QWidget(nav));
        show();
    }

    // The settings open the sheet for a signed-in account: the calls carry its token.
    void signIn() {
        // The reply is queued before the call that consumes it. The password "old" plays no part
        // in the outcome, since the queued answer decides it.
        service.enqueue("login", signedReply());
        testutil::run(controller->signIn(QStringLiteral("user@example.com"), QStringLiteral("old")));
        ASSERT_TRUE(session.credential());
    }

    void openSetPassword(bool hasPassword) {
        QWidget *context = nav->currentPage();
        QCoro::Task<bool> shown = showNembrixSetPasswordSheet(context, controller.get(), hasPassword);
        // The task and the box are parameters, so the coroutine frame owns both for as long as the
        // sheet is open. The value is written only after the sheet has ended, which is why tests
        // wait on result instead of reading it straight after a close.
        toolkit::fireAndForget([](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
            *out = co_await std::move(t);
        }(std::move(shown), resultBox));
        testutil::pump(std::chrono::milliseconds(10));
        // A failed ASSERT returns from this helper only, so a test that goes on to use the sheet
        // has to check it again itself.
        ASSERT_TRUE(sheet());
    }

    void openPasswordless(std::optional<QString> email) {
        QWidget *context = nav->currentPage();
        QCoro::Task<> shown = showNembrixPasswordlessSheet(context, controller.get(), std::move(email));
        // This mode has no result to report, so the task only notes that the sheet has ended.
        toolkit::fireAndForget([](QCoro::Task<> t, std::shared_ptr<bool> closed) -> QCoro::Task<> {
            co_await std::move(t);
            *closed = true;
        }(std::move(shown), closedBox));
        testutil::pump(std::chrono::milliseconds(10));
        ASSERT_TRUE(sheet());
    }

    toolkit::ModalOverlay *overlay() const { return toolkit::ModalOverlay::topOf(host.get()); }
    // Looked up afresh on each call and null when no overlay is open or its content is another
    // widget. Do not keep the pointer across a close.
    NembrixSetPasswordSheet *sheet() const {
        auto *o = overlay();
        return o ? qobject_cast<NembrixSetPasswordSheet *>(o->content()) : nullptr;
    }
    // Null when there is no sheet, or when the named child is not a T.
    template <typename T = QWidget>
    T *inSheet(const char *key) const {
        return sheet() ? sheet()->findChild<T *>(QString::fromLatin1(key)) : nullptr;
    }
    toolkit::TextField *sheetField(const char *key) const { return inSheet<toolkit::TextField>(key); }
    // Shown on the sheet (the sheet itself may be scrolled).
    bool onSheet(const char *key) const {
        QWidget *w = inSheet(key);
        // isVisibleTo asks whether the widget is hidden anywhere between itself and the sheet. It
        // ignores the state of the window above, so the answer does not depend on the host being
        // shown.
        return w && w->isVisibleTo(sheet());
    }
    // Replaces the whole text of the field and fails the test with the key when the field is
    // missing.
    void fill(const char *key, const QString &text) const {
        auto *f = sheetField(key);
        ASSERT_TRUE(f) << key;
        f->setText(text);
    }
    // click() does nothing on a disabled button, so a tap that should send a request also needs a
    // check that the request arrived.
    void tap(const char *key) const {
        auto *b = inSheet<QAbstractButton>(key);
        ASSERT_TRUE(b) << key;
        b->click();
    }
    // A hidden banner reads as empty even if it still holds an old text. Comparing with ""
    // therefore means that the user sees no banner.
    QString banner() const {
        auto *b = inSheet<NembrixAuthMessage>("nembrix-auth-banner");
        return b && b->isVisibleTo(sheet()) ? b->text() : QString();
    }
    QString notice() const {
        auto *b = inSheet<NembrixAuthMessage>("nembrix-auth-notice");
        return b && b->isVisibleTo(sheet()) ? b->text() : QString();
    }
    // A missing field also reads as empty, which lets the set mode, without a current password
    // field, share checks with the change mode.
    QString errorOf(const char *key) const { return sheetField(key) ? sheetField(key)->errorText() : QString(); }
    // n is the total number of calls to the path so far, not the number of new ones; tests that
    // loop pass the earlier count plus one. The count alone shows only that the request arrived,
    // so the controller must also have finished with the answer.
    bool waitReplies(const QString &path, int n) {
        return testutil::waitUntil([&] { return service.callCount(path) >= n && !controller->busy(); }) &&
               waitIdle();
    }
};

// The flags in each row follow the order of the checks below: explanation, current password, the
// new password pair with its Save button, e-mail field, link button.
TEST_F(SetPasswordSheetTest, EachModeShowsItsTitleAndControls) {
    struct Case {
        const char *name;
        bool passwordless, hasPassword;
        std::optional<QString> email;
        QString title;
        bool body, current, passwords, emailField, linkButton;
    };
    const QList<Case> cases{
        {"change", false, true, std::nullopt, QStringLiteral("Change password"), false, true, true, false, false},
        {"set", false, false, std::nullopt, QStringLiteral("Set a password"), false, false, true, false, true},
        {"passwordless, known e-mail", true, false, QStringLiteral(" user@example.com "),
         QStringLiteral("This account has no password"), true, false, false, false, true},
        {"passwordless, blank e-mail", true, false, QStringLiteral("   "),
         QStringLiteral("This account has no password"), true, false, false, true, true},
        {"passwordless, no e-mail", true, false, std::nullopt, QStringLiteral("This account has no password"), true,
         false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.passwordless)
            openPasswordless(c.email);
        else
            openSetPassword(c.hasPassword);
        // The helper's own ASSERT cannot stop this loop, and the lines below use the sheet without
        // a null check.
        ASSERT_TRUE(sheet());
        EXPECT_EQ(inSheet<QLabel>("nembrix-auth-sheet-title")->text(), c.title);
        EXPECT_EQ(onSheet("nembrix-auth-sheet-body"), c.body);
        if (c.body) {
            EXPECT_EQ(inSheet<QLabel>("nembrix-auth-sheet-body")->text(),
                      "You signed up with Google or Apple. Continue with the same button, or get an email link to "
                      "set a password.");
        }
        EXPECT_EQ(onSheet("nembrix-auth-current-password"), c.current);
        EXPECT_EQ(onSheet("nembrix-auth-password"), c.passwords);
        EXPECT_EQ(onSheet("nembrix-auth-password-confirm"), c.passwords);
        EXPECT_EQ(onSheet("nembrix-auth-submit"), c.passwords);
        EXPECT_EQ(onSheet("nembrix-auth-passwordless-email"), c.emailField);
        EXPECT_EQ(onSheet("nembrix-auth-send-set-password-link"), c.linkButton);
        if (c.linkButton) {
            EXPECT_EQ(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->text(), "Email me a link");
        }
        EXPECT_EQ(banner(), "");
        EXPECT_EQ(notice(), "");
        // The next case looks up the topmost overlay, so this one has to be gone first.
        overlay()->close();
        testutil::pump(std::chrono::milliseconds(5));
    }
}

TEST_F(SetPasswordSheetTest, SavingClosesTheSheetWithTrue) {
    struct Case {
        const char *name;
        bool hasPassword;
    };
    for (const Case &c : {Case{"change", true}, Case{"set", false}}) {
        SCOPED_TRACE(c.name);
        signIn();
        // Without the reset the second case would find the true of the first and stop waiting at
        // once.
        result.reset();
        openSetPassword(c.hasPassword);
        service.enqueue("password", done());
        if (c.hasPassword) fill("nembrix-auth-current-password", "old secret");
        fill("nembrix-auth-password", "new secret 1");
        fill("nembrix-auth-password-confirm", "new secret 1");
        tap("nembrix-auth-submit");
        // Waits for the sheet to end, not just for the reply: the result is written after the
        // sheet has closed.
        ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(*result);
        EXPECT_FALSE(overlay());
        // Calls pile up over the two cases, so the latest one belongs to this case.
        const auto call = service.calls("password").back();
        ASSERT_TRUE(call.authorization);
        EXPECT_EQ(*call.authorization, "Bearer access-1");
        EXPECT_EQ(call.body.value("password", ""), "new secret 1");
        EXPECT_EQ(call.body.value("password_confirmation", ""), "new secret 1");
        // In the set mode the key must be absent altogether; an empty current_password in the body
        // would fail here.
        EXPECT_EQ(call.body.contains("current_password"), c.hasPassword);
        if (c.hasPassword) {
            EXPECT_EQ(call.body.value("current_password", ""), "old secret");
        }
    }
}

// Covers two ways of dismissing, by key and by mouse. The key goes to a line edit inside the
// sheet, so it also shows that Esc works while a field is in use.
TEST_F(SetPasswordSheetTest, DismissingYieldsFalseAndSendsNothing) {
    struct Case {
        const char *name;
        std::function<void(toolkit::ModalOverlay *)> dismiss;
    };
    const QList<Case> cases{
        {"Esc in a field",
         [](toolkit::ModalOverlay *o) {
             QTest::keyClick(o->content()->findChild<QLineEdit *>(), Qt::Key_Escape);
         }},
        {"click on the scrim", [](toolkit::ModalOverlay *o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(5, 5)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        result.reset();
        openSetPassword(true);
        // A started form makes sure that dismissing neither saves nor keeps what was typed from
        // being dropped.
        fill("nembrix-auth-current-password", "old");
        c.dismiss(overlay());
        ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_FALSE(overlay());
    }
    // Checked after the loop, so the zero covers both cases.
    EXPECT_EQ(service.callCount("password"), 0);

    // The passwordless sheet ends when it is dismissed too.
    openPasswordless(QStringLiteral("user@example.com"));
    overlay()->close();
    EXPECT_TRUE(testutil::waitUntil([&] { return passwordlessClosed; }));
}

// Each case opens a new sheet, saves with bad input and expects messages, no request and the focus
// on the first wrong field. The last parts cover input that passes, and a minimum that comes from
// the configuration.
TEST_F(SetPasswordSheetTest, ChecksTheFormOnlyWhenSaving) {
    struct Case {
        const char *name;
        bool hasPassword;
        QString current, password, confirm;
        QString currentError, passwordError, confirmError;
    };
    const QString required = QStringLiteral("Required");
    const QString mismatch = QStringLiteral("Passwords do not match");
    auto check = [&](const Case &c) {
        SCOPED_TRACE(c.name);
        openSetPassword(c.hasPassword);
        if (c.hasPassword) fill("nembrix-auth-current-password", c.current);
        fill("nembrix-auth-password", c.password);
        fill("nembrix-auth-password-confirm", c.confirm);
        // Nothing is checked while typing.
        EXPECT_EQ(errorOf("nembrix-auth-password"), "");
        EXPECT_EQ(errorOf("nembrix-auth-password-confirm"), "");
        // Compared again after saving, so the check holds whatever number of calls came before.
        const int before = service.callCount("password");
        // Saved from the keyboard, on the Save button.
        auto *save = inSheet<QAbstractButton>("nembrix-auth-submit");
        // Focus is put on the button on purpose: Space presses a focused button, and the later
        // typing check means something only if the focus had to move away from here.
        save->setFocus(Qt::TabFocusReason);
        QTest::keyClick(save, Qt::Key_Space);
        waitIdle();
        EXPECT_EQ(errorOf("nembrix-auth-current-password"), c.currentError);
        EXPECT_EQ(errorOf("nembrix-auth-password"), c.passwordError);
        EXPECT_EQ(errorOf("nembrix-auth-password-confirm"), c.confirmError);
        EXPECT_EQ(service.callCount("password"), before);
        // What is typed next goes into the first field to put right.
        const char *firstWrong = !c.currentError.isEmpty()    ? "nembrix-auth-current-password"
                                 : !c.passwordError.isEmpty() ? "nembrix-auth-password"
                                                              : "nembrix-auth-password-confirm";
        // Keeps the text as it was so that the typed letter can be seen to join it. In the blank
        // current password case two spaces become two spaces and an x; a letter that went to
        // another field, or replaced the text, would fail.
        const QString held = sheetField(firstWrong)->text();
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), "x");
        EXPECT_EQ(sheetField(firstWrong)->text(), held + "x") << firstWrong;
        EXPECT_TRUE(overlay());
        overlay()->close();
        testutil::pump(std::chrono::milliseconds(5));
    };
    // No configuration loaded: at least 8 characters.
    const QString tooShort8 = QStringLiteral("Use at least 8 characters");
    // Seven characters are one short of the default of 8. The confirmation differs only in the
    // case of its last letter, so the comparison is exact. Two empty fields give Required but no
    // mismatch. A current password of two spaces counts as missing, while spaces in a new password
    // count as characters, as shown below.
    for (const Case &c : QList<Case>{
             {"seven characters", false, {}, "1234567", "1234567", {}, tooShort8, {}},
             {"confirmation differs", false, {}, "long enough", "long enougH", {}, {}, mismatch},
             {"empty new password", false, {}, "", "", {}, required, {}},
             {"blank current password", true, "  ", "long enough", "long enough", required, {}, {}},
             {"everything wrong at once", true, "", "short", "other", required, tooShort8, mismatch},
         })
        check(c);

    // Eight spaces are a password of eight characters, sent as typed; the confirmation's
    // action key saves.
    openSetPassword(false);
    service.enqueue("password", done());
    fill("nembrix-auth-password", "        ");
    fill("nembrix-auth-password-confirm", "        ");
    // The key goes to the inner line edit, the widget that takes the typing, not to the TextField
    // around it.
    QTest::keyClick(sheetField("nembrix-auth-password-confirm")->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitReplies("password", 1));
    EXPECT_EQ(service.calls("password").front().body.value("password", ""), "        ");
    EXPECT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));

    // The service's minimum wins once its configuration is loaded.
    loadConfig(R"({"data":{"password_min_length":12}})");
    // The eleven characters would pass the default of 8 and fail 12, so the message proves that
    // the loaded minimum is in use.
    check({"eleven characters with a minimum of 12", false, {}, "12345678901", "12345678901", {},
           QStringLiteral("Use at least 12 characters"), {}});
}

// Every refusal leaves the sheet open with its texts, and the cases differ in where the message
// goes: the banner, a field, or both.
TEST_F(SetPasswordSheetTest, RefusedSaveStaysOnTheSheet) {
    struct Case {
        const char *name;
        TestHttpReply reply;
        QString banner, currentError, passwordError;
    };
    // Only the first message of a field is shown, so "second" must not appear. A weak password is
    // the exception to the banner rule: its text goes to the new password field alone, taken from
    // the reply when there is one and from the app's own texts otherwise.
    const QList<Case> cases{
        {"wrong current password",
         refused(422, "invalid_credentials", Json{{"current_password", {"Current password is wrong", "second"}}}),
         en().errInvalidCredentials(), "Current password is wrong", ""},
        {"another field error",
         refused(422, "validation", Json{{"password", {"Too common"}}}), en().errValidation(), "", "Too common"},
        {"too weak: the text goes under the new password only",
         FakeAccountsService::reply(422, QStringLiteral("weak_password")), "", "", en().errWeakPassword()},
        {"too weak with the service's own words", refused(422, "weak_password", Json{{"password", {"Add a digit"}}}),
         "", "", "Add a digit"},
        {"server failure", FakeAccountsService::reply(500, std::nullopt), en().errServer(), "", ""},
    };
    // One sign-in serves all cases, since none of the refusals here is meant to end the session.
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        result.reset();
        openSetPassword(true);
        service.enqueue("password", c.reply);
        fill("nembrix-auth-current-password", "old");
        fill("nembrix-auth-password", "new secret 1");
        fill("nembrix-auth-password-confirm", "new secret 1");
        // Calls add up over the cases, so the wait needs this case's starting count: 0 for the
        // first, 1 for the second and so on.
        const int before = service.callCount("password");
        tap("nembrix-auth-submit");
        ASSERT_TRUE(waitReplies("password", before + 1));
        ASSERT_TRUE(sheet());
        // The sheet's task must still be running; a value here would mean that a refusal had
        // closed the sheet.
        EXPECT_FALSE(result.has_value());
        ASSERT_TRUE(sheet()->lastFailure());
        EXPECT_EQ(banner(), c.banner);
        EXPECT_EQ(errorOf("nembrix-auth-current-password"), c.currentError);
        EXPECT_EQ(errorOf("nembrix-auth-password"), c.passwordError);
        // The texts stay for another try, and the button works again.
        EXPECT_EQ(sheetField("nembrix-auth-password")->text(), "new secret 1");
        EXPECT_TRUE(inSheet<QPushButton>("nembrix-auth-submit")->isEnabled());
        overlay()->close();
        // Closing after a failed save counts as a dismissal, so the result is false.
        ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
    }
}

TEST_F(SetPasswordSheetTest, PasswordlessLinkGoesToTheKnownAddressAtOnce) {
    // The spaces around the address are there to be trimmed: the request below must carry it
    // without them.
    openPasswordless(QStringLiteral("  user@example.com "));
    service.enqueue("forgot", done());
    tap("nembrix-auth-send-set-password-link");
    ASSERT_TRUE(waitReplies("forgot", 1));
    EXPECT_EQ(service.calls("forgot").front().body.value("email", ""), "user@example.com");
    // No account is signed in here, so the link is asked for by address through "forgot" and not
    // through the path used by the set mode.
    EXPECT_EQ(service.callCount("set-password-link"), 0);
    EXPECT_EQ(notice(), "Check your inbox for a link to set your password.");
    EXPECT_FALSE(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->isEnabled());
    // The sheet stays open until the user closes it; a second press sends nothing.
    EXPECT_TRUE(sheet());
    // Calls the method directly because the disabled button would swallow a click. This tests the
    // sheet's own guard against a second request.
    sheet()->sendLink();
    waitIdle();
    EXPECT_EQ(service.callCount("forgot"), 1);
    EXPECT_FALSE(passwordlessClosed);
}

TEST_F(SetPasswordSheetTest, PasswordlessWithoutAnAddressAsksForOne) {
    openPasswordless(QStringLiteral("   "));
    struct Attempt {
        QString typed, error;
    };
    // One empty and one malformed address, to tell the two messages apart. Neither may reach the
    // service, which the count after the loop confirms.
    for (const Attempt &a : {Attempt{"", "Required"}, Attempt{"user@example", "Enter a valid email address"}}) {
        SCOPED_TRACE(a.typed.toStdString());
        fill("nembrix-auth-passwordless-email", a.typed);
        tap("nembrix-auth-send-set-password-link");
        waitIdle();
        EXPECT_EQ(errorOf("nembrix-auth-passwordless-email"), a.error);
    }
    EXPECT_EQ(service.callCount("forgot"), 0);

    // A refused request keeps the field and the button for another try.
    service.enqueue("forgot", refused(429, "throttled"));
    fill("nembrix-auth-passwordless-email", " typed@example.com ");
    tap("nembrix-auth-send-set-password-link");
    ASSERT_TRUE(waitReplies("forgot", 1));
    EXPECT_EQ(banner(), en().errThrottled());
    EXPECT_EQ(notice(), "");
    EXPECT_TRUE(onSheet("nembrix-auth-passwordless-email"));
    EXPECT_TRUE(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->isEnabled());

    // The action key of the field sends; once sent, the field goes and the note stays.
    service.enqueue("forgot", done());
    QTest::keyClick(sheetField("nembrix-auth-passwordless-email")->lineEdit(), Qt::Key_Return);
    // The refused attempt counts too, so the second request brings the total to 2.
    ASSERT_TRUE(waitReplies("forgot", 2));
    EXPECT_EQ(service.calls("forgot").back().body.value("email", ""), "typed@example.com");
    EXPECT_EQ(banner(), "");
    EXPECT_EQ(notice(), "Check your inbox for a link to set your password.");
    EXPECT_FALSE(onSheet("nembrix-auth-passwordless-email"));
    EXPECT_FALSE(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->isEnabled());
}

// Follows one sheet through three requests: a link that fails, a link that is sent, and a save
// that fails. It pins how the note, the banner and the link button change at each step.
TEST_F(SetPasswordSheetTest, SetModeLinkThenAFailedSaveEnablesTheLinkAgain) {
    signIn();
    openSetPassword(false);
    // A failed link request shows its text and leaves the button enabled.
    service.enqueue("set-password-link", FakeAccountsService::reply(503, std::nullopt));
    tap("nembrix-auth-send-set-password-link");
    ASSERT_TRUE(waitReplies("set-password-link", 1));
    EXPECT_EQ(banner(), en().errUnavailable());
    EXPECT_TRUE(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->isEnabled());

    service.enqueue("set-password-link", done());
    tap("nembrix-auth-send-set-password-link");
    ASSERT_TRUE(waitReplies("set-password-link", 2));
    const auto call = service.calls("set-password-link").back();
    // The body is empty because the token identifies the account; no address is sent, unlike in
    // the passwordless mode.
    EXPECT_EQ(call.body, Json::object());
    ASSERT_TRUE(call.authorization);
    EXPECT_EQ(service.callCount("forgot"), 0);
    EXPECT_EQ(banner(), "");
    EXPECT_EQ(notice(), "Check your inbox for a link to set your password.");
    EXPECT_FALSE(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->isEnabled());
    // A sent link disables only its own button, so a password can still be set directly on the
    // sheet.
    EXPECT_TRUE(inSheet<QPushButton>("nembrix-auth-submit")->isEnabled());

    // Saving is still possible; one that fails clears the note and frees the link button.
    service.enqueue("password", FakeAccountsService::reply(422, QStringLiteral("weak_password")));
    fill("nembrix-auth-password", "new secret 1");
    fill("nembrix-auth-password-confirm", "new secret 1");
    tap("nembrix-auth-submit");
    ASSERT_TRUE(waitReplies("password", 1));
    EXPECT_EQ(notice(), "");
    // The weak password text belongs to the field, so the banner stays empty even though the save
    // failed.
    EXPECT_EQ(banner(), "");
    EXPECT_EQ(errorOf("nembrix-auth-password"), en().errWeakPassword());
    EXPECT_TRUE(inSheet<QPushButton>("nembrix-auth-send-set-password-link")->isEnabled());
    EXPECT_FALSE(result.has_value());
}

// Holds an answer back long enough to look at the sheet while the request is under way, then
// checks that the controls come back.
TEST_F(SetPasswordSheetTest, BusyShowsTheRingAndDisablesTheLinks) {
    struct Case {
        const char *name;
        bool passwordless;
        const char *path;
    };
    for (const Case &c : {Case{"set mode saving", false, "password"}, Case{"passwordless link", true, "forgot"}}) {
        SCOPED_TRACE(c.name);
        if (c.passwordless)
            openPasswordless(QStringLiteral("user@example.com"));
        else
            openSetPassword(false);
        // A refusal, not a success, because a successful save would close the sheet and a sent
        // link would leave the button disabled; both would spoil the checks after the answer.
        TestHttpReply slow = refused(422, "validation");
        // The 300 ms leave room for the 20 ms pump and the checks below before the answer arrives.
        slow.headDelay = std::chrono::milliseconds(300);
        service.enqueue(QString::fromLatin1(c.path), slow);
        if (c.passwordless) {
            tap("nembrix-auth-send-set-password-link");
        } else {
            fill("nembrix-auth-password", "new secret 1");
            fill("nembrix-auth-password-confirm", "new secret 1");
            tap("nembrix-auth-submit");
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
        testutil::pump(std::chrono::milliseconds(20));
        auto *link = inSheet<QPushButton>("nembrix-auth-send-set-password-link");
        EXPECT_FALSE(link->isEnabled());
        // In the passwordless mode the link button is the sheet's main button and carries the
        // ring. The cast relies on that, so it must stay inside this branch; in the set mode the
        // ring is on Save.
        if (c.passwordless) {
            EXPECT_TRUE(static_cast<NembrixSubmitButton *>(link)->isBusy());
        } else {
            EXPECT_TRUE(inSheet<NembrixSubmitButton>("nembrix-auth-submit")->isBusy());
            // Fields stay editable; the action key does not send a second request.
            EXPECT_TRUE(sheetField("nembrix-auth-password")->lineEdit()->isEnabled());
            QTest::keyClick(sheetField("nembrix-auth-password-confirm")->lineEdit(), Qt::Key_Return);
        }
        waitIdle();
        // The two cases use different paths, so each count starts at zero and 1 means that the
        // extra key press sent nothing.
        EXPECT_EQ(service.callCount(QString::fromLatin1(c.path)), 1);
        EXPECT_TRUE(link->isEnabled());
        overlay()->close();
        testutil::pump(std::chrono::milliseconds(5));
    }
}

// The request outlives the sheet in both cases. The late refusal has to be dropped without
// touching a closed or deleted widget.
TEST_F(SetPasswordSheetTest, AnswerAfterTheSheetIsGoneChangesNothing) {
    struct Case {
        const char *name;
        bool destroyWindow;
    };
    for (const Case &c : {Case{"sheet dismissed", false}, Case{"window destroyed", true}}) {
        SCOPED_TRACE(c.name);
        // A case that destroys the window leaves host empty, so a case that runs after it needs a
        // new one.
        if (!host) {
            makeHost();
            nav->setFirstPage(new QWidget(nav));
            show();
        }
        result.reset();
        openSetPassword(false);
        // QPointer turns null when the widget is deleted, which makes the checks after the close
        // valid whether or not the sheet still exists.
        QPointer<NembrixSetPasswordSheet> watched = sheet();
        // The reply carries a status and a field error, so a sheet that still listened would have
        // something to show.
        TestHttpReply slow = refused(422, "invalid_credentials", Json{{"password", {"Nope"}}});
        slow.headDelay = std::chrono::milliseconds(150);
        service.enqueue("password", slow);
        fill("nembrix-auth-password", "new secret 1");
        fill("nembrix-auth-password-confirm", "new secret 1");
        tap("nembrix-auth-submit");
        // The sheet must go while the request is under way. Closing it earlier would test a plain
        // dismissal instead.
        ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }));
        if (c.destroyWindow)
            host.reset();
        else
            overlay()->close();
        // Two separate events: the dismissal writes the result, and the controller becomes idle
        // once the request is over. The checks below need both.
        ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value() && !controller->busy(); }));
        EXPECT_FALSE(*result); // dismissed before the save was answered
        // A closed sheet waiting for its deletion takes nothing from the late answer.
        EXPECT_TRUE(watched.isNull() || !watched->lastFailure());
        EXPECT_TRUE(watched.isNull() || watched->findChild<NembrixAuthMessage *>("nembrix-auth-banner")->isHidden());
        // Widgets passed to deleteLater wait for a DeferredDelete event. Sending these now makes
        // the deletion certain before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull());
    }
}

TEST_F(SetPasswordSheetTest, NoWindowNoSheet) {
    // Without a context widget there is no window to open over. The call has to finish by itself
    // with false instead of waiting for a sheet nobody can close.
    EXPECT_FALSE(testutil::run(showNembrixSetPasswordSheet(nullptr, controller.get(), true)));
    testutil::run(showNembrixPasswordlessSheet(nullptr, controller.get(), std::nullopt));
}

// Checks both sides of the sizing: with room, the sheet grows and does not scroll; in a low
// window, it scrolls and its top stays in view.
TEST_F(SetPasswordSheetTest, GrowsWithItsContentAndScrollsInALowWindow) {
    openSetPassword(true);
    auto *scroll = sheet()->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    const int before = sheet()->height();
    // heightForWidth gives the height the contents need at the present width, so nothing is cut
    // off. A scroll bar maximum of 0 means there is nothing to scroll to.
    EXPECT_GE(before, sheet()->heightForWidth(sheet()->width()));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    // A banner makes the sheet taller rather than scrolling.
    service.enqueue("password", refused(422, "invalid_credentials"));
    fill("nembrix-auth-current-password", "old");
    fill("nembrix-auth-password", "new secret 1");
    fill("nembrix-auth-password-confirm", "new secret 1");
    tap("nembrix-auth-submit");
    ASSERT_TRUE(waitReplies("password", 1));
    // The new height comes from a layout pass after the banner appears, so the event loop runs
    // before measuring.
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_GT(sheet()->height(), before);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    // At 260 pixels high the change form no longer fits. The panel's top must lie between 0 and
    // 260, and the rest has to be reached by scrolling.
    host->resize(400, 260);
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_LE(overlay()->panel()->geometry().top(), 260);
    EXPECT_GE(overlay()->panel()->geometry().top(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}
