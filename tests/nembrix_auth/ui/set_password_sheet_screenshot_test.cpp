// Renders the password sheet in each of its modes to build/screenshots/ for people to look at.
#include "auth_pages_fixture.h"

#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_auth/ui/nembrix_set_password_sheet.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"
#include "toolkit/async.h"
#include "toolkit/modal.h"

#include <QApplication>

// Each shot hands shoot a callback that opens the sheet and, for some shots, one that acts on it.
// shoot wires them into a screenshots::Loop that builds a host, sets a first page, opens the sheet
// and waits for the controller to go idle. The single test sets the fake service's default replies
// just before the shots that need them, so the order of the shots matters.
class SetPasswordSheetScreenshotTest : public AuthPagesFixture {
protected:
    // Opens the sheet over `underSignIn` ? the sign-in page : an empty page, then runs `act` on it.
    void shoot(const QString &name, bool underSignIn, const std::function<void()> &open,
               const std::function<void(NembrixSetPasswordSheet *)> &act = {}) {
        config.appMark = [](QWidget *parent) -> QWidget * { return new LoomdeskMark(40, QColor(Qt::white), parent); };
        screenshots::Loop loop;
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            makeHost(theme, language, size);
        };
        // The captures are references to shoot's own parameters, so the loop must not be kept or
        // run after shoot returns.
        loop.setUp = [&] {
            if (underSignIn)
                nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
            else
                nav->setFirstPage(new QWidget(nav));
            show();
            QApplication::setActiveWindow(host.get());
            open();
            // The sheet is opened by a fire-and-forget task, so the event loop gets 20 ms to run
            // before the overlay is looked up.
            testutil::pump(std::chrono::milliseconds(20));
            auto *overlay = toolkit::ModalOverlay::topOf(host.get());
            // A failed ASSERT here leaves only this lambda; shoot itself carries on.
            ASSERT_TRUE(overlay);
            auto *sheet = qobject_cast<NembrixSetPasswordSheet *>(overlay->content());
            ASSERT_TRUE(sheet);
            // An empty std::function tests false. Calling it would throw, so shots without an
            // action skip this step.
            if (act) act(sheet);
            // Waits for the request that act may have started, so that the picture shows its
            // answer.
            testutil::waitUntil([&] { return !controller->busy(); });
        };
        loop.target = [this] { return host.get(); };
        loop.resetHost = [this] {
            host.reset();
            testutil::pump(std::chrono::milliseconds(5));
        };
        screenshots::shootEach(QStringLiteral("auth_sheet_") + name, loop);
    }

    void openSheet(bool hasPassword) {
        QWidget *context = nav->currentPage();
        QCoro::Task<bool> shown = showNembrixSetPasswordSheet(context, controller.get(), hasPassword);
        // The wrapper turns a Task<bool> into the Task<> that is launched here, dropping the
        // result. The task is a parameter, not a capture, because parameters live in the coroutine
        // frame while the temporary lambda is gone after this statement.
        toolkit::fireAndForget([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(shown)));
    }
    void openPasswordless(std::optional<QString> email) {
        QWidget *context = nav->currentPage();
        QCoro::Task<> shown = showNembrixPasswordlessSheet(context, controller.get(), std::move(email));
        toolkit::fireAndForget(std::move(shown));
    }
    static void fill(NembrixSetPasswordSheet *sheet, const char *key, const QString &text) {
        // A key that is not on the sheet is passed over without a failure, so a renamed field
        // shows up only in the picture.
        if (auto *f = sheet->findChild<toolkit::TextField *>(QString::fromLatin1(key))) f->setText(text);
    }
};

TEST_F(SetPasswordSheetScreenshotTest, EveryMode) {
    loadConfig();
    shoot(QStringLiteral("change"), false, [this] { openSheet(true); });
    // A wrong current password: the banner and the field's own message.
    service.setDefault("password",
                       FakeAccountsService::reply(422, QStringLiteral("invalid_credentials"), Json(), std::nullopt,
                                                  Json{{"current_password", {"The current password is wrong."}}}));
    // The first save differs in the confirmation (new secret 1 against new secret 2); the second
    // has matching texts and gets the 422 set above.
    shoot(QStringLiteral("change_failed"), false, [this] { openSheet(true); },
          [](NembrixSetPasswordSheet *sheet) {
              fill(sheet, "nembrix-auth-current-password", QStringLiteral("old secret"));
              fill(sheet, "nembrix-auth-password", QStringLiteral("new secret 1"));
              fill(sheet, "nembrix-auth-password-confirm", QStringLiteral("new secret 2"));
              sheet->save(); // stops at the mismatch
              fill(sheet, "nembrix-auth-password-confirm", QStringLiteral("new secret 1"));
              sheet->save();
          });
    shoot(QStringLiteral("set"), false, [this] { openSheet(false); });
    // A default reply, not a queued one, because the loop can rebuild the host for several themes,
    // languages and sizes, and each rebuilt sheet sends its own request.
    service.setDefault("set-password-link", FakeAccountsService::reply(200, QStringLiteral("ok")));
    shoot(QStringLiteral("set_link_sent"), false, [this] { openSheet(false); },
          [](NembrixSetPasswordSheet *sheet) { sheet->sendLink(); });
    shoot(QStringLiteral("passwordless"), true, [this] { openPasswordless(std::nullopt); });
    shoot(QStringLiteral("passwordless_known_email"), true,
          [this] { openPasswordless(QStringLiteral("user@example.com")); });
    // The passwordless sheet asks for its link through "forgot", not through "set-password-link",
    // so it needs a reply of its own.
    service.setDefault("forgot", FakeAccountsService::reply(200, QStringLiteral("ok")));
    shoot(QStringLiteral("passwordless_link_sent"), true,
          [this] { openPasswordless(QStringLiteral("user@example.com")); },
          [](NembrixSetPasswordSheet *sheet) { sheet->sendLink(); });
}
