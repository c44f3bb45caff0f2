// Renders the signed-in window (the home shell, and the settings page above it) against the local
// fake service to build/screenshots/ for people to look at: wide and narrow, light and dark,
// English and Arabic.
#include "shell_fixture.h"

#include "nembrix_ai/features/settings/settings_screen.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/features/shell/sidebar_controller.h"
#include "nembrix_ai/l10n/app_auth_localizations.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "nembrix_kit/nembrix_glow.h"
#include "support/theme_switch.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QToolButton>

namespace {

class ShellScreenshotTest : public ShellFixture {
protected:
    // Takes the picture at both widths, 1280 for the wide layout and 420 for the narrow one,
    // running act on a fresh window before each.
    void shoot(const QString &stem, const std::function<void()> &act) {
        screenshots::Loop loop = loopFor(act);
        loop.sizes = {QSize(1280, 800), QSize(420, 800)};
        screenshots::shootEach(stem, loop);
    }

    // The lambdas hold act by reference, as well as this fixture, so the loop must be used up
    // before the expression that passed act in is over.
    screenshots::Loop loopFor(const std::function<void()> &act) {
        screenshots::Loop loop;
        loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            // The language is set before open(), as the widgets take their texts while they are
            // built.
            AppStrings::setCurrent(AppStrings(language));
            open(size, theme, false);
            window->setLayoutDirection(toolkit::layoutDirectionFor(language));
            NembrixAuthLocalizations::install(window.get(), std::make_shared<AppAuthLocalizations>(language));
        };
        // The first pump lets the new window settle before act touches it, the second lets what
        // act changed be laid out before the picture.
        loop.setUp = [&] {
            testutil::pump(std::chrono::milliseconds(10));
            act();
            testutil::pump(std::chrono::milliseconds(20));
        };
        loop.target = [&] { return window.get(); };
        // The window goes before the strings that its widgets were built with.
        loop.resetHost = [&] {
            window.reset();
            AppStrings::clearCurrent();
        };
        return loop;
    }
};

} // namespace

TEST_F(ShellScreenshotTest, HomeAndSettings) {
    fake.service.projects = Json::array({Json{{"id", "p1"}, {"name", "Garden plans"}, {"files", Json::array()}},
                                         Json{{"id", "p2"}, {"name", "Tax return 2026"}, {"files", Json::array()}}});
    // Times are counted back from now, so the conversations keep the same ages whenever the test
    // runs: 24 * 5 hours is 432000 seconds, five days ago.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto conversation = [&](int id, const char *title, qint64 hoursAgo, bool pinned) {
        return Json{{"id", id},
                    {"title", title},
                    {"pinned", pinned},
                    {"archived", false},
                    {"project_id", nullptr},
                    {"last_message_at", now.addSecs(-hoursAgo * 3600).toString(Qt::ISODate).toStdString()},
                    {"messages", Json::array()}};
    };
    fake.service.conversations = Json::array({conversation(1, "Weekly meal plan", 1, true),
                                              conversation(2, "Fix the flaky upload test", 2, false),
                                              conversation(3, "Letter to the landlord", 30, false),
                                              conversation(4, "Trip to Lisbon: what to see", 24 * 5, false),
                                              conversation(5, "Explain eigenvectors simply", 24 * 20, false)});
    // Loaded once for all pictures: the controllers outlive each window, so a reopened one shows
    // the same data.
    testutil::run(me->refresh());
    testutil::run(list->refresh());
    testutil::run(projects->refresh());
    // toggleExpanded() flips the state, so it is called only when the projects are folded.
    if (!projects->expanded()) projects->toggleExpanded();
    shoot(QStringLiteral("home_shell"), [] {});
    shoot(QStringLiteral("home_shell_collapsed"), [&] {
        // The same act runs at both widths, and only the wide layout has a sidebar to collapse.
        if (shell->isWide()) shell->sidebar()->toggle();
    });
    shoot(QStringLiteral("settings_account"), [&] {
        // The page is pushed beside the shell, not inside it; the wrapping hands it the
        // controllers that the shell sees.
        root->pushPage(ScopedRoutes::of(shell).wrap(new SettingsScreen));
    });
    shoot(QStringLiteral("settings_appearance"), [&] {
        auto *screen = new SettingsScreen;
        root->pushPage(ScopedRoutes::of(shell).wrap(screen));
        // The page is given time to come up before its section is changed.
        testutil::pump(std::chrono::milliseconds(10));
        screen->select(SettingsSection::appearance);
    });
}

// The signed-in window, wide and narrow, shown while the theme switches to dark and back, looks as it
// does opened in that theme.
TEST_F(ShellScreenshotTest, TheWindowFollowsAThemeSwitchWhileShown) {
    // The theme belongs to the whole process, so light is put back however the test ends.
    const auto restore = qScopeGuard([] { toolkit::Theme::apply(AppTheme::light()); });
    testutil::run(me->refresh());
    testutil::run(list->refresh());
    for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
        SCOPED_TRACE(size.width());
        const testutil::ThemeSwitchPictures pictures = testutil::switchWhileShown(
            QStringLiteral("home_shell_%1").arg(size.width()), loopFor([&] {
                // A steady glow, as a desktop that asks for less motion has it, so that two pictures compare.
                for (NembrixGlow *glow : window->findChildren<NembrixGlow *>()) glow->setReduceMotion(true);
            }),
            size);
        // Exact equality is asked for: a single widget that kept a colour of the earlier theme
        // gives a count above zero.
        EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
        EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
    }
}
