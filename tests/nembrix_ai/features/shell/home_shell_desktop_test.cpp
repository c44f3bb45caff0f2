// The home shell and the desktop window controller (Windows): the tray's new chat, a clicked
// notice's conversation and the quick-ask question reach the shell's chats, and the controller
// sees the window's keys before the shell's shortcuts.
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/desktop_fakes.h"
#include "shell_fixture.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class HomeShellDesktopTest : public ShellFixture {
protected:
    desktop_test::Log log = std::make_shared<QStringList>();
    desktop_test::FakeStore desktopStore{log};
    std::unique_ptr<DesktopController> desktop;

    void SetUp() override {
        desktop = std::make_unique<DesktopController>(std::make_unique<desktop_test::FakeHotKeys>(log), &desktopStore);
        fake.remakeWithDesktop(desktop.get());
        ShellFixture::SetUp();
    }
    void TearDown() override {
        ShellFixture::TearDown();
        desktop.reset();
    }
    int panes() const {
        int n = 0;
        for (const Made &m : made) n += m.kind == QLatin1String("pane");
        return n;
    }
};

} // namespace

TEST_F(HomeShellDesktopTest, TheTraysRequestsAndTheQuickAskQuestionOpenChatsInTheShell) {
    open(QSize(1200, 800));
    ASSERT_TRUE(shell->isVisible());
    const int before = panes();

    emit desktop->conversationRequested(QStringLiteral("c-42"));
    EXPECT_EQ(list->selectedId(), std::optional<QString>(QStringLiteral("c-42")));

    emit desktop->newChatRequested();
    testutil::pump(10ms);
    EXPECT_EQ(list->selectedId(), std::nullopt);
    ASSERT_GT(panes(), before);
    EXPECT_EQ(made.back().id, std::nullopt);

    const int beforeAsk = panes();
    desktop->submitQuickAsk(QStringLiteral("What is on my calendar?"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        if (panes() <= beforeAsk || !made.back().chat) return false;
        for (const Message &m : made.back().chat->messages())
            if (m.role == MessageRole::user && m.content == QLatin1String("What is on my calendar?")) return true;
        return false;
    }, 15s)) << "the question is sent in a new chat";
}

TEST_F(HomeShellDesktopTest, TheControllerSeesTheWindowsKeysFirst) {
    open(QSize(1200, 800));
    QSignalSpy quit(desktop.get(), &DesktopController::quitRequested);
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1) << "the shortcut key with Q quits past the notification area";
    // The shell's own shortcuts still work.
    const int before = panes();
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    testutil::pump(10ms);
    EXPECT_GT(panes(), before);
    EXPECT_EQ(quit.count(), 1);

    // Once the shell is gone, the controller's requests reach nothing.
    window.reset();
    emit desktop->newChatRequested();
    desktop->submitQuickAsk(QStringLiteral("Anyone there?"));
    testutil::pump(10ms);
}

// With a page open above the wide shell (settings), the tray, a clicked notice and the quick-ask
// question close it first, so that the chat they open is the one on screen; the quit key works
// there too.
TEST_F(HomeShellDesktopTest, TheDesktopsRequestsBringTheChatForwardFromUnderAPage) {
    struct Case {
        const char *name;
        std::function<void()> request;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"the tray's new chat", [&] { emit desktop->newChatRequested(); },
         [&] { return made.back().kind == "pane" && !made.back().id; }},
        {"a clicked notice", [&] { emit desktop->conversationRequested(QStringLiteral("c-7")); },
         [&] { return made.back().id == std::optional<QString>(QStringLiteral("c-7")); }},
        {"the quick-ask question", [&] { desktop->submitQuickAsk(QStringLiteral("What is on my calendar?")); },
         [&] {
             if (!made.back().chat) return false;
             for (const Message &m : made.back().chat->messages())
                 if (m.role == MessageRole::user && m.content == QLatin1String("What is on my calendar?")) return true;
             return false;
         }},
    };
    open(QSize(1200, 800));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        find<QAbstractButton>(QStringLiteral("sidebar-settings"))->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 2; }, 2s));
        const int before = panes();
        c.request();
        testutil::pump(10ms);
        EXPECT_EQ(root->depth(), 1) << "the page closed";
        EXPECT_TRUE(shell->isVisible());
        ASSERT_TRUE(testutil::waitUntil(c.done, 15s));
        EXPECT_GT(panes(), before);
    }

    find<QAbstractButton>(QStringLiteral("sidebar-settings"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 2; }, 2s));
    QSignalSpy quit(desktop.get(), &DesktopController::quitRequested);
    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1) << "the quit key with the settings open";
}
