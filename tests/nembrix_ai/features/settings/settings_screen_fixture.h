/*
 * Builds a window around the settings page with controllers that talk to a local fake service, for
 * tests to derive from. SetUp signs in and makes the controllers but no widgets; a test then calls
 * openSettings(), or makeWindow() and pushSettings() when something has to be provided in between.
 * The window scope carries the services and the home page's scope the controllers, which the
 * pushed page receives through ScopedRoutes. After that, find() and click() work the page by
 * object name.
 */
#pragma once
// The settings page as the shell pushes it: a window with the hub, a root navigator whose first
// page publishes the signed-in controllers, and the page on a scoped route above it.

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/settings/settings_screen.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/l10n/app_auth_localizations.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

class SettingsScreenFixture : public ::testing::Test {
protected:
    FakeServiceHub fake;
    std::unique_ptr<ConversationListController> list;
    std::unique_ptr<MeController> me;
    std::unique_ptr<ModelsController> models;
    std::unique_ptr<QWidget> window;
    // This pointer and the two below belong to the window's widget tree and dangle once the window
    // is reset.
    toolkit::Navigator *root = nullptr;
    QWidget *home = nullptr;
    SettingsScreen *screen = nullptr;

    void SetUp() override {
        fake.signIn();
        list = std::make_unique<ConversationListController>(fake.api(), fake.store, fake.hub->session());
        me = std::make_unique<MeController>(fake.api());
        models = std::make_unique<ModelsController>(fake.api());
    }

    void TearDown() override {
        // The window goes first, because its widgets use the controllers through plain pointers.
        // The pump then lets outstanding work finish while the fake service still exists.
        window.reset();
        if (list) list->dispose();
        testutil::pump(std::chrono::milliseconds(5));
    }

    // `hub` null: the fake's.
    void makeWindow(QSize size, AppServices *hub = nullptr, const toolkit::ThemeData &theme = AppTheme::light()) {
        // Applied before the first widget is made, so that the page is built in this theme.
        toolkit::Theme::apply(theme);
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        // The page's ground of the theme in force, as the application's window has it.
        toolkit::Theme::follow(window.get(), [w = window.get()] {
            QPalette p = w->palette();
            p.setColor(QPalette::Window, toolkit::Theme::current().pageBackground);
            w->setPalette(p);
        });
        // Another `hub` changes what the page finds in its scope; the controllers from SetUp still
        // use the fake's API.
        toolkit::Scope<AppServices>::provide(window.get(), hub ? hub : fake.hub.get());
        NembrixAuthLocalizations::install(window.get(), std::make_shared<AppAuthLocalizations>(AppStrings::current().languageCode()));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new toolkit::Navigator(window.get());
        layout->addWidget(root);
        home = new QWidget;
        home->setObjectName(QStringLiteral("home"));
        toolkit::Scope<ConversationListController>::provide(home, list.get());
        toolkit::Scope<MeController>::provide(home, me.get());
        toolkit::Scope<ModelsController>::provide(home, models.get());
        root->setFirstPage(home);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
    }

    void openSettings(QSize size, AppServices *hub = nullptr) {
        makeWindow(size, hub);
        pushSettings();
    }

    void pushSettings() {
        screen = new SettingsScreen;
        // The page is pushed beside `home`, not inside it, so without the wrap it would not find
        // the controllers provided there.
        root->pushPage(ScopedRoutes::of(home).wrap(screen));
        testutil::pump(std::chrono::milliseconds(10));
    }

    // Visibility is judged relative to the window, so a hidden widget of the same name is passed
    // over. A widget of another type than T does not match, and the result is then null.
    template <typename T = QWidget>
    T *find(const QString &key) const {
        for (T *w : window->findChildren<T *>(key))
            if (w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
    void click(const QString &key) {
        auto *button = find<QAbstractButton>(key);
        ASSERT_TRUE(button) << key.toStdString();
        button->click();
        testutil::pump(std::chrono::milliseconds(10));
    }
};
