#include "nembrix_ai/app/terms_renewal_page.h"

#include "nembrix_ai/app/terms_changed_localizations.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QVBoxLayout>

TermsRenewalPage::TermsRenewalPage(NembrixAuthController &auth, NembrixAuthConfig authConfig,
                                   AssistantTermsRequired demand, QWidget *parent)
    : QWidget(parent), authConfig_(std::move(authConfig)), demand_(std::move(demand)),
      scratch_(std::make_unique<NembrixSession>()) {
    setObjectName(QStringLiteral("terms-renewal-page"));
    // Same accounts client and Google adapter as the application's controller, but its own
    // session: a successful acceptance signs in only the scratch session.
    controller_ = std::make_unique<NembrixAuthController>(auth.api(), nullptr, auth.googleNative(), *scratch_);

    const auto &server = auth.serverConfig();
    terms_.status = QStringLiteral("terms_required");
    terms_.continueToken = demand_.continueToken;
    if (server) terms_.productName = server->productName;
    terms_.termsUrl = demand_.termsUrl ? demand_.termsUrl : (server ? server->termsUrl : std::nullopt);
    terms_.privacyUrl = server ? server->privacyUrl : std::nullopt;

    const QString language = NembrixAuthLocalizations::of(parent)->languageCode();
    NembrixAuthLocalizations::install(this,
                                      std::make_shared<TermsChangedLocalizations>(language, AppStrings::of(parent)));
    toolkit::Theme::provideDerived(this, &NembrixAuthTheme::themeFrom);
    scope_ = std::make_unique<NembrixAuthScope>(
        controller_.get(), &authConfig_,
        [this](QWidget *context, NembrixAuthOutcome outcome) { return onOutcome(context, std::move(outcome)); });
    NembrixAuthScope::provide(this, scope_.get());

    // Painted like the rest of the window's pages, covering whatever is below.
    setAutoFillBackground(true);
    toolkit::Theme::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, toolkit::Theme::of(this).pageBackground);
        setPalette(pal);
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = new NembrixTermsScreen(terms_, this);
    layout->addWidget(screen_);
}

TermsRenewalPage::~TermsRenewalPage() {
    // The screen goes first: it listens to the controller.
    delete screen_;
    controller_->dispose();
}

std::optional<NembrixAuthSigned> TermsRenewalPage::signedResult(const QVariant &result) {
    if (!result.canConvert<NembrixAuthSigned>() || result.metaType() != QMetaType::fromType<NembrixAuthSigned>())
        return std::nullopt;
    return result.value<NembrixAuthSigned>();
}

QCoro::Task<> TermsRenewalPage::onOutcome(QWidget *, NembrixAuthOutcome outcome) {
    // Anything but a signed outcome leaves the page open.
    if (const auto *signedIn = std::get_if<NembrixAuthSigned>(&outcome)) closeWith(*signedIn);
    co_return;
}

void TermsRenewalPage::closeWith(const NembrixAuthSigned &outcome) {
    auto *nav = toolkit::Navigator::of(this);
    if (!nav) return;
    // Whatever was opened above the page goes with it.
    while (nav->currentPage() && !nav->isCurrent(this) && nav->canPop()) nav->pop();
    if (nav->isCurrent(this)) nav->pop(QVariant::fromValue(outcome));
}
