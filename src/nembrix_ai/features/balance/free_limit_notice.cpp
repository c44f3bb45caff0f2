/*
 * Shows a warning whose text depends on a scope string, with the font and colour from
 * styleBalanceNotice(). The scope is the only state: refresh() derives the text from it, so a new
 * scope, theme or language takes the same path.
 */
#include "nembrix_ai/features/balance/free_limit_notice.h"

#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>

FreeLimitNotice::FreeLimitNotice(const QString &scope, QWidget *parent) : QLabel(parent), scope_(scope) {
    setObjectName(QStringLiteral("free-limit"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    toolkit::keepAlignedToStart(this);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &FreeLimitNotice::refresh);
    refresh();
}

void FreeLimitNotice::setScope(const QString &scope) {
    // Must be stored first, since refresh() reads scope_.
    scope_ = scope;
    refresh();
}

void FreeLimitNotice::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    QLabel::changeEvent(event);
}

void FreeLimitNotice::refresh() {
    styleBalanceNotice(this);
    setText(AppStrings::of(this).freeLimit(scope_));
}
