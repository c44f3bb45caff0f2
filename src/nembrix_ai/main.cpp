#include "nembrix_ai/main.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/features/chat/code/preview_page.h"
#include "nembrix_ai/l10n/app_auth_localizations.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/nembrix_auth_flow.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "platform/deep_link_relay.h"
#include "platform/desktop_plugins.h"
#include "platform/native_plugins.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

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

// Until the home shell exists: signed in, the product mark and a way to sign out.
QWidget *signedInView(AppServices &hub, QWidget *parent) {
    const AppStrings texts = AppStrings::of(parent);
    auto *title = new QLabel(texts.appTitle());
    title->setObjectName(QStringLiteral("app-title"));
    QFont titleFont(QStringLiteral("Outfit"));
    titleFont.setPixelSize(28);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    auto *header = new NembrixAppMarkHeader(new LoomdeskMark(40, QColor(Qt::white)),
                                            toolkit::Theme::current().colorScheme.primary, title);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setSpacing(24);
    column->addWidget(header);
    auto *signOut = toolkit::makeButton(texts.signOut(), toolkit::ButtonVariant::outlined, box);
    signOut->setObjectName(QStringLiteral("sign-out"));
    QObject::connect(signOut, &QPushButton::clicked, &hub,
                     [&hub] { toolkit::fireAndForget(hub.auth().signOut()); });
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    return new NembrixPreLoginScaffold(box, 420.0, parent);
}

// The root navigator's first page: the account flow while nobody is signed in, the
// application once somebody is. Views are swapped only after the signal that asked
// for it has returned, because it may come from inside the flow's own pages.
class SignInGate : public QWidget {
public:
    SignInGate(AppServices &hub, QWidget *parent) : QWidget(parent), hub_(hub) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        connect(&hub.session(), &NembrixSession::changed, this, &SignInGate::scheduleRefresh);
        connect(&hub, &AppServices::passwordResetChanged, this, &SignInGate::scheduleRefresh);
        refresh();
    }

private:
    void scheduleRefresh() {
        QTimer::singleShot(0, this, &SignInGate::refresh);
    }

    void refresh() {
        const bool signedIn = hub_.session().credential() != nullptr;
        const auto &link = hub_.passwordReset();
        const std::optional<QString> token = link ? std::optional(link->token) : std::nullopt;
        if (!signedIn) {
            if (view_ && !shownSignedIn_ && shownToken_ == token) return;
            replace(new NembrixAuthFlow(
                hub_.authConfig(), &hub_.auth(), [this](const NembrixAuthSigned &) { hub_.clearPasswordReset(); },
                token, link ? link->email : std::nullopt, this));
            shownSignedIn_ = false;
            shownToken_ = token;
            // Whatever was open while signed in closes with the sign-out.
            if (auto *root = toolkit::Navigator::rootOf(this)) root->popUntilFirst();
            return;
        }
        // A renewed credential keeps the views; another sign-in makes them anew.
        if (view_ && shownSignedIn_ && shownGeneration_ == hub_.session().generation()) return;
        replace(signedInView(hub_, this));
        shownSignedIn_ = true;
        shownGeneration_ = hub_.session().generation();
    }

    void replace(QWidget *view) {
        if (view_) {
            view_->hide();
            view_->deleteLater();
        }
        view_ = view;
        layout()->addWidget(view);
        view->show();
    }

    AppServices &hub_;
    QPointer<QWidget> view_;
    bool shownSignedIn_ = false;
    std::optional<QString> shownToken_;
    int shownGeneration_ = -1;
};

QCoro::Task<> start(AppServices *hub, QList<QUrl> *pendingLinks, bool *restored, QMainWindow *window,
                    std::function<void()> showGate) {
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
    showGate();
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

    platform::registerDesktopPlugins(platform::NativePluginRegistry::instance());
    // Preview pages of earlier runs are left for a day (a browser may still show one).
    (void)QtConcurrent::run([] { prunePreviews(defaultPreviewFolder(), std::chrono::hours(24)); });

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

    // The texts of the platform's language for every view.
    const QLocale locale = QLocale::system();
    AppStrings::setCurrent(AppStrings::forLocale(locale));
    if (AppStrings::isRightToLeftLanguage(AppStrings::current().languageCode()))
        app.setLayoutDirection(Qt::RightToLeft);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Loomdesk"));
    auto *root = new toolkit::Navigator;
    NembrixAuthLocalizations::install(root, AppAuthLocalizationsDelegate::load(locale));
    hub.navigatorKey().navigator = root;
    window.setCentralWidget(root);
    window.resize(1100, 760);
    // The gate reads the session, so it is made once the session is restored.
    const auto showGate = [&hub, root] { root->setFirstPage(new SignInGate(hub, root)); };

    QTimer::singleShot(0, &hub, [&] { toolkit::fireAndForget(start(&hub, &pendingLinks, &restored, &window, showGate)); });
    return app.exec();
}
