#include "nembrix_ai/app/signed_in_home.h"

#include "nembrix_ai/app/app_controllers.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/connections/connections_screen.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QWidget *makeSignedInHome(AppServices &hub, AppControllers &, QWidget *parent) {
    // Until the home shell exists: the product mark and a way to sign out.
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

QWidget *makeConnectionsPage(AppServices &hub, AppControllers &controllers, QWidget *parent) {
    auto *page = new ConnectionsScreen(hub, controllers.connections(), parent);
    // Pushed on the root navigator, above the gate: the page finds the controllers here.
    AppControllers::provide(page, &controllers);
    return page;
}
