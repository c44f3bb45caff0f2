#include "nembrix_ai/main.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "platform/deep_link_relay.h"
#include "toolkit/async.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

// The platform's language code; codes that were renamed give their current form.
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

QCoro::Task<> start(AppServices *hub, QList<QUrl> *pendingLinks, bool *restored, QMainWindow *window) {
    QPointer<AppServices> self(hub);
    try {
        co_await hub->restore();
    } catch (const std::exception &e) {
        // Start signed out: the user can still sign in, and nothing is kept in
        // the clear while the keychain does not answer.
        std::fprintf(stderr, "Loomdesk: the saved sign-in could not be read: %s\n", e.what());
    }
    if (!self) co_return;
    *restored = true;
    for (const QUrl &link : std::exchange(*pendingLinks, {})) hub->handleDeepLink(link);
    window->show();
}

} // namespace

int nembrixAiMain(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Loomdesk"));
    app.setOrganizationName(QStringLiteral("Nembrix"));

    // One running Loomdesk per user: a second start hands its links over and ends.
    const QString scheme = QStringLiteral("nembrix-ai");
    platform::DeepLinkRelay relay;
    QList<QUrl> pendingLinks = platform::DeepLinkRelay::linksFromArguments(app.arguments().mid(1), scheme);
    switch (relay.claim(pendingLinks)) {
    case platform::DeepLinkRelay::Role::forwarded: return 0;
    case platform::DeepLinkRelay::Role::failed:
        std::fprintf(stderr, "Loomdesk: links from later starts will not reach this window\n");
        break;
    case platform::DeepLinkRelay::Role::primary: break;
    }

    AppServicesOptions options;
    options.site = siteOverride();
    AppServices hub(nullptr, platformLanguage, nullptr, options);

    // Links that arrive while the session is restored wait for it.
    bool restored = false;
    QObject::connect(&relay, &platform::DeepLinkRelay::linkReceived, &hub, [&](const QUrl &link) {
        if (restored) hub.handleDeepLink(link);
        else pendingLinks.append(link);
    });

    // The desktop's own preference, read before our palette replaces it.
    const bool systemDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    const auto applyTheme = [&hub, systemDark] {
        const bool dark = hub.themeMode() == ThemeMode::dark ||
                          (hub.themeMode() == ThemeMode::system && systemDark);
        toolkit::Theme::apply(dark ? AppTheme::dark() : AppTheme::light());
    };
    applyTheme();
    QObject::connect(&hub, &AppServices::themeModeChanged, &hub, applyTheme);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Loomdesk"));
    auto *title = new QLabel(QStringLiteral("Loomdesk"));
    title->setObjectName(QStringLiteral("app-title"));
    QFont titleFont(QStringLiteral("Outfit"));
    titleFont.setPixelSize(28);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    auto *header = new NembrixAppMarkHeader(new LoomdeskMark(40, QColor(Qt::white)),
                                            toolkit::Theme::current().colorScheme.primary, title);
    window.setCentralWidget(new NembrixPreLoginScaffold(header));
    window.resize(1100, 760);

    QTimer::singleShot(0, &hub, [&] { toolkit::fireAndForget(start(&hub, &pendingLinks, &restored, &window)); });
    return app.exec();
}
