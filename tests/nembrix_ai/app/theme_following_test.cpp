// The root view's theme: the system mode follows the desktop's light and dark switch while the
// app runs (through the desktop portal on Linux), and a change fades over 200 ms unless the
// desktop asks for less motion.
#include "nembrix_ai/app/app_controllers.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/nembrix_ai_app.h"
#include "platform/portal_appearance_linux.h"
#include "platform/system_appearance.h"
#include "support/async_test_util.h"
#include "support/fake_appearance_source.h"
#include "support/fake_desktop_portal.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "support/theme_switch.h"
#include "toolkit/theme.h"
#include "toolkit/theme_transition.h"

#include <QLabel>
#include <QScopeGuard>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs the real app window against a fake service and an in-memory store. Members are destroyed in
// reverse order of declaration, so the app goes before the hub it refers to, and the hub before
// the service whose origin it was given.
class ThemeFollowingTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<AppServices> hub;
    std::unique_ptr<NembrixAiApp> app;

    ThemeFollowingTest() {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        // Reports success without opening anything, so no test starts a browser.
        options.opener = [](const QUrl &) { return true; };
        hub = std::make_unique<AppServices>(nullptr, [] { return std::optional<QString>("en"); }, nullptr, options);
    }
    // Takes the window down first, then runs the event loop for 20 ms so that work it left queued
    // is handled while the hub and the service still exist.
    ~ThemeFollowingTest() override {
        app.reset();
        testutil::pump(20ms);
    }

    void showApp(platform::SystemAppearance *appearance) {
        NembrixAiApp::Options options;
        options.appearance = appearance;
        // A bare label takes the place of the home screen, so the theme tests don't depend on its
        // contents.
        options.gate.makeHome = [](AppServices &, AppControllers &, QWidget *parent) -> QWidget * {
            return new QLabel(QStringLiteral("home"), parent);
        };
        // The assignment builds the new window before it drops the old one. A test that shows the
        // app twice must reset `app` in between, or two windows share the hub for a moment.
        app = std::make_unique<NembrixAiApp>(*hub, options);
        app->resize(800, 600);
        app->show();
        testutil::pump(10ms);
    }

    // Reads the process-wide theme, not the window's own idea of it, which `app->dark()` gives.
    static bool themeIsDark() { return toolkit::Theme::current().colorScheme.isDark(); }
};

} // namespace

TEST_F(ThemeFollowingTest, TheSystemModeFollowsTheDesktopsSwitchWhileTheAppRuns) {
    FakeDesktopPortal portal;
    if (!portal.isServing()) GTEST_SKIP() << "no session bus";
    const QString group = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("color-scheme");
    // Set before the appearance source exists, so its first read already finds light. In this
    // setting 1 means dark and 2 light, and the value must be unsigned to match the portal's type.
    portal.set(group, key, QVariant::fromValue(2u), false);
    platform::SystemAppearance appearance(
        std::make_unique<platform::PortalAppearanceSource>(QDBusConnection::sessionBus(), portal.service()), true);
    ASSERT_TRUE(testutil::waitUntil([&] { return !appearance.prefersDark(); }, 15s));

    showApp(&appearance);
    EXPECT_FALSE(themeIsDark());

    portal.set(group, key, QVariant::fromValue(1u));
    ASSERT_TRUE(testutil::waitUntil([&] { return themeIsDark(); }, 15s)) << "the desktop turned dark";
    EXPECT_TRUE(app->dark());

    // A chosen mode stands whatever the desktop does.
    testutil::run(hub->setThemeMode(ThemeMode::light));
    EXPECT_FALSE(themeIsDark());
    portal.set(group, key, QVariant::fromValue(2u));
    portal.set(group, key, QVariant::fromValue(1u));
    // The desktop was dark before these two switches, so `prefersDark()` alone could pass before
    // either had arrived. The read count holds the wait back until the source has gone to the
    // portal again.
    ASSERT_TRUE(testutil::waitUntil([&] { return appearance.prefersDark() && portal.reads() >= 3; }, 15s));
    testutil::pump(50ms);
    EXPECT_FALSE(themeIsDark());

    // No new signal comes from the desktop here: going back to the system mode must pick up the
    // dark value that arrived while light was chosen.
    testutil::run(hub->setThemeMode(ThemeMode::system));
    EXPECT_TRUE(themeIsDark());
}

TEST_F(ThemeFollowingTest, AThemeChangeFadesUnlessTheDesktopAsksForLessMotion) {
    auto made = std::make_unique<FakeAppearanceSource>();
    // Ownership moves into `appearance` below; this pointer stays usable for as long as
    // `appearance` lives.
    FakeAppearanceSource *source = made.get();
    platform::SystemAppearance appearance(std::move(made), false);
    showApp(&appearance);
    EXPECT_FALSE(toolkit::ThemeTransition::runningOver(app.get())) << "the first theme does not fade in";

    testutil::run(hub->setThemeMode(ThemeMode::dark));
    EXPECT_TRUE(themeIsDark()) << "the new theme is in force at once, under the fade";
    toolkit::ThemeTransition *fade = toolkit::ThemeTransition::runningOver(app.get());
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->animation()->duration(), 200);
    EXPECT_EQ(fade->geometry(), app->rect());
    // Clicks pass through the fade to the widgets below, so the app can be used during the 200 ms.
    EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(testutil::waitUntil([&] { return !toolkit::ThemeTransition::runningOver(app.get()); }, 10s));

    // The same theme again (dark desktop, system mode): nothing to fade.
    source->set({true, false});
    testutil::run(hub->setThemeMode(ThemeMode::system));
    EXPECT_TRUE(themeIsDark());
    EXPECT_FALSE(toolkit::ThemeTransition::runningOver(app.get()));

    // The desktop stays dark, so choosing light is a real change of theme. Only the second flag,
    // less motion, can explain the missing fade.
    source->set({true, true});
    testutil::run(hub->setThemeMode(ThemeMode::light));
    EXPECT_FALSE(themeIsDark());
    EXPECT_FALSE(toolkit::ThemeTransition::runningOver(app.get())) << "no fade with reduced motion";
}

// The sign-in page as the application shows it while signed out: a change of mode while it is shown
// leaves it as it looks when the application starts in that mode.
TEST_F(ThemeFollowingTest, TheSignInPageFollowsAChangeOfModeWhileShown) {
    auto made = std::make_unique<FakeAppearanceSource>();
    made->set({false, true}); // a light desktop that asks for less motion: no fade to wait for
    platform::SystemAppearance appearance(std::move(made), false);
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0); // a blinking caret would be caught on or off
    // Flash time and theme are process-wide. The guard puts them back even when an ASSERT leaves
    // the test early.
    const auto restore = qScopeGuard([&] {
        QApplication::setCursorFlashTime(flash);
        toolkit::Theme::apply(AppTheme::light());
    });
    // Uses EXPECT because an ASSERT returns without a value, which a lambda returning an image
    // can't do. The 400 ms after the field appears let the page settle before the grab.
    const auto shownSignIn = [&] {
        EXPECT_TRUE(testutil::waitUntil(
            [&] {
                auto *email = app->findChild<QWidget *>(QStringLiteral("nembrix-auth-email"));
                return email && email->isVisible();
            },
            10s));
        testutil::pump(400ms);
        return app->grab().toImage();
    };

    showApp(&appearance);
    const QImage builtLight = shownSignIn();
    testutil::run(hub->setThemeMode(ThemeMode::dark));
    ASSERT_TRUE(themeIsDark());
    const QImage switchedDark = shownSignIn();
    testutil::run(hub->setThemeMode(ThemeMode::light));
    const QImage switchedLight = shownSignIn();

    // The first window must be gone before the mode changes; the next one is then built in dark
    // and never switched, which makes it the reference for `switchedDark`.
    app.reset();
    testutil::pump(20ms);
    testutil::run(hub->setThemeMode(ThemeMode::dark));
    showApp(&appearance);
    const QImage builtDark = shownSignIn();

    const testutil::PictureDifference toDark = testutil::differenceOf(switchedDark, builtDark);
    const testutil::PictureDifference backToLight = testutil::differenceOf(switchedLight, builtLight);
    // Pictures are kept only when they differ, so a passing run leaves none behind.
    if (toDark.pixels) testutil::keepPictures(QStringLiteral("app_sign_in_dark"), switchedDark, builtDark);
    if (backToLight.pixels) testutil::keepPictures(QStringLiteral("app_sign_in_light"), switchedLight, builtLight);
    EXPECT_EQ(toDark.pixels, 0) << toDark;
    EXPECT_EQ(backToLight.pixels, 0) << backToLight;
}
