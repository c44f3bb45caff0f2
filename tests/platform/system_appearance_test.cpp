// The desktop's appearance: the portal's settings read on the session bus and followed through its
// change signal, the theme notice Qt passes on elsewhere, and what the application sees of both.
#include "platform/portal_appearance_linux.h"
#include "platform/system_appearance.h"

#include "support/async_test_util.h"
#include "support/fake_appearance_source.h"
#include "support/fake_desktop_portal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>

using namespace std::chrono_literals;
using platform::AppearancePreferences;
using platform::PortalAppearanceSource;
using platform::SystemAppearance;

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");

} // namespace

TEST(PortalAppearance, ReadsTheDesktopsSettingsAndFollowsTheirChanges) {
    FakeDesktopPortal portal;
    if (!portal.isServing()) GTEST_SKIP() << "no session bus";
    portal.set(appearance, QStringLiteral("color-scheme"), QVariant::fromValue(1u), false);
    portal.set(gnome, QStringLiteral("enable-animations"), true, false);

    SystemAppearance system(std::make_unique<PortalAppearanceSource>(QDBusConnection::sessionBus(), portal.service()),
                            false);
    QSignalSpy changed(&system, &SystemAppearance::changed);
    ASSERT_TRUE(testutil::waitUntil([&] { return portal.reads() == 3 && system.prefersDark(); }, 15s));
    testutil::pump(20ms);
    EXPECT_FALSE(system.reduceMotion());
    EXPECT_EQ(changed.count(), 1);

    struct Step {
        const char *name;
        QString group, key;
        QVariant value;
        bool dark, reduce;
    };
    const QList<Step> steps{
        {"the desktop turns light", appearance, "color-scheme", QVariant::fromValue(2u), false, false},
        {"GNOME turns animations off", gnome, "enable-animations", false, false, true},
        {"and on again", gnome, "enable-animations", true, false, false},
        {"the portal's own motion setting", appearance, "reduced-motion", QVariant::fromValue(1u), false, true},
        {"dark again", appearance, "color-scheme", QVariant::fromValue(1u), true, true},
        {"no colour preference: the fallback", appearance, "color-scheme", QVariant::fromValue(0u), false, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int before = changed.count();
        portal.set(step.group, step.key, step.value);
        ASSERT_TRUE(testutil::waitUntil(
            [&] { return system.prefersDark() == step.dark && system.reduceMotion() == step.reduce; }, 15s));
        EXPECT_EQ(changed.count(), before + 1);
    }
    // A setting of no interest changes nothing.
    const int before = changed.count();
    portal.set(gnome, QStringLiteral("cursor-size"), 48);
    testutil::pump(100ms);
    EXPECT_EQ(changed.count(), before);
}

TEST(PortalAppearance, WithoutAPortalTheFallbackStandsAndNothingChanges) {
    FakeDesktopPortal portal; // only for the bus
    if (!portal.isServing()) GTEST_SKIP() << "no session bus";
    for (bool fallback : {false, true}) {
        SystemAppearance system(std::make_unique<PortalAppearanceSource>(QDBusConnection::sessionBus(),
                                                                         QStringLiteral("org.loomdesk.test.NoPortal")),
                                fallback);
        QSignalSpy changed(&system, &SystemAppearance::changed);
        testutil::pump(200ms);
        EXPECT_EQ(system.prefersDark(), fallback);
        EXPECT_FALSE(system.reduceMotion());
        EXPECT_EQ(changed.count(), 0);
    }
}

// macOS and Windows: Qt passes the system's theme notice on to every window; the settings are read
// again once for all of them.
TEST(NoticeAppearance, TheSystemsThemeNoticeReadsTheSettingsAgainOnce) {
    AppearancePreferences now;
    now.dark = false;
    int reads = 0;
    std::function<void()> poke;
    auto source = std::make_unique<platform::NoticeAppearanceSource>(
        [&] {
            ++reads;
            return now;
        },
        [&](std::function<void()> changed) -> QObject * {
            poke = std::move(changed);
            return nullptr;
        });
    SystemAppearance system(std::move(source), false);
    QSignalSpy changed(&system, &SystemAppearance::changed);
    EXPECT_EQ(reads, 1);

    now.dark = true;
    for (int i = 0; i < 3; ++i)
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::ThemeChange));
    ASSERT_TRUE(testutil::waitUntil([&] { return system.prefersDark(); }, 5s));
    testutil::pump(20ms);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(changed.count(), 1);

    // The motion setting comes through the watcher instead.
    now.reduceMotion = true;
    ASSERT_TRUE(poke);
    poke();
    EXPECT_TRUE(system.reduceMotion());
    EXPECT_EQ(changed.count(), 2);
}

TEST(SystemAppearance, ReducedMotionIsFollowedWhileTheReceiverLives) {
    auto made = std::make_unique<FakeAppearanceSource>();
    FakeAppearanceSource *source = made.get();
    SystemAppearance system(std::move(made), false);
    ASSERT_EQ(SystemAppearance::instance(), &system);
    QList<bool> seen;
    auto receiver = std::make_unique<QObject>();
    platform::followReducedMotion(receiver.get(), [&](bool reduce) { seen << reduce; });
    source->set({std::nullopt, true});
    source->set({true, true}); // only the colour changed
    receiver.reset();
    source->set({true, false});
    EXPECT_EQ(seen, (QList<bool>{false, true, true}));
}
