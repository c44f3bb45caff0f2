#include "nembrix_ai/app/app_startup.h"

#include "toolkit/async.h"

#include <cstdio>

namespace {

QCoro::Task<> handleLaunchLinks(QPointer<AppServices> hub, std::function<QCoro::Task<QList<QUrl>>()> ask) {
    QList<QUrl> links;
    try {
        links = co_await ask();
    } catch (...) {
        co_return; // later links still arrive
    }
    if (!hub) co_return;
    for (const QUrl &link : links) hub->handleDeepLink(link);
}

} // namespace

QCoro::Task<std::unique_ptr<AppServices>> startApplication(AppStartup startup) {
    // The updater runs up to its first wait before the rest goes on.
    QCoro::Task<AppUpdater *> updaterSetUp = startup.desktopUpdater();
    const AppServices::LanguageCallback language = startup.language;
    AppUpdater *updater = nullptr;
    try {
        updater = co_await std::move(updaterSetUp);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Loomdesk: no updates: %s\n", e.what());
    }
    DesktopController *desktop = co_await startup.windowsDesktop();
    std::unique_ptr<AppServices> hub = startup.makeServices(desktop, language, updater);
    try {
        co_await hub->restore();
    } catch (const std::exception &e) {
        // Signed out, with nothing deleted: the stored sign-in may well be readable at the next start.
        std::fprintf(stderr, "Loomdesk: the saved sign-in could not be read: %s\n", e.what());
    }
    QPointer<AppServices> target = hub.get();
    if (startup.launchLinks) {
        std::function<QCoro::Task<QList<QUrl>>()> ask = startup.launchLinks;
        toolkit::fireAndForget(handleLaunchLinks(target, ask));
    }
    if (startup.subscribeLinks) {
        startup.subscribeLinks([target](const QUrl &link) {
            if (target) target->handleDeepLink(link);
        });
    }
    startup.runUi(*hub);
    co_return hub;
}
