#pragma once
// What the signed-in user works in, below the welcome page: made once per sign-in.

class AppControllers;
class AppServices;
class QWidget;

// The home of the signed-in application.
QWidget *makeSignedInHome(AppServices &hub, AppControllers &controllers, QWidget *parent = nullptr);

// The connections page that the welcome page's connect button opens above the home.
QWidget *makeConnectionsPage(AppServices &hub, AppControllers &controllers, QWidget *parent = nullptr);
