/*
 * Shows the account's balance in one row, with a notice below it. Every update goes through
 * refresh, which sets fonts, colours and texts anew from the current theme, strings and account
 * summary, so the signals for a changed summary or theme and the language events need no handling
 * of their own. Without a summary the amount and plan are emptied and the notice is hidden.
 */
#include "nembrix_ai/features/shell/compact_balance.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/elided_label.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CompactBalance::CompactBalance(MeController *me, QWidget *parent) : QWidget(parent), me_(me) {
    setObjectName(QStringLiteral("compact-balance"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    label_ = new QLabel(this);
    amount_ = new QLabel(this);
    amount_->setObjectName(QStringLiteral("compact-balance-amount"));
    plan_ = new toolkit::ElidedLabel(QString(), this);
    plan_->setObjectName(QStringLiteral("compact-balance-plan"));
    plan_->setAlignment(Qt::AlignTrailing);
    // The label and the amount keep their width; the plan's name is cut first.
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    amount_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(label_);
    row->addWidget(amount_);
    // The free width lies between the amount and the plan, with or without a plan.
    row->addStretch(1);
    row->addWidget(plan_);
    column->addLayout(row);
    notice_ = new BalanceTooLowNotice(this);
    column->addWidget(notice_);
    // A null controller is allowed: refresh then finds no summary and shows the label alone.
    if (me_) connect(me_, &MeController::changed, this, &CompactBalance::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &CompactBalance::refresh);
    refresh();
}

void CompactBalance::changeEvent(QEvent *event) {
    // The label, the plan's name and the formatted amount are stored as finished text, so a new
    // language or locale needs them made again.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    QWidget::changeEvent(event);
}

void CompactBalance::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings t = AppStrings::of(this);
    // A theme may leave onSurfaceVariant unset; the plain surface text colour then stands in for
    // it.
    const QColor variant =
        theme.colorScheme.onSurfaceVariant.isValid() ? theme.colorScheme.onSurfaceVariant : theme.colorScheme.onSurface;
    toolkit::TextStyle small = theme.textTheme.bodySmall;
    label_->setText(t.balance());
    label_->setFont(small.font());
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, variant);
    label_->setPalette(p);
    amount_->setFont(small.withWeight(600).font());
    QPalette pa = amount_->palette();
    pa.setColor(QPalette::WindowText, theme.colorScheme.onSurface);
    amount_->setPalette(pa);
    plan_->setTextStyle(small.withColor(variant));
    const std::optional<Me> me = me_ ? me_->me() : std::nullopt;
    // Font and colours are already set above, so the row is styled even while the summary is
    // missing.
    if (!me) {
        amount_->clear();
        plan_->setText(QString());
        notice_->hide();
        return;
    }
    const double available = me->balance.available();
    amount_->setText(formatEur(this, available));
    plan_->setText(me->plan ? t.planName(me->plan->code) : QString());
    plan_->setVisible(me->plan.has_value());
    // Zero counts as too low: 0 and -1.5 show the notice, 0.01 hides it.
    notice_->setVisible(available <= 0);
}
