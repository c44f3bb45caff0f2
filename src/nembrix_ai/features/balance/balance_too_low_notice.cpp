/*
 * Supplies a warning label that sets its own text and look, at construction and again when the
 * theme, language or locale changes. The look is a free function for any QLabel, so other notices
 * can share it; it sets only font and colour and leaves the text to the caller.
 */
#include "nembrix_ai/features/balance/balance_too_low_notice.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>

void styleBalanceNotice(QLabel *label) {
    const toolkit::ThemeData &theme = toolkit::Theme::of(label);
    label->setFont(theme.textTheme.bodyMedium.withWeight(600).font());
    // Starts from the label's own palette so that the roles other than WindowText keep their
    // colours.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.colorScheme.error);
    label->setPalette(palette);
}

BalanceTooLowNotice::BalanceTooLowNotice(QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("balance-too-low"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    toolkit::keepAlignedToStart(this);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &BalanceTooLowNotice::refresh);
    refresh();
}

void BalanceTooLowNotice::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    QLabel::changeEvent(event);
}

void BalanceTooLowNotice::refresh() {
    styleBalanceNotice(this);
    setText(AppStrings::of(this).balanceTooLow());
}
