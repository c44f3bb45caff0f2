/*
 * Builds a host widget with a theme, texts and an auth scope, puts a navigator in it, and lets a
 * test drive the pages there by object name. A test queues the service's replies, calls makeHost,
 * gives the navigator a page and then shows the host; the lookups go through the navigator's
 * current page, so they need that page first. Outcomes that pages hand on collect in one list,
 * which a new host does not clear, and the wait helpers read it together with the controller's
 * busy state.
 */
#pragma once
// Account pages on a navigator under a scope, over the real controller and the
// fake accounts service.

#include "nembrix_auth/state/controller_fixture.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "screenshot_loop.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QLineEdit>
#include <QVBoxLayout>

class AuthPagesFixture : public ControllerFixture {
protected:
    // The scope receives this object's address, so a test changes fields in place, before the
    // pages that read them are built.
    NembrixAuthConfig config = [] {
        NembrixAuthConfig c;
        c.siteUrl = QStringLiteral("https://loom.example");
        c.productName = QStringLiteral("Loomdesk");
        return c;
    }();
    std::unique_ptr<QWidget> host;
    // A child of host, so it dangles once host is reset; makeHost sets it anew.
    toolkit::Navigator *nav = nullptr;
    std::unique_ptr<NembrixAuthScope> scope;
    QList<NembrixAuthOutcome> handed;
    std::function<void(const NembrixAuthOutcome &)> onHanded;

    void loadConfig(const char *json = R"({"data":{"product_name":"Loomdesk","registration":"open",
        "providers":{"google":{"enabled":true}},"terms_url":"https://loom.example/terms",
        "privacy_url":"https://loom.example/privacy","password_min_length":8}})") {
        // Queued before the controller asks, since run waits for the load to end.
        service.enqueue("config", TestHttpReply::json(200, json));
        testutil::run(controller->loadConfig());
    }

    void makeHost(const toolkit::ThemeData &theme = AppTheme::light(), const QString &language = QStringLiteral("en"),
                  QSize size = {1000, 800}) {
        toolkit::Theme::apply(theme);
        // The old host and its pages go here, while the scope they were given still exists; that
        // scope is replaced further down.
        host = std::make_unique<QWidget>();
        host->setLayoutDirection(toolkit::layoutDirectionFor(language));
        toolkit::Scope<toolkit::ThemeData>::provideOwned(
            host.get(), std::make_shared<toolkit::ThemeData>(NembrixAuthTheme::themeFrom(theme)));
        NembrixAuthLocalizations::install(host.get(), std::make_shared<NembrixAuthLocalizations>(
                                                          NembrixAuthLocalizations::forLanguage(language)));
        scope = std::make_unique<NembrixAuthScope>(
            controller.get(), &config, [this](QWidget *, NembrixAuthOutcome outcome) -> QCoro::Task<> {
                // Recorded before the hook runs, so a hook already finds the outcome in the list.
                handed << outcome;
                if (onHanded) onHanded(outcome);
                co_return;
            });
        NembrixAuthScope::provide(host.get(), scope.get());
        host->setAutoFillBackground(true);
        QPalette p = host->palette();
        p.setColor(QPalette::Window, theme.pageBackground);
        host->setPalette(p);
        nav = new toolkit::Navigator(host.get());
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(nav);
        host->resize(size);
    }

    void show() {
        host->show();
        testutil::pump(std::chrono::milliseconds(10));
    }

    // One screenshot per theme, language and size of what `setUp` puts on a fresh host.
    void shootEach(const QString &stem, const std::function<void()> &setUp,
                   QList<QSize> sizes = {QSize(1000, 800), QSize(380, 640)},
                   QStringList languages = {QStringLiteral("en"), QStringLiteral("ar")}) {
        screenshots::Loop loop;
        loop.languages = std::move(languages);
        loop.sizes = std::move(sizes);
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            makeHost(theme, language, size);
        };
        loop.setUp = setUp;
        loop.target = [this] { return host.get(); };
        loop.resetHost = [this] { host.reset(); };
        screenshots::shootEach(stem, loop);
    }

    template <typename T = QWidget>
    T *find(const char *key) const {
        // Pages covered by the current one are not searched. Null means no such name or another
        // widget type.
        return nav->currentPage()->findChild<T *>(QString::fromLatin1(key));
    }
    toolkit::TextField *field(const char *key) const { return find<toolkit::TextField>(key); }
    void type(const char *key, const QString &text) const {
        auto *f = field(key);
        // A failed assertion in a void helper leaves the helper alone; the test body runs on.
        ASSERT_TRUE(f) << key;
        f->setText(text);
    }
    void press(const char *key) const {
        auto *b = find<QAbstractButton>(key);
        ASSERT_TRUE(b) << key;
        // A disabled button ignores click(), so a press may do nothing without failing.
        b->click();
    }
    bool waitHanded(int n = 1) {
        return testutil::waitUntil([&] { return handed.size() >= n && !controller->busy(); });
    }
    bool waitIdle() {
        // Work that a press starts through the event loop gets a chance to begin; otherwise a
        // controller not yet busy would pass for one that has finished.
        testutil::pump(std::chrono::milliseconds(5));
        return testutil::waitUntil([&] { return !controller->busy(); });
    }
};
