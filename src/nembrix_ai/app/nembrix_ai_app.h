#pragma once
// The root view: publishes the service hub to every screen and holds the root navigator, whose
// first page is the sign-in gate, inside the desktop layer. Follows the hub's theme mode.

#include "nembrix_ai/app/auth_gate.h"

#include <QWidget>

class AppServices;
namespace toolkit {
class Navigator;
}

class NembrixAiApp : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AuthGate::Options gate;
        bool systemDark = false; // the desktop's own preference, for the system theme mode
    };

    // `services` is not owned and outlives the root.
    NembrixAiApp(AppServices &services, Options options, QWidget *parent = nullptr);

    AppServices &services() const { return services_; }
    toolkit::Navigator *navigator() const { return navigator_; }
    AuthGate *gate() const { return gate_; }

    // The desktop's preference read from the application's palette; call before any theme applies.
    static bool desktopPrefersDark();

private:
    void applyTheme();

    AppServices &services_;
    Options options_;
    toolkit::Navigator *navigator_;
    AuthGate *gate_;
};
