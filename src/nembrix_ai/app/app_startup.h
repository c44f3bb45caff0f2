#pragma once
// The application's start-up, step by step: the desktop updater, the language callback, the
// desktop controller, the service hub and its restore, the deep links, then the UI. Each step that
// touches the platform is a callback, so that a test can run the whole order with fakes.

#include "nembrix_ai/app/app_services.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class AppUpdater;
class DesktopController;

struct AppStartup {
    using LinkHandler = std::function<void(const QUrl &)>;

    // The started updater, or null (always null where the platform has no updater).
    std::function<QCoro::Task<AppUpdater *>()> desktopUpdater;
    // The language code of the platform's locale, read at every call.
    AppServices::LanguageCallback language;
    // The desktop window controller, or null.
    std::function<QCoro::Task<DesktopController *>()> windowsDesktop;
    std::function<std::unique_ptr<AppServices>(DesktopController *, AppServices::LanguageCallback, AppUpdater *)>
        makeServices;
    // The links that launched the application; asked without waiting for the answer.
    std::function<QCoro::Task<QList<QUrl>>()> launchLinks;
    // Hands every later link to the handler for the life of the process.
    std::function<void(LinkHandler)> subscribeLinks;
    // Shows the root view.
    std::function<void(AppServices &)> runUi;
};

// Runs the start-up in its order and yields the hub (owned by the caller from then on). A stored
// session that cannot be read leaves the application signed out; the stored value is kept.
QCoro::Task<std::unique_ptr<AppServices>> startApplication(AppStartup startup);
