#pragma once
// The root navigator's first page: the account flow while nobody is signed in, the signed-in
// application once somebody is. Each sign-in gets its own application-wide controllers and views;
// a renewed credential keeps them. Views are swapped only after the signal that asked for it has
// returned, because it may come from inside the flow's own pages.

#include "nembrix_ai/app/app_controllers.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppLifecycle;
class AppServices;
class DeviceService;
class NembrixAuthFlow;

class AuthGate : public QWidget {
    Q_OBJECT
public:
    struct Options {
        using Factory = std::function<QWidget *(AppServices &, AppControllers &, QWidget *parent)>;
        Factory makeHome;         // makeSignedInHome when unset
        Factory makeConnections;  // makeConnectionsPage when unset
        DeviceService *bridge = nullptr;   // the desktop bridge where there is one
        AppLifecycle *lifecycle = nullptr; // needed with a bridge: its exit waits for the bridge
    };

    AuthGate(AppServices &hub, Options options, QWidget *parent = nullptr);
    ~AuthGate() override;

    // The controllers of the current sign-in (null while signed out).
    AppControllers *controllers() const { return controllers_; }
    // The account flow while signed out, else null; and the reset link it was made for.
    NembrixAuthFlow *flow() const;
    const std::optional<QString> &flowResetToken() const { return shownToken_; }
    // The view shown: the signed-out column or the signed-in world.
    QWidget *view() const { return view_; }

private:
    void scheduleRefresh();
    void refresh();
    void replace(QWidget *view);
    void dropControllers();
    void closeEverythingAbove();
    QWidget *signedOutView(const std::optional<QString> &token, const std::optional<QString> &email);
    QWidget *signedInView();

    AppServices &hub_;
    Options options_;
    QPointer<QWidget> view_;
    QPointer<NembrixAuthFlow> flow_;
    QPointer<AppControllers> controllers_;
    bool refreshScheduled_ = false;
    bool shownSignedIn_ = false;
    std::optional<QString> shownToken_;
    int shownGeneration_ = -1;
};
