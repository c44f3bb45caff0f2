// Renders balance cards and the two notices to build/screenshots/ for people to look at.
#include "nembrix_ai/features/balance/balance_card.h"
#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/features/balance/free_limit_notice.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/screenshot_page.h"
#include "toolkit/theme.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

TEST(BalanceScreenshot, CardsAndNotices) {
    std::unique_ptr<QWidget> host;
    screenshots::Loop loop;
    loop.sizes = {QSize(900, 700), QSize(380, 900)};
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        host = screenshots::pageHost(theme, language, size);
    };
    loop.setUp = [&] {
        auto *column = new QVBoxLayout(host.get());
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        auto *cards = new QBoxLayout(host->width() > 600 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        cards->setSpacing(16);
        const Json rich{{"available_eur", 12.5},  {"reserved_eur", 0.35}, {"free_eur", 1.0},
                        {"free_daily_left_eur", 0.2}, {"plan_eur", 10.0},   {"topup_eur", 1.5}};
        cards->addWidget(new BalanceCard(
            Balance::fromJson(rich),
            Plan::fromJson(Json{{"code", "pro"}, {"status", "past_due"}, {"period_end", "2030-01-15T12:00:00Z"}})),
            1, Qt::AlignTop);
        cards->addWidget(new BalanceCard(Balance::fromJson(Json{{"available_eur", 0}, {"free_daily_left_eur", 0}}),
                                         Plan::fromJson(Json{{"code", "free"}, {"status", "active"}})),
                         1, Qt::AlignTop);
        cards->addWidget(new BalanceCard(Balance::fromJson(Json{{"available_eur", 0.004}}),
                                         Plan::fromJson(Json{{"code", "team"}, {"status", "paused"}})),
                         1, Qt::AlignTop);
        column->addLayout(cards);
        column->addWidget(new BalanceTooLowNotice);
        column->addWidget(new FreeLimitNotice(QStringLiteral("monthly")));
        column->addWidget(new FreeLimitNotice(QStringLiteral("stronger")));
        column->addStretch(1);
        host->show();
    };
    loop.target = [&] { return host.get(); };
    loop.resetHost = [&] {
        host.reset();
        AppStrings::clearCurrent();
    };
    screenshots::shootEach(QStringLiteral("balance"), loop);
}

} // namespace
