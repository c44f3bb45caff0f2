#pragma once
// The root view: publishes the service hub to every screen and holds the root navigator, whose
// first page is the sign-in gate, inside the desktop layer. Follows the hub's theme mode.

#include "nembrix_ai/app/auth_gate.h"

#include <QWidget>

class AppServices;
namespace platform {
class SystemAppearance;
}
namespace toolkit {
class Navigator;
}

class NembrixAiApp : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AuthGate::Options gate;
        // The desktop's preferences, followed while the app runs: the colour scheme for the
        // system theme mode, and whether theme changes may fade. Null: `systemDark`, and fades.
        platform::SystemAppearance *appearance = nullptr;
        bool systemDark = false;
    };

    // `services` is not owned and outlives the root.
    NembrixAiApp(AppServices &services, Options options, QWidget *parent = nullptr);

    AppServices &services() const { return services_; }
    toolkit::Navigator *navigator() const { return navigator_; }
    AuthGate *gate() const { return gate_; }

    // The desktop's preference read from the application's palette; call before any theme applies.
    static bool desktopPrefersDark();
    // Whether the theme in force is the dark one.
    bool dark() const { return dark_; }

private:
    void applyTheme();
    bool systemDark() const;

    AppServices &services_;
    Options options_;
    toolkit::Navigator *navigator_;
    AuthGate *gate_;
    bool dark_ = false;
    bool themed_ = false;
};
