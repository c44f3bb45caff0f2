/*
 * Sets up the account flow for widget tests in separate steps, so that a test can act between
 * them. loadConfig() optionally fills the controller, makeHost() builds the window, open() creates
 * the flow in it and show() displays and activates it; open() makes a default host if there is
 * none. The lookup helpers then work on whatever page is current, so one key can find different
 * widgets as pages come and go. The flow may be deleted at any event-loop turn after a sign-in,
 * which is why the helpers check it first.
 */
#pragma once
// The account flow in a host window that behaves like the application's root:
// it shows the flow while nobody is signed in and deletes it (later) once the
// session signs in. Real controller and transport against the fake service.

#include "nembrix_auth/state/controller_fixture.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_flow.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

class AuthFlowFixture : public ControllerFixture {
protected:
    NembrixAuthConfig config = [] {
        NembrixAuthConfig c;
        c.siteUrl = QStringLiteral("https://loom.example");
        c.productName = QStringLiteral("Loomdesk");
        return c;
    }();
    std::unique_ptr<QWidget> host;
    QVBoxLayout *hostLayout = nullptr;
    // A QPointer, since the session handler deletes the flow behind the test's back; tests wait
    // for it to turn null.
    QPointer<NembrixAuthFlow> flow;
    QList<NembrixAuthSigned> signedOutcomes;

    static constexpr const char *configJson = R"({"data":{"product_name":"Loomdesk","registration":"open",
        "providers":{"google":{"enabled":true}},"terms_url":"https://loom.example/terms",
        "privacy_url":"https://loom.example/privacy","password_min_length":8}})";

    void TearDown() override {
        host.reset();
        // Let loads that are still running end before the server goes.
        testutil::waitUntil([&] { return !controller->loadingConfig() && !controller->busy(); });
    }

    void loadConfig() {
        service.enqueue("config", TestHttpReply::json(200, configJson));
        testutil::run(controller->loadConfig());
    }

    void makeHost(const toolkit::ThemeData &theme = AppTheme::light(), const QString &language = QStringLiteral("en"),
                  QSize size = {1000, 800}) {
        toolkit::Theme::apply(theme);
        host = std::make_unique<QWidget>();
        host->setLayoutDirection(toolkit::layoutDirectionFor(language));
        NembrixAuthLocalizations::install(host.get(), std::make_shared<NembrixAuthLocalizations>(
                                                          NembrixAuthLocalizations::forLanguage(language)));
        host->setAutoFillBackground(true);
        hostLayout = new QVBoxLayout(host.get());
        hostLayout->setContentsMargins(0, 0, 0, 0);
        host->resize(size);
        // Like the application's root: a signed-in session replaces the flow.
        QObject::connect(&session, &NembrixSession::changed, host.get(), [this] {
            // deleteLater() lets the code that changed the session, which may be running inside a
            // page of this flow, return before the flow is destroyed.
            if (session.credential() && flow) flow->deleteLater();
        });
    }

    NembrixAuthFlow *open(std::optional<QString> resetToken = std::nullopt,
                          std::optional<QString> resetEmail = std::nullopt, QWidget *parent = nullptr) {
        if (!host) makeHost();
        QWidget *where = parent ? parent : host.get();
        flow = new NembrixAuthFlow(
            config, controller.get(), [this](const NembrixAuthSigned &s) { signedOutcomes << s; },
            std::move(resetToken), std::move(resetEmail), where);
        // With a parent of its own the caller places the flow in a layout; otherwise it fills the
        // host.
        if (!parent) hostLayout->addWidget(flow);
        return flow;
    }

    void show() {
        host->show();
        QApplication::setActiveWindow(host.get());
        testutil::pump(std::chrono::milliseconds(10));
    }

    toolkit::Navigator *nav() const { return flow ? flow->navigator() : nullptr; }

    template <typename T = QWidget>
    T *find(const char *key) const {
        if (!flow) return nullptr;
        // Once there are pages, the search is limited to the top one: sign-in and register both
        // have a "nembrix-auth-email", and the covered page stays alive. Before that the whole
        // flow is searched, which reaches the error view.
        QWidget *root = nav() ? nav()->currentPage() : flow.data();
        return root ? root->findChild<T *>(QString::fromLatin1(key)) : nullptr;
    }
    toolkit::TextField *field(const char *key) const { return find<toolkit::TextField>(key); }
    void type(const char *key, const QString &text) const {
        auto *f = field(key);
        // A failed ASSERT leaves this helper but not the calling test, which carries on with the
        // failure recorded.
        ASSERT_TRUE(f) << key;
        f->setText(text);
    }
    void press(const char *key) const {
        auto *b = find<QAbstractButton>(key);
        ASSERT_TRUE(b) << key;
        b->click();
    }
};
