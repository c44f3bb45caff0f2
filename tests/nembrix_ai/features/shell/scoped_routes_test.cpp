// Pages pushed beside the signed-in home see exactly what their caller saw.
#include "shell_fixture.h"

#include "../../bridge/device_fakes.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"

using namespace std::chrono_literals;

namespace {

// What a page finds in the scopes around it; a null member means that nothing of that type is
// provided to it.
struct Seen {
    ConversationListController *list;
    MeController *me;
    ModelsController *models;
    ConnectionDirectory *connections;
    DeviceService *device;
    ProjectsController *projects;
    SidePanelController *panel;
};

Seen seenBy(const QWidget *page) {
    return {toolkit::Scope<ConversationListController>::of(page), toolkit::Scope<MeController>::of(page),
            toolkit::Scope<ModelsController>::of(page), toolkit::Scope<ConnectionDirectory>::of(page),
            toolkit::Scope<DeviceService>::of(page), toolkit::Scope<ProjectsController>::of(page),
            toolkit::Scope<SidePanelController>::of(page)};
}

} // namespace

TEST_F(ShellFixture, APageSeesWhatItsCallerSawAndNothingMore) {
    open(QSize(1100, 700));
    // A device service stands for the bridge where the window has one.
    DeviceService bridge(std::make_shared<FakePairingApi>(), std::make_shared<FakeChannel>(),
                         std::make_shared<DeviceCredentials>(), fake.store, std::nullopt, QStringLiteral("PC"));
    DeviceService *device = &bridge;
    struct Case {
        const char *name;
        bool fromShell;
        bool withDevice;
    };
    const Case cases[] = {{"outside the home", false, false},
                          {"outside the home, with a bridge", false, true},
                          {"from the shell", true, false},
                          {"from the shell, with a bridge", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Provided anew in each round because the window stays the same: a null takes away the
        // bridge that an earlier round left there.
        toolkit::Scope<DeviceService>::provide(window.get(), c.withDevice ? device : nullptr);
        // A caller outside the home: another first-level page, like the welcome's.
        auto *outside = new QWidget;
        QWidget *context = c.fromShell ? shell->chatPane() : outside;
        // The outside page is pushed before its scopes are read, so that it already sits in the
        // window's tree. When the shell is the caller, the page has no parent and has to be
        // deleted here.
        if (!c.fromShell) root->pushPage(outside);
        else delete outside;
        auto *page = new QWidget;
        const ScopedRoutes routes = ScopedRoutes::of(context);
        root->pushPage(routes.wrap(page));
        const Seen seen = seenBy(page);
        EXPECT_EQ(seen.list, c.fromShell ? list.get() : nullptr);
        EXPECT_EQ(seen.me, c.fromShell ? me.get() : nullptr);
        EXPECT_EQ(seen.models, c.fromShell ? models.get() : nullptr);
        EXPECT_EQ(seen.connections, c.fromShell ? connections.get() : nullptr);
        EXPECT_EQ(seen.projects, c.fromShell ? projects.get() : nullptr);
        EXPECT_EQ(seen.panel, c.fromShell ? shell->sidePanel() : nullptr);
        // The bridge is provided at the window, above both callers, so it depends on withDevice
        // alone and not on where the page was pushed from.
        EXPECT_EQ(seen.device, c.withDevice ? device : nullptr);
        root->popUntilFirst();
        testutil::pump(2ms);
    }
    // The bridge is a local and ends with this test, while the window lives until TearDown, so the
    // window must stop pointing to it first.
    toolkit::Scope<DeviceService>::provide(window.get(), nullptr);
    testutil::run(bridge.dispose());
}

TEST_F(ShellFixture, TheCaptureIsTakenWhenTheRoutesAreMadeAndNothingIsDisposed) {
    open(QSize(1100, 700));
    // The caller goes before the push: the routes keep what it saw.
    auto *caller = new QWidget(shell);
    // Made as a child of the shell, the caller sees the home's controllers; they are read here,
    // while it still exists.
    const ScopedRoutes routes = ScopedRoutes::of(caller);
    delete caller;
    auto *page = new QWidget;
    QFuture<QVariant> closed = root->pushPage(routes.wrap(page));
    EXPECT_EQ(toolkit::Scope<MeController>::of(page), me.get());
    // The popped value arrives through the future that pushPage returned. The pump lets it finish
    // first, since result() on an unfinished future would block the thread that has to finish it.
    root->pop(QStringLiteral("done"));
    testutil::pump(2ms);
    EXPECT_EQ(closed.result().toString(), "done");
    // Popping the page must leave the controllers running, as the home below still uses them.
    EXPECT_FALSE(list->isDisposed());
    EXPECT_FALSE(me->isDisposed());
    EXPECT_FALSE(models->isDisposed());
}
