/*
 * Creates its widgets once, in the constructor, and afterwards changes only their text, style and
 * visibility. refresh() is the one place where balance_ and plan_ reach the labels; the
 * constructor, setAccount(), the theme's signal and language or locale events all end there. A
 * part without a value is hidden, not deleted, and the blocks and credit rows carry their own
 * space above, so hiding one closes its gap too.
 */
#include "nembrix_ai/features/balance/balance_card.h"

#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace {

// The key becomes the object name, not the visible text. The text stays empty until refresh()
// fills it.
QLabel *plainLabel(const QString &key, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText); // plan codes and statuses come from the service as sent
    label->setWordWrap(true);
    toolkit::keepAlignedToStart(label);
    return label;
}


// A block that brings its own space above, so that a hidden block leaves none.
QWidget *block(QWidget *parent, int spaceAbove, QVBoxLayout **column) {
    // The caller gets two handles: the returned widget, to show or hide the block as a whole, and
    // through `column` the layout to fill. The widget owns the layout, and `parent` owns the
    // widget.
    auto *w = new QWidget(parent);
    *column = new QVBoxLayout(w);
    (*column)->setContentsMargins(0, spaceAbove, 0, 0);
    (*column)->setSpacing(0);
    return w;
}

} // namespace

// The label pointers and credit rows have no initial values, and refresh() uses them without a
// check, so all of them must be set before the refresh() at the end.
BalanceCard::BalanceCard(const Balance &balance, const std::optional<Plan> &plan, QWidget *parent)
    : toolkit::Card(parent), balance_(balance), plan_(plan) {
    setObjectName(QStringLiteral("balance-card"));
    auto *column = new QVBoxLayout(this);
    // Insets of 16 and 12, and 2 more below for the card's shadow.
    setContentsMargins(16, 12, 16, 14);
    // The card's own margins already inset the layout. Left alone, the layout would add the
    // style's default margins to them.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_ = plainLabel(QStringLiteral("balance-title"), this);
    column->addWidget(title_);
    column->addSpacing(4);
    available_ = plainLabel(QStringLiteral("balance-available"), this);
    column->addWidget(available_);
    reserved_ = plainLabel(QStringLiteral("balance-reserved"), this);
    column->addWidget(reserved_);

    QVBoxLayout *planColumn = nullptr;
    planBlock_ = block(this, 6, &planColumn);
    // The three labels are children of planBlock_, so hiding the block hides them whatever their
    // own visibility is.
    planName_ = plainLabel(QStringLiteral("plan-name"), planBlock_);
    planStatus_ = plainLabel(QStringLiteral("plan-status"), planBlock_);
    planPeriodEnd_ = plainLabel(QStringLiteral("plan-period-end"), planBlock_);
    for (QLabel *l : {planName_, planStatus_, planPeriodEnd_}) planColumn->addWidget(l);
    column->addWidget(planBlock_);

    QVBoxLayout *creditColumn = nullptr;
    credits_ = block(this, 6, &creditColumn);
    // The names "label" and "amount" repeat in each credit row, so a lookup by name has to start
    // from the row's widget, whose key is unique.
    const auto creditRow = [this, creditColumn](const char *key) {
        auto *row = new QWidget(credits_);
        row->setObjectName(QString::fromLatin1(key));
        auto *line = new QHBoxLayout(row);
        // The 2 above belongs to the row itself, as the column has no spacing. A hidden row
        // therefore takes its gap with it.
        line->setContentsMargins(0, 2, 0, 0);
        line->setSpacing(12);
        QLabel *label = plainLabel(QStringLiteral("label"), row);
        QLabel *amount = plainLabel(QStringLiteral("amount"), row);
        // The amount stays on one line, while the label beside it has the stretch and wraps in the
        // width that remains.
        amount->setWordWrap(false);
        // Replaces the start alignment from plainLabel(), so that amounts of different length line
        // up at the trailing edge.
        amount->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
        line->addWidget(label, 1);
        line->addWidget(amount, 0, Qt::AlignTop);
        creditColumn->addWidget(row);
        return CreditRow{row, label, amount};
    };
    free_ = creditRow("balance-free");
    freeToday_ = creditRow("balance-free-today");
    planCredit_ = creditRow("balance-plan");
    topup_ = creditRow("balance-topup");
    column->addWidget(credits_);

    QVBoxLayout *noticeColumn = nullptr;
    noticeBlock_ = block(this, 6, &noticeColumn);
    // No pointer is kept: the block owns the notice, which looks after its own text and style. The
    // card only switches the block on and off.
    noticeColumn->addWidget(new BalanceTooLowNotice(noticeBlock_));
    column->addWidget(noticeBlock_);

    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &BalanceCard::refresh);
    refresh();
}

// Both values are stored before the one refresh(), so a new balance is never drawn beside the old
// plan.
void BalanceCard::setAccount(const Balance &balance, const std::optional<Plan> &plan) {
    balance_ = balance;
    plan_ = plan;
    refresh();
}

void BalanceCard::changeEvent(QEvent *event) {
    // The locale matters as well as the language, because amounts and the plan's date are
    // formatted here and stored as finished text.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    toolkit::Card::changeEvent(event);
}

void BalanceCard::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::TextTheme &text = theme.textTheme;
    const QColor secondary = theme.colorScheme.onSurfaceVariant;
    const AppStrings strings = AppStrings::of(this);

    toolkit::styleLabel(title_, text.labelMedium, secondary);
    // The language's own upper case (Turkish keeps its dotted capital I).
    title_->setText(QLocale(strings.languageCode()).toUpper(strings.balance()));
    toolkit::styleLabel(available_, text.headlineSmall, theme.colorScheme.onSurface);
    available_->setText(formatEur(this, balance_.available()));

    toolkit::styleLabel(reserved_, text.bodySmall, secondary);
    // A reservation of zero hides the line. The text is set either way, which does no harm while
    // it is hidden.
    reserved_->setVisible(balance_.reserved() > 0);
    reserved_->setText(strings.reserved() + QStringLiteral(": ") + formatEur(this, balance_.reserved()));

    planBlock_->setVisible(plan_.has_value());
    toolkit::styleLabel(planName_, text.titleSmall, theme.colorScheme.onSurface);
    toolkit::styleLabel(planStatus_, text.bodySmall, secondary);
    toolkit::styleLabel(planPeriodEnd_, text.bodySmall, secondary);
    // Without a plan these labels keep their last texts, which cannot be seen because planBlock_
    // is hidden. The next plan overwrites all three.
    if (plan_) {
        planName_->setText(strings.planName(plan_->code));
        // A status for which the strings have no text yields no value; its label is then hidden
        // and emptied instead of showing the raw status.
        const std::optional<QString> status = strings.planStatus(plan_->status);
        planStatus_->setVisible(status.has_value());
        planStatus_->setText(status.value_or(QString()));
        planPeriodEnd_->setVisible(plan_->periodEnd.has_value());
        planPeriodEnd_->setText(plan_->periodEnd ? strings.planPeriodEnd(formatShortDate(this, *plan_->periodEnd))
                                                 : QString());
    }

    // Pairs each row with its amount and label. A missing amount is not the same as zero: with
    // only a top-up amount of 0 present, that row is shown with a formatted zero and the other
    // three are hidden.
    const std::pair<CreditRow *, std::pair<std::optional<double>, QString>> rows[] = {
        {&free_, {balance_.free(), strings.balanceFree()}},
        {&freeToday_, {balance_.freeDailyLeft(), strings.balanceFreeToday()}},
        {&planCredit_, {balance_.plan(), strings.balancePlan()}},
        {&topup_, {balance_.topup(), strings.balanceTopup()}},
    };
    // Becomes true once one amount is present. With none, the whole block must go, or its space of
    // 6 would remain above nothing.
    bool anyCredit = false;
    for (const auto &[row, value] : rows) {
        const auto &[amount, label] = value;
        anyCredit = anyCredit || amount.has_value();
        row->row->setVisible(amount.has_value());
        toolkit::styleLabel(row->label, text.bodySmall, secondary);
        toolkit::styleLabel(row->amount, text.bodySmall, secondary);
        row->label->setText(label);
        row->amount->setText(amount ? formatEur(this, *amount) : QString());
    }
    credits_->setVisible(anyCredit);
    // Exactly 0 already counts as too low; an available amount of 0.01 hides the notice.
    noticeBlock_->setVisible(balance_.available() <= 0);
}
