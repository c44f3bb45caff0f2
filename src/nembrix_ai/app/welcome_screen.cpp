#include "nembrix_ai/app/welcome_screen.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/fold/nembrix_hinge_builder.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

toolkit::Card *textCard(const QString &iconName, toolkit::IconView **icon, QLabel **text, QWidget *parent) {
    auto *card = new toolkit::Card(parent);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    *icon = new toolkit::IconView(iconName, 24, card);
    *text = new QLabel(card);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setWordWrap(true);
    toolkit::keepAlignedToStart(*text);
    row->addWidget(*icon, 0, Qt::AlignTop);
    row->addWidget(*text, 1);
    return card;
}

} // namespace

WelcomeScreen::WelcomeScreen(MeController *me, std::function<void()> onStart, std::function<void()> onConnect,
                             QWidget *parent)
    : QWidget(parent), me_(me), onStart_(std::move(onStart)), onConnect_(std::move(onConnect)) {
    setObjectName(QStringLiteral("welcome"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setSpacing(0);

    column_->addWidget(new LoomdeskMark(56, std::nullopt, content), 0, Qt::AlignHCenter);
    column_->addSpacing(20);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("welcome-title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    column_->addWidget(title_);
    column_->addSpacing(24);
    balanceCard_ = textCard(QStringLiteral("account_balance_wallet"), &balanceIcon_, &balance_, content);
    balance_->setObjectName(QStringLiteral("welcome-balance"));
    column_->addWidget(balanceCard_);
    column_->addSpacing(12);
    connectCard_ = textCard(QStringLiteral("hub"), &connectIcon_, &connectText_, content);
    connectText_->setObjectName(QStringLiteral("welcome-connect-text"));
    column_->addWidget(connectCard_);
    column_->addSpacing(24);
    connect_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::outlined, content);
    connect_->setObjectName(QStringLiteral("welcome-connect"));
    column_->addWidget(connect_);
    column_->addSpacing(8);
    start_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::filled, content);
    start_->setObjectName(QStringLiteral("welcome-start"));
    column_->addWidget(start_);
    column_->addStretch(1);
    scroll_->setWidget(content);

    connect(connect_, &QPushButton::clicked, this, [this] {
        if (onConnect_) onConnect_();
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        if (onStart_) onStart_();
    });
    if (me_) connect(me_, &MeController::changed, this, &WelcomeScreen::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &WelcomeScreen::refresh);
    placeColumn();
    refresh();
}

void WelcomeScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeColumn();
}

void WelcomeScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    QWidget::changeEvent(event);
}

void WelcomeScreen::placeColumn() {
    const QMarginsF insets = NembrixReadableWidth::insetsFor(width());
    column_->setContentsMargins(qRound(insets.left()), 32, qRound(insets.right()), 32);
}

void WelcomeScreen::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings texts = AppStrings::of(this);
    toolkit::styleLabel(title_, theme.textTheme.headlineMedium);
    toolkit::styleLabel(balance_, theme.textTheme.bodyLarge);
    toolkit::styleLabel(connectText_, theme.textTheme.bodyLarge);
    for (toolkit::IconView *icon : {balanceIcon_, connectIcon_}) icon->setColor(theme.colorScheme.primary);
    title_->setText(texts.welcomeTitle());
    const double available = me_ && me_->me() ? me_->me()->balance.available() : 0.0;
    balance_->setText(texts.welcomeBalance(formatEur(this, available)));
    connectText_->setText(texts.welcomeConnect());
    connect_->setText(texts.welcomeConnectButton());
    start_->setText(texts.welcomeStart());
}
