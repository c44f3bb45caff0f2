#include "nembrix_ai/app/app_services.h"

#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/app/terms_renewal_prompt.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_auth/state/nembrix_secure_store.h"
#include "toolkit/async.h"
#include "toolkit/js_worker.h"
#include "toolkit/navigator.h"
#include "toolkit/picture_decode.h"

#include <QDesktopServices>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const QString kScheme = QStringLiteral("nembrix-ai");

std::optional<ThemeMode> themeModeFromName(const QString &name) {
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
        if (themeModeName(mode) == name) return mode;
    return std::nullopt;
}

QString withoutTrailingSlash(QString site) {
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    return site;
}

// A mail link with its addresses and the fields a mail program only fills in: any other field
// (an attachment, a header of its own) would let an answer's link have the mail program do more.
QUrl mailOnly(const QUrl &link) {
    QUrl out;
    out.setScheme(QStringLiteral("mailto"));
    out.setPath(link.path(QUrl::FullyEncoded), QUrl::StrictMode);
    QUrlQuery kept;
    for (const auto &[key, value] : QUrlQuery(link).queryItems(QUrl::FullyEncoded)) {
        const QString name = QUrl::fromPercentEncoding(key.toUtf8()).toLower();
        if (name == QLatin1String("subject") || name == QLatin1String("body") || name == QLatin1String("cc"))
            kept.addQueryItem(name, value);
    }
    if (!kept.isEmpty()) out.setQuery(kept);
    return out;
}

} // namespace

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
    }
    return QStringLiteral("system");
}

QString AppServices::defaultSite() { return withoutTrailingSlash(QStringLiteral(LOOM_SERVICE_SITE)); }

void AppServices::releaseSessionMemory() {
    toolkit::JsWorker &scripts = toolkit::JsWorker::shared();
    if (scripts.isStarted()) scripts.release();
    // The session's code and formulas: nothing of them is kept for whoever signs in next.
    CodeHighlighter::shared().clear();
    MathTypesetter::shared().release();
    // The font engines the session's screens made (bold, italic and code faces at the chat's
    // sizes, their shaping tables, glyph images and mapped font files): Qt keeps them all below a
    // few megabytes. The screens left make again the few they draw with, on their next paint.
    QFont::cleanup();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

AppServices::AppServices(DesktopController *desktop, LanguageCallback language, AppUpdater *updater,
                         AppServicesOptions options, QObject *parent)
    : QObject(parent),
      opener_(options.opener ? std::move(options.opener)
                             : std::function<bool(const QUrl &)>([](const QUrl &url) {
                                   return QDesktopServices::openUrl(url);
                               })),
      updater_(updater), desktop_(desktop),
      site_(withoutTrailingSlash(options.site.value_or(defaultSite()))),
      ownHttpClient_(options.httpClient ? nullptr : std::make_unique<QNetworkAccessManager>()),
      httpClient_(options.httpClient ? options.httpClient : ownHttpClient_.get()),
      transport_(std::make_unique<HttpTransport>(httpClient_)),
      store_(options.store ? std::move(options.store) : std::make_shared<NembrixSecureStore>()) {
    authConfig_.siteUrl = site_;
    authConfig_.productName = QStringLiteral("Loomdesk");
    authConfig_.appMark = [](QWidget *parent) -> QWidget * { return new LoomdeskMark(40, QColor(Qt::white), parent); };
    authConfig_.authPath = QStringLiteral("api/nembrix/auth");
    authConfig_.deviceName = QStringLiteral("mobile");
    authConfig_.openExternal = [self = QPointer(this)](const QUrl &url) {
        if (self) toolkit::fireAndForget([](QPointer<AppServices> hub, QUrl link) -> QCoro::Task<> {
            if (hub) co_await hub->openExternal(link);
        }(self, url));
    };

    session_ = std::make_unique<NembrixSession>(store_);
    // What the signed-out session used goes with it: once its screens are deleted, the script
    // engine (it highlighted that session's code) and the heap pages freed are handed back.
    session_->addCleaner(
        [self = QPointer(this)](NembrixSignOutContext) -> QCoro::Task<> {
            // The session's pictures: those not yet decoded never are, and no result comes back.
            toolkit::dropPictureDecodes();
            if (self) QTimer::singleShot(sessionMemoryDelay, self.data(), [] { releaseSessionMemory(); });
            co_return;
        },
        NembrixCleanupPhase::local);

    // Reads `auth_` when called, so the client can exist before the controller.
    NembrixApiClient::RefreshCallback refresh = [this](NembrixCredentialPtr credential) {
        return auth_->api()->refresh(std::move(credential));
    };
    client_ = std::make_unique<NembrixApiClient>(site_ + QStringLiteral("/api"), *session_, transport_->transport(),
                                                 std::move(language), std::move(refresh));

    auth_.reset(NembrixAuthController::create(
        authConfig_, *client_, *session_,
        [](const NembrixAuthSigned &outcome) { return outcome.userId(); }, store_));
    auth_->attachServerLogout();

    // A terms demand prompts over the root navigator as it is when the demand comes.
    termsGate_ = std::make_unique<TermsGate>([this](AssistantTermsRequired demand) {
        QPointer<NembrixAuthController> auth(auth_.get());
        NembrixAuthConfig config = authConfig_;
        QPointer<toolkit::Navigator> root = navigatorKey_.navigator;
        QPointer<NembrixSession> session(session_.get());
        return promptTermsRenewal(auth, config, root, session, demand);
    });

    api_ = std::make_unique<AssistantApi>(*client_, *httpClient_, *termsGate_);
}

AppServices::~AppServices() = default;

void AppServices::clearPasswordReset() {
    if (!passwordReset_) return;
    passwordReset_.reset();
    emit passwordResetChanged();
}

QCoro::Task<> AppServices::restore() {
    QPointer self(this);
    co_await session_->restore();
    if (!self) co_return;
    co_await restoreThemeMode();
}

QCoro::Task<> AppServices::restoreThemeMode() {
    QPointer self(this);
    const std::shared_ptr<NembrixKeyValueStore> store = store_;
    std::optional<QString> stored;
    try {
        stored = co_await store->read(QString::fromLatin1(themeModeKey));
    } catch (...) {
        co_return; // a stored preference that cannot be read keeps the current mode
    }
    if (!self) co_return;
    const ThemeMode mode = stored ? themeModeFromName(*stored).value_or(ThemeMode::system) : ThemeMode::system;
    if (mode != themeMode_) {
        themeMode_ = mode;
        emit themeModeChanged();
    }
}

QCoro::Task<> AppServices::setThemeMode(ThemeMode mode) {
    if (mode != themeMode_) {
        themeMode_ = mode;
        emit themeModeChanged();
    }
    const std::shared_ptr<NembrixKeyValueStore> store = store_;
    try {
        co_await store->write(QString::fromLatin1(themeModeKey), themeModeName(mode));
    } catch (...) {
    }
}

QCoro::Task<bool> AppServices::welcomeSeen() {
    const NembrixCredentialPtr credential = session_->credential();
    if (!credential || !credential->accountId || credential->accountId->isEmpty()) co_return true;
    const std::shared_ptr<NembrixKeyValueStore> store = store_;
    try {
        const std::optional<QString> value = co_await store->read(welcomeSeenKey(*credential->accountId));
        co_return value == QStringLiteral("1");
    } catch (...) {
        co_return true; // never show the welcome screen on a guess
    }
}

QCoro::Task<> AppServices::markWelcomeSeen() {
    const NembrixCredentialPtr credential = session_->credential();
    if (!credential || !credential->accountId || credential->accountId->isEmpty()) co_return;
    const std::shared_ptr<NembrixKeyValueStore> store = store_;
    try {
        co_await store->write(welcomeSeenKey(*credential->accountId), QStringLiteral("1"));
    } catch (...) {
    }
}

std::optional<bool> AppServices::hasPassword() const {
    const auto &signedIn = auth_->lastSigned();
    if (!signedIn || !signedIn->user.is_object()) return std::nullopt;
    const auto it = signedIn->user.find("has_password");
    if (it == signedIn->user.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

QCoro::Task<bool> AppServices::openExternal(QUrl url) {
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!url.isValid() || !(web || scheme == QLatin1String("mailto"))) co_return false;
    if (web && url.host().isEmpty()) co_return false;
    co_return opener_(web ? url : mailOnly(url));
}

bool AppServices::handleDeepLink(const QUrl &url) {
    if (url.scheme().compare(kScheme, Qt::CaseInsensitive) != 0) return false;
    const QUrlQuery query(url);
    const QString host = url.host().toLower();
    if (host == QLatin1String("connections") && url.path().startsWith(QLatin1String("/done"))) {
        const QString status = query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
        ConnectionReturn taken;
        taken.server = query.queryItemValue(QStringLiteral("server"), QUrl::FullyDecoded);
        taken.result = status == QLatin1String("connected") ? ConnectionResult::connected
                       : status == QLatin1String("denied")  ? ConnectionResult::denied
                                                            : ConnectionResult::failed;
        connectionReturn_ = std::move(taken);
        emit connectionReturnChanged();
        return true;
    }
    if (host == QLatin1String("reset")) {
        const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        if (token.isEmpty()) return false;
        PasswordResetLink link;
        link.token = token;
        if (query.hasQueryItem(QStringLiteral("email")))
            link.email = query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
        passwordReset_ = std::move(link);
        emit passwordResetChanged();
        return true;
    }
    return false;
}
