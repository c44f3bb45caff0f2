// The settings page: which sections it lists, its two layouts, the selection across them, the
// theme mode and the account section's actions.
#include "settings_screen_fixture.h"

#include "../desktop/desktop_fakes.h"
#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/settings/settings_row.h"
#include "nembrix_ai/features/settings/memory_controller.h"
#include "nembrix_ai/features/settings/memory_text_field.h"
#include "nembrix_auth/ui/nembrix_delete_account_screen.h"
#include "support/theme_switch.h"
#include "toolkit/modal.h"
#include "toolkit/segmented_choice.h"

#include <QScrollArea>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Stands in for a real updater. Its one caller only varies whether the hub receives this object,
// so the version, manifest address and platform name have no bearing on the expected sections.
std::unique_ptr<AppUpdater> makeUpdater() {
    return std::make_unique<AppUpdater>(
        1, QStringLiteral("1.0"), []() -> QCoro::Task<QString> { co_return QString(); },
        QUrl(QStringLiteral("http://127.0.0.1:9/manifest.json")), QStringLiteral("linux"), std::nullopt);
}

} // namespace

// Runs a table of service combinations through settingsSectionsOf and compares whole lists, so a
// section in the wrong place fails just as an absent one does.
TEST_F(SettingsScreenFixture, SectionsExistWhereTheirServicesDo) {
    auto updater = makeUpdater();
    auto desktopStore = std::make_shared<MemoryKeyValueStore>();
    // The controller gets a raw pointer to the store, so the store is declared first: locals are
    // destroyed in reverse order and the controller goes before it.
    DesktopController desktop(std::make_unique<desktop_test::FakeHotKeys>(std::make_shared<QStringList>()), desktopStore.get());
    // No object lives at this address. The lookup may compare the pointer with null but must not
    // call through it; a section list that read from the device would need a real fake here.
    auto *device = reinterpret_cast<DeviceService *>(quintptr(0x10)); // only its presence counts
    using S = SettingsSection;
    struct Case {
        const char *name;
        bool withUpdater, withDesktop, withDevice;
        QList<S> expected;
    };
    const QList<S> base{S::account, S::assistant, S::appearance};
    // Optional sections follow the three fixed ones, with desktop before desktopBridge. In "all"
    // the updater and the desktop controller both ask for the desktop section, yet it is expected
    // once.
    const Case cases[] = {
        {"nothing", false, false, false, base},
        {"an updater", true, false, false, base + QList<S>{S::desktop}},
        {"a desktop controller", false, true, false, base + QList<S>{S::desktop}},
        {"a bridge", false, false, true, base + QList<S>{S::desktopBridge}},
        {"all", true, true, true, base + QList<S>{S::desktop, S::desktopBridge}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppServicesOptions options;
        options.site = fake.service.origin();
        options.store = fake.store;
        // The controller and updater are constructor arguments, so each case needs a hub of its
        // own.
        AppServices hub(c.withDesktop ? &desktop : nullptr, [] { return std::optional<QString>(); },
                        c.withUpdater ? updater.get() : nullptr, options);
        QWidget host;
        toolkit::Scope<AppServices>::provide(&host, &hub);
        // Without a device no scope is provided at all, which is different from providing a null
        // one.
        if (c.withDevice) toolkit::Scope<DeviceService>::provide(&host, device);
        // The question is asked from a child to show that the scopes are found through the parent.
        // Declared after the host, the child is destroyed first and leaves the host's child list,
        // so the host does not delete a stack object.
        QWidget child(&host);
        EXPECT_EQ(settingsSectionsOf(&child), c.expected);
    }
}

TEST_F(SettingsScreenFixture, WideFrom840AndTheSelectionSurvivesTheSwitch) {
    // 840 is the smallest width that still counts as wide; the resize to 839 below checks the
    // other side of the boundary.
    openSettings(QSize(840, 800));
    ASSERT_TRUE(screen->isWide());
    EXPECT_TRUE(find("settings-nav"));
    EXPECT_TRUE(find("settings-page-account"));
    click(QStringLiteral("settings-nav-appearance"));
    EXPECT_TRUE(find("settings-page-appearance"));
    EXPECT_TRUE(find("setting-theme"));

    window->resize(839, 800);
    // Lets the event loop handle the resize before the widgets of the new layout are looked up.
    testutil::pump(10ms);
    EXPECT_FALSE(screen->isWide());
    EXPECT_FALSE(find("settings-nav"));
    for (const char *name : {"account", "assistant", "appearance"})
        EXPECT_TRUE(find(QStringLiteral("settings-section-") + QLatin1String(name))) << name;
    EXPECT_FALSE(find("settings-section-desktop"));

    window->resize(1000, 800);
    testutil::pump(10ms);
    EXPECT_TRUE(find("settings-page-appearance")) << "still selected";
}

TEST_F(SettingsScreenFixture, ANarrowRowOpensItsSectionAsAScopedPage) {
    // The summary is loaded before the window opens, so the profile row has a name to show.
    testutil::run(me->refresh());
    openSettings(QSize(500, 800));
    click(QStringLiteral("settings-section-account"));
    // The stack holds the root page, the settings at depth 2 and the section page on top of them.
    ASSERT_EQ(root->depth(), 3);
    auto *page = root->currentPage()->findChild<SettingsSectionPage *>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->section(), SettingsSection::account);
    auto *profile = find<SettingsRow>(QStringLiteral("settings-profile"));
    ASSERT_TRUE(profile) << "the page sees the account summary through its route";
    EXPECT_EQ(profile->title(), "Demo User");
}

TEST_F(SettingsScreenFixture, TheThemeSegmentsFollowAndSetTheHubsMode) {
    openSettings(QSize(1000, 800));
    click(QStringLiteral("settings-nav-appearance"));
    auto *choice = find<toolkit::SegmentedChoice>(QStringLiteral("setting-theme"));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->currentIndex(), 0); // system
    choice->button(2)->click();
    // The click starts the change without waiting for it, so the hub's mode is polled before the
    // segment and the store are read.
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.hub->themeMode() == ThemeMode::dark; }, 2s));
    EXPECT_EQ(choice->currentIndex(), 2);
    // The choice has to reach the store too, under the hub's own key, and not just the running
    // hub.
    EXPECT_EQ(testutil::run(fake.store->read(AppServices::themeModeKey)), QStringLiteral("dark"));
    // A change made elsewhere shows too.
    testutil::run(fake.hub->setThemeMode(ThemeMode::light));
    // Segment 1 is light, between system at 0 and dark at 2. No polling is needed because run
    // returns once the mode has been set.
    EXPECT_EQ(choice->currentIndex(), 1);
}

TEST_F(SettingsScreenFixture, AnEmptyNameShowsTheAddressAndTheDeletionAsksForThePassword) {
    Json record = fake.service.me;
    record["user"]["name"] = "";
    fake.service.me = record;
    // Has to follow the change to the record: the row shows what the controller last fetched, not
    // what the service holds.
    testutil::run(me->refresh());
    openSettings(QSize(1000, 800));
    auto *profile = find<SettingsRow>(QStringLiteral("settings-profile"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->title(), "demo@example.com");
    // The address opens the subtitle even when it already serves as the title, with the rest on a
    // new line.
    EXPECT_TRUE(profile->subtitle().startsWith("demo@example.com\n"));
    // A restored session cannot tell whether the account has a password: ask for it.
    ASSERT_FALSE(fake.hub->hasPassword());
    click(QStringLiteral("settings-delete-account"));
    auto *deletion = qobject_cast<NembrixDeleteAccountScreen *>(root->currentPage());
    ASSERT_TRUE(deletion);
    // The hub reports false and the screen is still told true: an unknown password is treated as
    // an existing one.
    EXPECT_TRUE(deletion->hasPassword());
    EXPECT_EQ(deletion->scope(), NembrixDeleteScope::product);
    EXPECT_EQ(deletion->productName(), "Loomdesk");
}

TEST_F(SettingsScreenFixture, SignOutClosesEveryPageAndSendsPendingDeletesFirst) {
    const QString conversation = testutil::run(list->create());
    ASSERT_FALSE(conversation.isEmpty());
    // A soft delete takes the conversation off the list but leaves its request pending, which is
    // the state sign-out has to deal with.
    ASSERT_TRUE(list->softDelete(conversation));
    fake.service.memories = Json::array({Json{{"id", 41}, {"text", "Prefers short answers"}}});
    // The test keeps this controller to itself and opens no memory card, so the pending delete
    // cannot depend on a card to send it.
    auto memories = MemoryController::create(fake.api(), &fake.hub->session());
    testutil::run(memories->load());
    ASSERT_FALSE(memories->memories().isEmpty());
    const QString memory = memories->memories().first().id;
    ASSERT_TRUE(memories->softDelete(memory));
    // Copied now because the credential is gone by the time the request headers are compared.
    const QString token = fake.hub->session().credential()->accessToken;

    // The narrow layout puts the account section on a page of its own, so sign-out has two pages
    // to close above the root.
    openSettings(QSize(500, 800));
    click(QStringLiteral("settings-section-account"));
    ASSERT_EQ(root->depth(), 3);
    click(QStringLiteral("settings-sign-out"));
    // Checked straight after the click: the pages close without waiting for the sign-out to
    // finish.
    EXPECT_EQ(root->depth(), 1);
    ASSERT_TRUE(testutil::waitUntil([&] { return !fake.hub->session().credential(); }, 5s));
    // Both deletes went out under the account that made them.
    for (const QByteArray &path : {QByteArray("/assistant/conversations/") + conversation.toUtf8(),
                                   QByteArray("/assistant/memories/") + memory.toUtf8()}) {
        // Read without another wait. Once the credential is gone, both requests must already have
        // reached the service.
        const QList<TestHttpRequest> deletes = fake.requests("DELETE", path);
        ASSERT_EQ(deletes.size(), 1) << path.toStdString();
        // The old token proves that the deletes were sent while the account was still signed in.
        EXPECT_EQ(deletes.first().header("authorization"), "Bearer " + token.toUtf8());
    }
}

// The window minimised and restored, or a page pushed above the settings and closed: the section
// shown keeps its controllers, what the user typed, and does not load again.
TEST_F(SettingsScreenFixture, ShowingThePageAgainKeepsTheSectionAndWhatWasTyped) {
    // One width on each side of the breakpoint, because the section sits beside the navigation in
    // one layout and on a pushed page in the other.
    for (const QSize size : {QSize(1000, 800), QSize(500, 800)}) {
        SCOPED_TRACE(size.width());
        makeWindow(size);
        pushSettings();
        if (size.width() < SettingsScreen::wideBreakpoint) click(QStringLiteral("settings-section-assistant"));
        else click(QStringLiteral("settings-nav-assistant"));
        // A QPointer turns null when its widget is destroyed, so a rebuilt section fails the
        // assertions below instead of leaving a dangling pointer.
        QPointer<MemoryTextField> field;
        ASSERT_TRUE(testutil::waitUntil([&] { return (field = find<MemoryTextField>(QStringLiteral("memory-add-field"))); }));
        field->editor()->setFocus();
        QTest::keyClicks(field->editor(), QStringLiteral("Likes tea"));
        // Adds up the requests of both controllers behind the section. The total only grows, so an
        // equal value later means that neither fetched again.
        const auto loads = [&] {
            return fake.requests("GET", "/assistant/memories*").size() + fake.requests("GET", "/assistant/settings*").size();
        };
        // The baseline is taken after the field has appeared, so the section's first loads are not
        // mistaken for repeated ones.
        const auto loaded = loads();

        window->hide();
        testutil::pump(10ms);
        window->show();
        testutil::pump(20ms);
        ASSERT_TRUE(field) << "the section outlives the window's hiding";
        EXPECT_EQ(field->text(), "Likes tea");

        auto *above = new QWidget;
        root->pushPage(above);
        testutil::pump(20ms);
        root->pop();
        testutil::pump(30ms);
        ASSERT_TRUE(field) << "the section outlives a page above it";
        EXPECT_TRUE(field->isVisible());
        EXPECT_EQ(field->text(), "Likes tea");
        EXPECT_EQ(loads(), loaded) << "nothing loads again";
        // Each width starts with a new window; the field and its text must not carry over.
        window.reset();
        testutil::pump(5ms);
    }
}

// The account pages the section opens, shown while the theme switches to dark and back, look as the
// same pages opened in that theme.
TEST_F(SettingsScreenFixture, TheAccountPagesItOpensFollowAThemeSwitchWhileShown) {
    const QList<std::pair<const char *, const char *>> cases = {
        {"delete_account", "settings-delete-account"},
        {"set_password", "settings-set-password"},
    };
    for (const auto &[name, row] : cases) {
        SCOPED_TRACE(name);
        const auto show = [&, row = row]() -> QWidget * {
            // Read on every call, so the page opens in whichever theme is current at that moment.
            const toolkit::ThemeData theme = toolkit::Theme::current();
            makeWindow(QSize(1000, 800), nullptr, theme);
            pushSettings();
            click(QString::fromLatin1(row));
            // The two rows open different things, a page on the stack or a sheet over the window,
            // and either one ends the wait.
            const bool opened = testutil::waitUntil([&] {
                return qobject_cast<NembrixDeleteAccountScreen *>(root->currentPage()) ||
                       toolkit::ModalOverlay::topOf(window.get());
            });
            EXPECT_TRUE(opened);
            return window.get();
        };
        const auto drop = [&] {
            // An open sheet is closed and its events are run before the window under it is
            // destroyed.
            if (toolkit::ModalOverlay *sheet = toolkit::ModalOverlay::topOf(window.get())) sheet->close(false);
            testutil::pump(10ms);
            window.reset();
        };
        const testutil::ThemeSwitchPictures pictures =
            testutil::switchWhileShown(QStringLiteral("settings_") + QString::fromLatin1(name), show, drop);
        // Zero differing pixels is the requirement in both directions; a single widget that kept
        // its old colours is enough to fail.
        EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
        EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
    }
}

// A row that does nothing when clicked shows no hover either; the rows that act do.
TEST_F(SettingsScreenFixture, OnlyTheAccountRowsThatActHighlightUnderThePointer) {
    testutil::run(me->refresh());
    openSettings(QSize(1000, 800));
    ASSERT_TRUE(testutil::waitUntil([&] { return find<SettingsRow>(QStringLiteral("settings-profile")); }));
    const QList<std::pair<const char *, bool>> rows = {
        {"settings-profile", false},
        {"settings-set-password", true},
        {"settings-delete-account", true},
    };
    for (const auto &[key, acts] : rows) {
        SCOPED_TRACE(key);
        auto *row = find<SettingsRow>(QString::fromLatin1(key));
        ASSERT_TRUE(row);
        // Parks the pointer in the window's corner first, since the previous round left it on a
        // row and the still picture must show no hover.
        QTest::mouseMove(window.get(), QPoint(1, 1));
        testutil::pump(10ms);
        const QImage still = row->grab().toImage();
        QTest::mouseMove(row, row->rect().center());
        testutil::pump(10ms);
        const QImage hovered = row->grab().toImage();
        // Works both ways: a row that acts must change at least one pixel, and the profile row
        // must not change any.
        EXPECT_EQ(testutil::differenceOf(hovered, still).pixels != 0, acts);
        EXPECT_EQ(row->cursor().shape(), acts ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // A click on the profile opens nothing.
    QTest::mouseClick(find<SettingsRow>(QStringLiteral("settings-profile")), Qt::LeftButton);
    testutil::pump(20ms);
    EXPECT_EQ(root->depth(), 2);
    // Depth alone would miss a sheet, which opens over the window without adding a page to the
    // stack.
    EXPECT_FALSE(toolkit::ModalOverlay::topOf(window.get()));
}
