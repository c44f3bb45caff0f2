#include "nembrix_ai/app/signed_in_home.h"

#include "nembrix_ai/app/app_controllers.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/connections/connections_screen.h"
#include "nembrix_ai/features/shell/home_shell.h"

QWidget *makeSignedInHome(AppServices &, AppControllers &controllers, QWidget *parent) {
    return new HomeShell({controllers.conversations(), controllers.me(), controllers.models(),
                          controllers.connections(), controllers.projects()},
                         ShellViews::standard(), parent);
}

QWidget *makeConnectionsPage(AppServices &hub, AppControllers &controllers, QWidget *parent) {
    auto *page = new ConnectionsScreen(hub, controllers.connections(), parent);
    // Pushed on the root navigator, above the gate: the page finds the controllers here.
    AppControllers::provide(page, &controllers);
    return page;
}
