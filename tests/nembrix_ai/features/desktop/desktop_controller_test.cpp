#include "desktop_fakes.h"

#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/shortcut_modifier.h"
#include "support/async_test_util.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

using namespace desktop_test;

namespace {

class DesktopControllerTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    void make() {
        controller.reset();
        log = std::make_shared<QStringList>();
        auto hk = std::make_unique<FakeHotKeys>(log);
        auto tr = std::make_unique<FakeTray>(log);
        hotKeys = hk.get();
        tray = tr.get();
        store = std::make_unique<FakeStore>(log);
        controller = std::make_unique<DesktopController>(std::move(hk), store.get(), std::move(tr));
        QObject::connect(controller.get(), &DesktopController::changed,
                         [l = log] { l->append(QStringLiteral("changed")); });
    }

    // Settings stored before the controller reads them back.
    void restoreWith(const QString& json) {
        store->values.insert(DesktopController::settingsKey, json);
        testutil::run(controller->restore());
        log->clear();
    }

    Log log;
    FakeHotKeys* hotKeys = nullptr;
    FakeTray* tray = nullptr;
    std::unique_ptr<FakeStore> store;
    std::unique_ptr<DesktopController> controller;
};

TEST_F(DesktopControllerTest, RestoreReadsSettingsShowsTrayAndRegistersShortcut) {
    store->values.insert(DesktopController::settingsKey,
                         R"({"closeToTray":false,"notifyWhenDone":false,"quickAskEnabled":true,"shortcut":"ctrl+alt+space"})");
    testutil::run(controller->restore());

    EXPECT_FALSE(controller->closeToTray());
    EXPECT_FALSE(controller->notifyWhenDone());
    EXPECT_TRUE(controller->quickAskEnabled());
    EXPECT_EQ(controller->shortcut(), QuickAskShortcut::ctrlAltSpace);
    EXPECT_EQ(*log, (QStringList{"read", "changed", "tray shown", "register ctrl+alt+space", "changed"}));
    EXPECT_EQ(tray->texts.open, QStringLiteral("Open Loomdesk"));
    EXPECT_EQ(tray->texts.quit, QStringLiteral("Quit"));
}

TEST_F(DesktopControllerTest, RestoreFallsBackToDefaultsForMissingBrokenOrUnreadableSettings) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        bool failRead;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false},
        {"not json", QStringLiteral("{oops"), false},
        {"wrong types", QStringLiteral(R"({"closeToTray":"yes","shortcut":"f12","quickAskEnabled":1})"), false},
        {"store fails", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        if (c.stored) store->values.insert(DesktopController::settingsKey, *c.stored);
        store->failReads = c.failRead;
        testutil::run(controller->restore());
        const DesktopController::Settings defaults;
        EXPECT_EQ(controller->closeToTray(), defaults.closeToTray);
        EXPECT_EQ(controller->notifyWhenDone(), defaults.notifyWhenDone);
        EXPECT_EQ(controller->quickAskEnabled(), defaults.quickAskEnabled);
        EXPECT_EQ(controller->shortcut(), defaults.shortcut);
        EXPECT_EQ(hotKeys->registered, defaults.shortcut);
    }
}

TEST_F(DesktopControllerTest, SettingsSurviveARoundTripThroughTheStore) {
    restoreWith(R"({"quickAskEnabled":false})");
    testutil::run(controller->setCloseToTray(false));
    testutil::run(controller->setShortcut(QuickAskShortcut::altSpace));
    const auto back = DesktopController::Settings::fromJsonText(store->values.value(DesktopController::settingsKey));
    EXPECT_FALSE(back.closeToTray);
    EXPECT_TRUE(back.notifyWhenDone);
    EXPECT_FALSE(back.quickAskEnabled);
    EXPECT_EQ(back.shortcut, QuickAskShortcut::altSpace);
}

TEST_F(DesktopControllerTest, SettersNotifyThenSaveAndOnlyQuickAskSettersTouchTheShortcut) {
    restoreWith(R"({"quickAskEnabled":false,"shortcut":"ctrl+space"})");

    testutil::run(controller->setCloseToTray(false));
    EXPECT_EQ(*log, (QStringList{"changed", "save"}));
    log->clear();

    testutil::run(controller->setNotifyWhenDone(false));
    EXPECT_EQ(*log, (QStringList{"changed", "save"}));
    log->clear();

    testutil::run(controller->setQuickAskEnabled(true));
    EXPECT_EQ(*log, (QStringList{"changed", "save", "register ctrl+space", "changed"}));
    log->clear();

    testutil::run(controller->setShortcut(QuickAskShortcut::ctrlShiftSpace));
    EXPECT_EQ(*log, (QStringList{"changed", "save", "unregister", "register ctrl+shift+space", "changed"}));
    log->clear();

    testutil::run(controller->setQuickAskEnabled(false));
    EXPECT_EQ(*log, (QStringList{"changed", "save", "unregister", "changed"}));
    EXPECT_FALSE(hotKeys->registered);
}

TEST_F(DesktopControllerTest, ChoosingTheCurrentShortcutChangesNothing) {
    restoreWith(R"({"quickAskEnabled":true,"shortcut":"alt+space"})");
    testutil::run(controller->setShortcut(QuickAskShortcut::altSpace));
    EXPECT_TRUE(log->isEmpty()) << log->join(", ").toStdString();
}

TEST_F(DesktopControllerTest, TheNewValueIsVisibleBeforeTheSaveEnds) {
    restoreWith(R"({"closeToTray":true})");
    store->delay = std::chrono::milliseconds(20);
    bool seen = false;
    QObject::connect(controller.get(), &DesktopController::changed,
                     [&] { seen = !controller->closeToTray() && !store->values.isEmpty(); });
    auto task = controller->setCloseToTray(false);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(log->contains("save"));
    testutil::run(std::move(task));
    EXPECT_EQ(*log, (QStringList{"changed", "save"}));
}

TEST_F(DesktopControllerTest, AFailedSaveIsSilentAndKeepsTheSettingsInMemory) {
    restoreWith(R"({"quickAskEnabled":false})");
    store->failWrites = true;
    EXPECT_NO_THROW(testutil::run(controller->setQuickAskEnabled(true)));
    EXPECT_NO_THROW(testutil::run(controller->setCloseToTray(false)));
    EXPECT_TRUE(controller->quickAskEnabled());
    EXPECT_FALSE(controller->closeToTray());
    EXPECT_EQ(hotKeys->registered, controller->shortcut());
}

TEST_F(DesktopControllerTest, RegistrationFailuresAreKeptAsText) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString expected;
    };
    const Case cases[] = {
        {"platform error with message",
         std::make_exception_ptr(DesktopPlatformError("1409", QStringLiteral("Hot key is already registered."))),
         QStringLiteral("Hot key is already registered.")},
        {"platform error with only a code", std::make_exception_ptr(DesktopPlatformError("hotkey_taken")),
         QStringLiteral("hotkey_taken")},
        {"any other failure", std::make_exception_ptr(std::runtime_error("no message loop")),
         QStringLiteral("no message loop")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        restoreWith(R"({"quickAskEnabled":false})");
        hotKeys->failNextRegister = c.failure;
        EXPECT_NO_THROW(testutil::run(controller->setQuickAskEnabled(true)));
        EXPECT_EQ(controller->hotKeyError(), c.expected);
        EXPECT_EQ(log->count("changed"), 2) << "once for the value, once after the registration";
        EXPECT_FALSE(hotKeys->registered);
    }
}

TEST_F(DesktopControllerTest, TheNextApplicationClearsTheErrorAndTurningOffRemovesIt) {
    restoreWith(R"({"quickAskEnabled":false,"shortcut":"alt+space"})");
    hotKeys->failNextRegister = std::make_exception_ptr(DesktopPlatformError("taken", QStringLiteral("taken")));
    testutil::run(controller->setQuickAskEnabled(true));
    ASSERT_TRUE(controller->hotKeyError());

    // A failed registration leaves nothing to remove: the next try only registers.
    log->clear();
    testutil::run(controller->setShortcut(QuickAskShortcut::ctrlAltSpace));
    EXPECT_EQ(*log, (QStringList{"changed", "save", "register ctrl+alt+space", "changed"}));
    EXPECT_FALSE(controller->hotKeyError());

    hotKeys->failNextUnregister = std::make_exception_ptr(std::runtime_error("gone"));
    hotKeys->failNextRegister = std::make_exception_ptr(DesktopPlatformError("taken", QStringLiteral("taken")));
    testutil::run(controller->setShortcut(QuickAskShortcut::ctrlSpace));
    EXPECT_EQ(controller->hotKeyError(), QStringLiteral("taken")) << "a failed removal is not reported";

    testutil::run(controller->setQuickAskEnabled(false));
    EXPECT_FALSE(controller->hotKeyError());
}

TEST_F(DesktopControllerTest, ThePressedShortcutBringsTheWindowForwardAndAsksForThePrompt) {
    restoreWith(R"({"quickAskEnabled":true})");
    QWidget window;
    controller->attachWindow(&window);
    QSignalSpy asked(controller.get(), &DesktopController::quickAskRequested);
    hotKeys->press();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(asked.count(), 1);

    QSignalSpy submitted(controller.get(), &DesktopController::quickAskSubmitted);
    controller->submitQuickAsk(QStringLiteral("   "));
    controller->submitQuickAsk(QStringLiteral("  what is 2+2? "));
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted.at(0).at(0).toString(), QStringLiteral("what is 2+2?"));
}

TEST_F(DesktopControllerTest, ClosingTheWindowHidesItOnlyWhileTheTrayCanTakeIt) {
    restoreWith(R"({"closeToTray":true})");
    QWidget window;
    controller->attachWindow(&window);
    window.show();

    EXPECT_FALSE(window.close()) << "kept running in the tray";
    EXPECT_FALSE(window.isVisible());

    tray->handlers.open();
    EXPECT_TRUE(window.isVisible());

    tray->available = false;
    EXPECT_TRUE(window.close()) << "no tray to return from";
    tray->available = true;

    window.show();
    testutil::run(controller->setCloseToTray(false));
    EXPECT_TRUE(window.close());

    window.show();
    testutil::run(controller->setCloseToTray(true));
    QSignalSpy quit(controller.get(), &DesktopController::quitRequested);
    tray->handlers.quit();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(window.close()) << "quitting closes for good";
}

TEST_F(DesktopControllerTest, NoticesAreShownOnlyWhenWantedAndTheWindowIsNotInFront) {
    restoreWith(R"({"notifyWhenDone":true})");
    QWidget window;
    controller->attachWindow(&window);

    struct Case {
        TurnNotice notice;
        QString title;
        QString body;
    };
    const Case cases[] = {
        {{TurnNotice::Kind::answerComplete, std::chrono::seconds(40), "c1", "Trip plan", {}},
         "Your answer is ready", "Trip plan"},
        {{TurnNotice::Kind::taskAwaitingApproval, std::chrono::seconds(5), "c2", "", "blender.run_script"},
         "Approval needed: blender.run_script", "Loomdesk"},
        {{TurnNotice::Kind::taskAwaitingApproval, std::chrono::seconds(5), "c2", "", ""},
         AppStrings().taskAwaitingApproval(), "Loomdesk"},
        {{TurnNotice::Kind::taskSucceeded, std::chrono::minutes(3), "c3", "Render", {}}, "Task finished", "Render"},
        {{TurnNotice::Kind::taskFailed, std::chrono::minutes(3), "c3", "Render", {}}, "Task failed", "Render"},
    };
    auto callback = controller->noticeCallback();
    for (const Case& c : cases) callback(c.notice);
    ASSERT_EQ(tray->messages.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tray->messages[i].first, cases[i].title);
        EXPECT_EQ(tray->messages[i].second, cases[i].body);
    }

    QSignalSpy opened(controller.get(), &DesktopController::conversationRequested);
    tray->handlers.messageClicked();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("c3"));
    EXPECT_TRUE(window.isVisible());

    // In front: the user sees the answer already.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(testutil::waitUntil([&] { return controller->windowInForeground(); }));
    callback(cases[0].notice);
    EXPECT_EQ(tray->messages.size(), 5);

    window.hide();
    testutil::run(controller->setNotifyWhenDone(false));
    callback(cases[0].notice);
    EXPECT_EQ(tray->messages.size(), 5);

    controller.reset();
    EXPECT_NO_THROW(callback(cases[0].notice)) << "the callback outlives the controller harmlessly";
}

TEST_F(DesktopControllerTest, DisposeRemovesTheShortcutAndTheTrayAndStopsReacting) {
    restoreWith(R"({"quickAskEnabled":true})");
    QSignalSpy asked(controller.get(), &DesktopController::quickAskRequested);
    controller->dispose();
    testutil::pump(std::chrono::milliseconds(5));
    EXPECT_EQ(*log, (QStringList{"tray hidden", "unregister"}));
    hotKeys->press();
    EXPECT_EQ(asked.count(), 0);
}

TEST(QuickAskShortcutTest, LabelsAndIdentifiersInOrder) {
    QStringList labels, ids;
    for (QuickAskShortcut s : quick_ask_shortcut::all()) {
        labels << quick_ask_shortcut::label(s);
        ids << quick_ask_shortcut::identifier(s);
        EXPECT_EQ(quick_ask_shortcut::fromIdentifier(quick_ask_shortcut::identifier(s).toUpper() + " "), s);
    }
    EXPECT_EQ(labels, (QStringList{"Alt+Space", "Ctrl+Space", "Ctrl+Shift+Space", "Ctrl+Alt+Space"}));
    EXPECT_EQ(ids, (QStringList{"alt+space", "ctrl+space", "ctrl+shift+space", "ctrl+alt+space"}));
    EXPECT_FALSE(quick_ask_shortcut::fromIdentifier("ctrl+f12"));
}

} // namespace

#include "nembrix_ai/features/desktop/system_tray.h"
#include "nembrix_ai/features/desktop/windows_desktop.h"

namespace {

TEST(DesktopPlatformTest, ThisSystemHasNoWindowsDesktopAndAnOffscreenTrayIsUnavailable) {
    EXPECT_EQ(testutil::run(windowsDesktop(nullptr)), nullptr);

    // The controller keeps the window closable and drops notices without a tray.
    auto tray = std::make_unique<SystemTray>();
    EXPECT_FALSE(tray->isAvailable());
    auto log = std::make_shared<QStringList>();
    FakeStore store(log);
    DesktopController controller(std::make_unique<FakeHotKeys>(log), &store, std::move(tray));
    testutil::run(controller.restore());
    QWidget window;
    controller.attachWindow(&window);
    window.show();
    EXPECT_NO_THROW(controller.notice({TurnNotice::Kind::answerComplete, std::chrono::seconds(1), "c", "t", {}}));
    EXPECT_TRUE(window.close());
    controller.dispose();
}

} // namespace

// The keys the controller answers before the shell's shortcuts: only the shortcut key with Q,
// which quits for good past the notification area.
TEST_F(DesktopControllerTest, OnlyTheShortcutKeyWithQQuits) {
    QSignalSpy quit(controller.get(), &DesktopController::quitRequested);
    const Qt::KeyboardModifier shortcut = toolkit::shortcutModifier();
    struct Case {
        const char *name;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool handled;
    };
    const QList<Case> cases{
        {"Q alone", QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, false, false},
        {"with Shift", QEvent::KeyPress, Qt::Key_Q, shortcut | Qt::ShiftModifier, false, false},
        {"with Alt", QEvent::KeyPress, Qt::Key_Q, shortcut | Qt::AltModifier, false, false},
        {"another key", QEvent::KeyPress, Qt::Key_W, shortcut, false, false},
        {"held down", QEvent::KeyPress, Qt::Key_Q, shortcut, true, false},
        {"released", QEvent::KeyRelease, Qt::Key_Q, shortcut, false, false},
        {"pressed", QEvent::KeyPress, Qt::Key_Q, shortcut, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(c.type, c.key, c.modifiers, QString(), c.repeat);
        EXPECT_EQ(controller->handleKey(event), c.handled);
    }
    EXPECT_EQ(quit.count(), 1);
}
