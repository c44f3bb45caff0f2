#include "nembrix_ai/app/nembrix_ai_app.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/desktop/quick_ask_layer.h"
#include "nembrix_ai/l10n/app_auth_localizations.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "platform/system_appearance.h"
#include "toolkit/theme.h"
#include "toolkit/theme_transition.h"

#include <QGuiApplication>
#include <QPalette>
#include <QVBoxLayout>

NembrixAiApp::NembrixAiApp(AppServices &services, Options options, QWidget *parent)
    : QWidget(parent), services_(services), options_(std::move(options)) {
    setObjectName(QStringLiteral("nembrix-ai-app"));
    // A plain value for every screen: nothing listens to it and nothing here owns it.
    toolkit::Scope<AppServices>::provide(this, &services_);
    // The desktop bridge, where there is one, for every view that offers it.
    if (options_.gate.bridge) toolkit::Scope<DeviceService>::provide(this, options_.gate.bridge);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    navigator_ = new toolkit::Navigator;
    navigator_->setObjectName(QStringLiteral("root-navigator"));
    NembrixAuthLocalizations::install(navigator_,
                                      AppAuthLocalizationsDelegate::load(QLocale(AppStrings::current().languageCode())));
    services_.navigatorKey().navigator = navigator_;
    layout->addWidget(QuickAskLayer::wrap(services_.desktop(), navigator_, this));

    applyTheme();
    connect(&services_, &AppServices::themeModeChanged, this, &NembrixAiApp::applyTheme);
    // A light or dark switch of the desktop reaches the system theme mode while the app runs.
    if (options_.appearance)
        connect(options_.appearance, &platform::SystemAppearance::changed, this, &NembrixAiApp::applyTheme);

    gate_ = new AuthGate(services_, options_.gate, navigator_);
    navigator_->setFirstPage(gate_);
}

bool NembrixAiApp::desktopPrefersDark() {
    return platform::SystemAppearance::paletteIsDark();
}

bool NembrixAiApp::systemDark() const {
    return options_.appearance ? options_.appearance->prefersDark() : options_.systemDark;
}

void NembrixAiApp::applyTheme() {
    // The page stack stays: only the theme changes.
    const ThemeMode mode = services_.themeMode();
    const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && systemDark());
    if (themed_ && dark == dark_) return;
    const bool first = !themed_;
    themed_ = true;
    dark_ = dark;
    const bool animate = !first && !(options_.appearance && options_.appearance->reduceMotion());
    toolkit::ThemeTransition::apply(this, dark ? AppTheme::dark() : AppTheme::light(), animate);
}
