#include "desktop_fakes.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/desktop_settings_tile.h"
#include "nembrix_ai/features/desktop/quick_ask_layer.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/async_test_util.h"
#include "toolkit/theme.h"
#include "test_paths.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace desktop_test;

namespace {

void screenshot(QWidget& w, const QString& name) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + name + ".png");
}

class DesktopViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { toolkit::Theme::apply(AppTheme::light()); }

    void SetUp() override {
        log = std::make_shared<QStringList>();
        auto hk = std::make_unique<FakeHotKeys>(log);
        hotKeys = hk.get();
        store = std::make_unique<FakeStore>(log);
        controller = std::make_unique<DesktopController>(std::move(hk), store.get(), std::make_unique<FakeTray>(log));
    }
    void TearDown() override { AppStrings::clearCurrent(); }

    void restoreWith(const QString& json) {
        store->values.insert(DesktopController::settingsKey, json);
        testutil::run(controller->restore());
        log->clear();
    }

    static QAbstractButton* switchOf(QWidget& tile, const char* key) {
        auto* row = tile.findChild<QWidget*>(key);
        return row ? row->findChild<QAbstractButton*>(QStringLiteral("switch")) : nullptr;
    }
    static QString subtitleOf(QWidget& tile, const char* key) {
        return tile.findChild<QWidget*>(key)->findChild<QLabel*>(QStringLiteral("subtitle"))->text();
    }

    Log log;
    FakeHotKeys* hotKeys = nullptr;
    std::unique_ptr<FakeStore> store;
    std::unique_ptr<DesktopController> controller;
};

TEST_F(DesktopViewsTest, TileShowsTheSettingsInOrderWithTheirTexts) {
    restoreWith(R"({"closeToTray":true,"notifyWhenDone":false,"quickAskEnabled":true,"shortcut":"ctrl+space"})");
    DesktopSettingsTile tile(controller.get());
    tile.resize(520, tile.sizeHint().height());
    tile.show();

    EXPECT_EQ(tile.objectName(), QStringLiteral("desktop-tile"));
    EXPECT_EQ(tile.findChild<QLabel*>("desktop-title")->text(), QStringLiteral("Desktop"));
    const char* keys[] = {"setting-close-to-tray", "setting-notify", "setting-quick-ask",
                          "setting-quick-ask-shortcut"};
    int lastY = -1;
    for (const char* key : keys) {
        auto* w = tile.findChild<QWidget*>(key);
        ASSERT_TRUE(w) << key;
        EXPECT_GT(w->mapTo(&tile, QPoint()).y(), lastY) << key;
        lastY = w->mapTo(&tile, QPoint()).y();
    }
    EXPECT_TRUE(switchOf(tile, "setting-close-to-tray")->isChecked());
    EXPECT_FALSE(switchOf(tile, "setting-notify")->isChecked());
    EXPECT_TRUE(switchOf(tile, "setting-quick-ask")->isChecked());
    EXPECT_EQ(subtitleOf(tile, "setting-quick-ask"), QStringLiteral("Press Ctrl+Space anywhere to ask Loomdesk."));
    EXPECT_EQ(subtitleOf(tile, "setting-notify"), AppStrings().notifyWhenDoneBody());

    auto* combo = tile.findChild<QComboBox*>("setting-quick-ask-shortcut");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, (QStringList{"Alt+Space", "Ctrl+Space", "Ctrl+Shift+Space", "Ctrl+Alt+Space"}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Ctrl+Space"));
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_FALSE(tile.findChild<QLabel*>("setting-quick-ask-error")->isVisible());
    screenshot(tile, QStringLiteral("desktop_settings_tile"));

    toolkit::Theme::apply(AppTheme::dark());
    screenshot(tile, QStringLiteral("desktop_settings_tile_dark"));
    toolkit::Theme::apply(AppTheme::light());
}

TEST_F(DesktopViewsTest, SwitchesAndTheDropDownCallTheSetters) {
    restoreWith(R"({"closeToTray":true,"notifyWhenDone":true,"quickAskEnabled":false,"shortcut":"alt+space"})");
    DesktopSettingsTile tile(controller.get());
    tile.resize(520, tile.sizeHint().height());
    tile.show();

    auto* combo = tile.findChild<QComboBox*>("setting-quick-ask-shortcut");
    EXPECT_FALSE(combo->isEnabled()) << "no choosing while quick ask is off";
    EXPECT_EQ(combo->currentText(), QStringLiteral("Alt+Space"));

    switchOf(tile, "setting-close-to-tray")->click();
    QTest::mouseClick(tile.findChild<QWidget*>("setting-notify"), Qt::LeftButton, {}, QPoint(10, 10));
    switchOf(tile, "setting-quick-ask")->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return log->contains("register alt+space"); }));
    EXPECT_FALSE(controller->closeToTray());
    EXPECT_FALSE(controller->notifyWhenDone());
    EXPECT_TRUE(controller->quickAskEnabled());
    EXPECT_TRUE(combo->isEnabled());

    log->clear();
    combo->activated(combo->currentIndex()); // the same entry again: nothing to do
    combo->setCurrentIndex(3);
    combo->activated(3);
    ASSERT_TRUE(testutil::waitUntil([&] { return log->contains("register ctrl+alt+space"); }));
    EXPECT_EQ(log->count("save"), 1);
    EXPECT_EQ(controller->shortcut(), QuickAskShortcut::ctrlAltSpace);
    EXPECT_EQ(subtitleOf(tile, "setting-quick-ask"), QStringLiteral("Press Ctrl+Alt+Space anywhere to ask Loomdesk."));
}

TEST_F(DesktopViewsTest, TheErrorLineComesAndGoesWithTheRegistrationFailure) {
    restoreWith(R"({"quickAskEnabled":false,"shortcut":"ctrl+shift+space"})");
    DesktopSettingsTile tile(controller.get());
    tile.resize(520, 400);
    tile.show();
    auto* error = tile.findChild<QLabel*>("setting-quick-ask-error");

    hotKeys->failNextRegister = std::make_exception_ptr(DesktopPlatformError("1409", QStringLiteral("Hot key is already registered.")));
    testutil::run(controller->setQuickAskEnabled(true));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Could not register Ctrl+Shift+Space: Hot key is already registered."));
    tile.resize(520, tile.sizeHint().height());
    screenshot(tile, QStringLiteral("desktop_settings_tile_error"));

    testutil::run(controller->setQuickAskEnabled(false));
    EXPECT_FALSE(error->isVisible());
}

TEST_F(DesktopViewsTest, TileFollowsTheLanguageAndDirection) {
    AppStrings::setCurrent(AppStrings(QStringLiteral("ar")));
    restoreWith(R"({"quickAskEnabled":false})");
    DesktopSettingsTile tile(controller.get());
    tile.setLayoutDirection(Qt::RightToLeft);
    tile.resize(520, tile.sizeHint().height());
    tile.show();
    EXPECT_EQ(tile.findChild<QLabel*>("desktop-title")->text(), AppStrings(QStringLiteral("ar")).desktopTitle());
    screenshot(tile, QStringLiteral("desktop_settings_tile_ar"));
}

TEST_F(DesktopViewsTest, WithoutAControllerTheLayerIsThePageItself) {
    auto* page = new QLabel(QStringLiteral("page"));
    QWidget* wrapped = QuickAskLayer::wrap(nullptr, page);
    EXPECT_EQ(wrapped, page);
    EXPECT_EQ(page->children().size(), 0);
    delete page;
}

TEST_F(DesktopViewsTest, TheShortcutOpensThePromptAndItsTextGoesToTheController) {
    restoreWith(R"({"quickAskEnabled":true})");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* page = new QLabel(QStringLiteral("A page of the application"));
    page->setAlignment(Qt::AlignCenter);
    QWidget* wrapped = QuickAskLayer::wrap(controller.get(), page);
    auto* layer = qobject_cast<QuickAskLayer*>(wrapped);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->child(), page);
    column->addWidget(layer);
    window.resize(800, 500);
    controller->attachWindow(&window);
    window.show();
    EXPECT_FALSE(layer->isPromptOpen());
    // Signed out nothing takes the question: the shortcut only brings the window forward.
    hotKeys->press();
    EXPECT_FALSE(layer->isPromptOpen());

    QSignalSpy submitted(controller.get(), &DesktopController::quickAskSubmitted); // as a signed-in home
    hotKeys->press();
    ASSERT_TRUE(layer->isPromptOpen());
    auto* input = layer->findChild<QLineEdit*>("quick-ask-input");
    EXPECT_EQ(input->placeholderText(), QStringLiteral("Ask Loomdesk…"));
    screenshot(window, QStringLiteral("quick_ask_prompt"));

    QTest::keyClick(input, Qt::Key_Return); // empty: stays open
    EXPECT_TRUE(layer->isPromptOpen());
    QTest::keyClicks(input, QStringLiteral("Summarise my last chat"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_FALSE(layer->isPromptOpen());
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted.at(0).at(0).toString(), QStringLiteral("Summarise my last chat"));
    EXPECT_TRUE(input->text().isEmpty());

    hotKeys->press();
    QTest::keyClicks(input, QStringLiteral("draft"));
    QTest::keyClick(input, Qt::Key_Escape);
    EXPECT_FALSE(layer->isPromptOpen());
    hotKeys->press();
    QTest::mouseClick(layer->findChild<QWidget*>("quick-ask-scrim"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(layer->isPromptOpen());
    EXPECT_EQ(submitted.count(), 1);
}

TEST_F(DesktopViewsTest, OnlyTheOutermostVisibleLayerAnswersTheShortcut) {
    restoreWith(R"({"quickAskEnabled":true})");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* inner = qobject_cast<QuickAskLayer*>(QuickAskLayer::wrap(controller.get(), new QLabel("inner")));
    auto* outer = qobject_cast<QuickAskLayer*>(QuickAskLayer::wrap(controller.get(), inner));
    auto* hidden = qobject_cast<QuickAskLayer*>(QuickAskLayer::wrap(controller.get(), new QLabel("hidden")));
    column->addWidget(outer);
    column->addWidget(hidden);
    hidden->hide();
    window.resize(600, 400);
    window.show();
    QSignalSpy submitted(controller.get(), &DesktopController::quickAskSubmitted);
    hotKeys->press();
    EXPECT_TRUE(outer->isPromptOpen());
    EXPECT_FALSE(inner->isPromptOpen());
    EXPECT_FALSE(hidden->isPromptOpen());
}

} // namespace
