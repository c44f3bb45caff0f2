#include "nembrix_ai/main.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_startup.h"
#include "nembrix_ai/app/desktop_bridge.h"
#include "nembrix_ai/app/desktop_updater_setup.h"
#include "nembrix_ai/app/nembrix_ai_app.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/chat/code/preview_page.h"
#include "nembrix_ai/features/desktop/windows_desktop.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/state/nembrix_secure_store.h"
#include "nembrix_kit/fold/nembrix_fold.h"
#include "platform/deep_link_relay.h"
#include "platform/desktop_plugins.h"
#include "platform/native_plugins.h"
#include "platform/system_appearance.h"
#include "platform/window_frame.h"
#include "toolkit/app_lifecycle.h"
#include "toolkit/async.h"
#include "toolkit/process_memory.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

// The platform's language code, read anew at every call; codes that were renamed give their current form.
std::optional<QString> platformLanguage() {
    QString code = QLocale::system().name().section(QLatin1Char('_'), 0, 0).toLower();
    if (code == QLatin1String("iw")) code = QStringLiteral("he");
    else if (code == QLatin1String("in")) code = QStringLiteral("id");
    else if (code == QLatin1String("ji")) code = QStringLiteral("yi");
    else if (code.isEmpty() || code == QLatin1String("c")) code = QStringLiteral("en");
    return code;
}

// A development aid: LOOMDESK_SERVICE_SITE points the app at another service (a local fake).
std::optional<QString> siteOverride() {
    const QString value = qEnvironmentVariable("LOOMDESK_SERVICE_SITE").trimmed();
    if (value.isEmpty()) return std::nullopt;
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        std::fprintf(stderr, "Loomdesk: ignoring LOOMDESK_SERVICE_SITE, not an http(s) address\n");
        return std::nullopt;
    }
    return value;
}

// Installers are downloaded and opened only on macOS; elsewhere the system's packages update.
QCoro::Task<AppUpdater *> desktopUpdater() {
#ifdef Q_OS_MACOS
    try {
        // The bundle's version text and build number (Qt reads the build from the bundle).
        const QString build = QCoreApplication::applicationVersion();
        if (build.isEmpty()) co_return nullptr;
        const DesktopUpdaterSetup setup =
            DesktopUpdaterSetup::from(QStringLiteral(LOOM_VERSION), build, QUrl(AppServices::defaultSite()));
        AppUpdater::FolderSource folder = []() -> QCoro::Task<QString> {
            co_return DesktopUpdaterSetup::updatesFolder(QDir::tempPath());
        };
        auto *updater = new AppUpdater(setup.currentBuild, setup.currentLabel, folder, setup.manifest, setup.platform,
                                       std::nullopt, {}, qApp);
        updater->start();
        co_return updater;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Loomdesk: no updates: %s\n", e.what());
        co_return nullptr;
    }
#else
    co_return nullptr;
#endif
}

} // namespace

int nembrixAiMain(int argc, char **argv) {
    // 0. The heap's setup, before any thread starts.
    toolkit::shareOneHeapBetweenThreads();
    // 1. The UI toolkit, before anything asks the platform.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Loomdesk"));
    app.setOrganizationName(QStringLiteral("Nembrix"));

    // One running Loomdesk per user: a second start hands its links over and ends.
    const QString scheme = QStringLiteral("nembrix-ai");
    platform::DeepLinkRelay relay;
    const QList<QUrl> launchLinks = platform::DeepLinkRelay::linksFromArguments(app.arguments().mid(1), scheme);
    switch (relay.claim(launchLinks)) {
    case platform::DeepLinkRelay::Role::forwarded: return 0;
    case platform::DeepLinkRelay::Role::failed:
        std::fprintf(stderr, "Loomdesk: links from later starts will not reach this window\n");
        break;
    case platform::DeepLinkRelay::Role::primary: break;
    }
    // macOS hands a clicked link to the running program as an open request.
    relay.watchOpenRequests(&app, scheme);
    // Links from later starts that come before the hub exists wait for it.
    QList<QUrl> earlyLinks;
    AppStartup::LinkHandler linkHandler;
    QObject::connect(&relay, &platform::DeepLinkRelay::linkReceived, &app, [&](const QUrl &link) {
        if (linkHandler) linkHandler(link);
        else earlyLinks.append(link);
    });

    platform::registerDesktopPlugins(platform::NativePluginRegistry::instance());
    // Preview pages of earlier runs are left for a day (a browser may still show one).
    (void)QtConcurrent::run([] { prunePreviews(defaultPreviewFolder(), std::chrono::hours(24)); });

    // The texts of the platform's language for every view.
    const QLocale locale = QLocale::system();
    AppStrings::setCurrent(AppStrings::forLocale(locale));
    if (AppStrings::isRightToLeftLanguage(AppStrings::current().languageCode()))
        app.setLayoutDirection(Qt::RightToLeft);
    // The desktop's colour scheme and motion setting, followed while the app runs; the palette
    // stands in until (or where) the desktop states a colour scheme.
    platform::SystemAppearance appearance(platform::SystemAppearance::makeSystemSource(),
                                          NembrixAiApp::desktopPrefersDark());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Loomdesk"));
    const platform::WindowFrame frame;
    frame.restore(&window, QSize(1100, 760));
    frame.keep(&window);

    // One keychain store for the hub and the desktop window controller, which reads its settings
    // back before the hub exists.
    auto store = std::make_shared<NembrixSecureStore>();

    AppStartup startup;
    startup.desktopUpdater = desktopUpdater;
    startup.language = platformLanguage;
    // The tray, notices and quick-ask key on Windows; none elsewhere.
    startup.windowsDesktop = [store]() { return windowsDesktop(store.get(), qApp); };
    startup.makeServices = [store](DesktopController *desktop, AppServices::LanguageCallback language,
                                   AppUpdater *updater) {
        AppServicesOptions options;
        options.site = siteOverride();
        options.store = store;
        return std::make_unique<AppServices>(desktop, std::move(language), updater, options);
    };
    startup.launchLinks = [launchLinks]() -> QCoro::Task<QList<QUrl>> { co_return launchLinks; };
    startup.subscribeLinks = [&](AppStartup::LinkHandler handler) {
        linkHandler = std::move(handler);
        for (const QUrl &link : std::exchange(earlyLinks, {})) linkHandler(link);
    };
    // The application's exit waits for the desktop bridge (where there is one) to stop its tool servers.
    AppLifecycle lifecycle;
    lifecycle.install(&app);
    std::unique_ptr<DeviceService> bridge;
    startup.runUi = [&window, &bridge, &lifecycle, &appearance](AppServices &hub) {
        bridge.reset(makeDesktopBridge(hub));
        // Closing the window keeps the app in the notification area while the user wants that.
        if (DesktopController *desktop = hub.desktop()) desktop->attachWindow(&window);
        NembrixAiApp::Options options;
        options.appearance = &appearance;
        options.systemDark = appearance.prefersDark();
        options.gate.bridge = bridge.get();
        options.gate.lifecycle = &lifecycle;
        window.setCentralWidget(new NembrixFold(new NembrixAiApp(hub, options), NembrixFoldBridge::none));
        window.show();
    };

    std::unique_ptr<AppServices> hub;
    QTimer::singleShot(0, &app, [&] {
        toolkit::fireAndForget([](AppStartup steps, std::unique_ptr<AppServices> *out) -> QCoro::Task<> {
            *out = co_await startApplication(std::move(steps));
        }(startup, &hub));
    });
    const int result = app.exec();
    frame.save(&window);
    if (hub && hub->desktop()) hub->desktop()->dispose();
    // The views go before the bridge and the hub they read.
    delete window.takeCentralWidget();
    bridge.reset();
    return result;
}
