// Renders the account deletion page to build/screenshots/ for people to look at.
#include "auth_pages_fixture.h"

#include "nembrix_auth/ui/nembrix_delete_account_screen.h"

#include <QCheckBox>

// Puts the account deletion page into one state per shot and has it saved as pictures. Each shot
// builds a new page above an empty first page, shows it and then runs the shot's own action, so an
// action can rely on a visible page and its named fields. The page pointer is shared with the wait
// inside the action and turns null if the page is destroyed.
class DeleteAccountScreenshotTest : public AuthPagesFixture {
protected:
    QPointer<NembrixDeleteAccountScreen> page;

    void SetUp() override {
        AuthPagesFixture::SetUp();
        testutil::run(session.signIn(NembrixCredential::make(QStringLiteral("access-1"))));
    }

    void shoot(const QString &name, const std::function<void()> &act, NembrixDeleteScope scope = NembrixDeleteScope::product,
               QList<QSize> sizes = {QSize(1000, 800), QSize(380, 640)}) {
        shootEach(QStringLiteral("auth_") + name, [&] {
            nav->setFirstPage(new QWidget);
            // Under the product scope the list of paid names stays empty; the other scope gets
            // two, so delete_whole_account is the one shot that has them.
            const QStringList paid = scope == NembrixDeleteScope::product
                                         ? QStringList()
                                         : QStringList{QStringLiteral("Loomdesk Pro"), QStringLiteral("Other Plus")};
            page = new NembrixDeleteAccountScreen(controller.get(), QStringLiteral("Loomdesk"), scope, paid, {}, {}, true,
                                                  {}, nav);
            nav->pushPage(page);
            show();
            act();
        }, sizes);
    }

    void tickAndDelete(const char *answer) {
        find<QCheckBox>("nembrix-auth-delete-confirm")->click();
        type("nembrix-auth-password", "secret");
        // Only the first character decides: "401" starts with 4 and queues a 422 with a message
        // for the password field, while "sent" and "ok" become the status text of a 200. The reply
        // must be queued before the button is pressed.
        service.enqueue("delete-account", answer[0] == '4'
                                              ? FakeAccountsService::reply(422, QStringLiteral("invalid_credentials"),
                                                                           Json(), std::nullopt,
                                                                           Json{{"password", {"Wrong password"}}})
                                              : FakeAccountsService::reply(200, QString::fromLatin1(answer)));
        press("nembrix-auth-delete");
        // A destroyed page counts as not finished, so the null check must come before the calls on
        // it.
        testutil::waitUntil([&] { return page && (page->lastFailure() || page->isLinkSent() || page->isDone()); });
    }
};

TEST_F(DeleteAccountScreenshotTest, DeleteAccount) {
    shoot(QStringLiteral("delete"), [] {});
    shoot(QStringLiteral("delete_ticked"), [this] { find<QCheckBox>("nembrix-auth-delete-confirm")->click(); },
          NembrixDeleteScope::product, {QSize(1000, 800)});
    shoot(QStringLiteral("delete_failed"), [this] { tickAndDelete("401"); });
    shoot(QStringLiteral("delete_link_sent"), [this] { tickAndDelete("sent"); }, NembrixDeleteScope::product,
          {QSize(1000, 800)});
    shoot(QStringLiteral("delete_done"), [this] {
        // The action runs again for every picture, while SetUp signs in once per test, so each
        // deletion gets a sign-in of its own.
        testutil::run(session.signIn(NembrixCredential::make(QStringLiteral("access-1"))));
        tickAndDelete("ok");
    }, NembrixDeleteScope::product, {QSize(1000, 800)});
    shoot(QStringLiteral("delete_whole_account"), [] {}, NembrixDeleteScope::everywhere, {QSize(1000, 800)});
}
