// The balance card's rows for the balances and plans the service may send, bad ones included,
// and the two notices.
#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/features/balance/balance_card.h"
#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/features/balance/free_limit_notice.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/qt_printers.h"
#include "toolkit/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

QString shownText(const QWidget *root, const QString &key) {
    const auto *label = root->findChild<QLabel *>(key);
    if (!label) return QStringLiteral("<no %1>").arg(key);
    return label->isVisibleTo(root) ? label->text() : QString();
}

bool shown(const QWidget *root, const QString &key) {
    const auto *w = root->findChild<QWidget *>(key);
    return w && w->isVisibleTo(root);
}

// The visible credit rows as "key=amount", in screen order.
QStringList creditRows(const QWidget *card) {
    QStringList out;
    for (const char *key : {"balance-free", "balance-free-today", "balance-plan", "balance-topup"}) {
        const auto *row = card->findChild<QWidget *>(QString::fromLatin1(key));
        if (row && row->isVisibleTo(card))
            out << QString::fromLatin1(key) + "=" + row->findChild<QLabel *>("amount")->text();
    }
    return out;
}

struct CardCase {
    const char *name;
    Json balance;
    Json plan; // null: no plan
    const char16_t *available;
    const char16_t *reserved; // empty: no line
    bool tooLow;
    QStringList credits;
};

TEST(BalanceCard, ShowsTheRowsTheServiceSent) {
    const CardCase cases[] = {
        {"nothing left", Json{{"available_eur", 0}}, nullptr, u"€0.00", u"", true, {}},
        {"a fraction of a cent", Json{{"available_eur", 0.004}}, nullptr, u"€0.0040", u"", false, {}},
        {"in debt", Json{{"available_eur", -2.5}, {"reserved_eur", 0.3}}, nullptr, u"-€2.50", u"Reserved: €0.30",
         true, {}},
        {"amounts missing or malformed", Json{{"available_eur", "lots"}, {"reserved_eur", nullptr}, {"free_eur", "x"}},
         nullptr, u"€0.00", u"", true, {}},
        {"a balance that is no object", Json("12"), nullptr, u"€0.00", u"", true, {}},
        {"zero reserved shows no line", Json{{"available_eur", 5}, {"reserved_eur", 0}}, nullptr, u"€5.00", u"",
         false, {}},
        {"some credits, in their order",
         Json{{"available_eur", 5}, {"topup_eur", 1.5}, {"free_eur", "0.25"}, {"free_daily_left_eur", 0}}, nullptr,
         u"€5.00", u"", false, {"balance-free=€0.25", "balance-free-today=€0.00", "balance-topup=€1.50"}},
        {"every credit", Json{{"available_eur", 1}, {"free_eur", 1}, {"free_daily_left_eur", 0.2}, {"plan_eur", 10},
                              {"topup_eur", -1}},
         Json{{"code", "pro"}}, u"€1.00", u"", false,
         {"balance-free=€1.00", "balance-free-today=€0.20", "balance-plan=€10.00", "balance-topup=-€1.00"}},
    };
    for (const CardCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Plan> plan = c.plan.is_object() ? std::optional(Plan::fromJson(c.plan)) : std::nullopt;
        BalanceCard card(Balance::fromJson(c.balance), plan);
        EXPECT_EQ(shownText(&card, "balance-title"), "BALANCE");
        EXPECT_EQ(shownText(&card, "balance-available"), QString::fromUtf16(c.available));
        EXPECT_EQ(shownText(&card, "balance-reserved"), QString::fromUtf16(c.reserved));
        EXPECT_EQ(shown(&card, "balance-too-low"), c.tooLow);
        EXPECT_EQ(creditRows(&card), c.credits);
        EXPECT_EQ(shown(&card, "plan-name"), plan.has_value());
    }
}

struct PlanCase {
    const char *name;
    Json plan;
    const char *planName;
    const char *status; // empty: no line
    bool periodEnd;
};

TEST(BalanceCard, ShowsThePlanItsStatusAndPeriodEnd) {
    const PlanCase cases[] = {
        {"active shows the name only", Json{{"code", "plus"}, {"status", "active"}}, "Plus plan", "", false},
        {"no code is the free plan", Json{{"code", "  "}, {"status", ""}}, "Free plan", "", false},
        {"past due", Json{{"code", "pro"}, {"status", "past_due"}}, "Pro plan",
         "Payment not received; the plan continues for now.", false},
        {"canceled with its period end",
         Json{{"code", "pro"}, {"status", "canceled"}, {"period_end", "2030-01-15T12:00:00Z"}}, "Pro plan", "Canceled",
         true},
        {"incomplete", Json{{"code", "free"}, {"status", "incomplete"}}, "Free plan", "Not completed", false},
        {"unknown code and status as sent", Json{{"code", "team"}, {"status", "<b>paused</b>"}}, "Plan: team",
         "<b>paused</b>", false},
        {"a period end that is no date", Json{{"code", "plus"}, {"period_end", "soon"}}, "Plus plan", "", false},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = Plan::fromJson(c.plan);
        BalanceCard card(Balance::fromJson(Json{{"available_eur", 1}}), plan);
        EXPECT_EQ(shownText(&card, "plan-name"), c.planName);
        EXPECT_EQ(shownText(&card, "plan-status"), c.status);
        EXPECT_EQ(card.findChild<QLabel *>("plan-status")->textFormat(), Qt::PlainText);
        const QString periodEnd = shownText(&card, "plan-period-end");
        if (c.periodEnd)
            EXPECT_EQ(periodEnd, "Current period ends " + formatShortDate(QStringLiteral("en"), *plan.periodEnd));
        else
            EXPECT_EQ(periodEnd, "");
    }
}

TEST(BalanceCard, FollowsNewValuesAndTheLanguage) {
    BalanceCard card(Balance::fromJson(Json{{"available_eur", 0}}), std::nullopt);
    EXPECT_TRUE(shown(&card, "balance-too-low"));
    card.setAccount(Balance::fromJson(Json{{"available_eur", 2}, {"free_eur", 1}}), Plan::fromJson(Json::object()));
    EXPECT_FALSE(shown(&card, "balance-too-low"));
    EXPECT_EQ(creditRows(&card), QStringList{"balance-free=€1.00"});
    EXPECT_EQ(shownText(&card, "plan-name"), "Free plan");

    AppStrings::setCurrent(AppStrings(QStringLiteral("de")));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&card, &change);
    EXPECT_EQ(shownText(&card, "balance-available"), QString::fromUtf16(u"2,00 €"));
    EXPECT_EQ(shownText(&card, "balance-title"), AppStrings(QStringLiteral("de")).balance().toUpper());
    AppStrings::clearCurrent();
}

// In Arabic the card writes its amounts and its period's end with the same digits.
TEST(BalanceCard, WritesAmountsAndDatesWithOneSystemOfDigits) {
    AppStrings::setCurrent(AppStrings(QStringLiteral("ar")));
    BalanceCard card(Balance::fromJson(Json{{"available_eur", 12.5}, {"free_eur", 1}}),
                     Plan::fromJson(Json{{"code", "pro"}, {"status", "canceled"}, {"period_end", "2030-01-15T12:00:00Z"}}));
    QStringList digits;
    for (const char *key : {"balance-available", "plan-period-end"}) {
        const QString text = shownText(&card, key);
        QString found;
        for (const QChar c : text)
            if (c.isDigit()) found += c;
        EXPECT_FALSE(found.isEmpty()) << key;
        for (const QChar c : found) EXPECT_TRUE(c >= u'0' && c <= u'9') << key << ": " << text.toStdString();
    }
    AppStrings::clearCurrent();
}

TEST(BalanceNotices, SayWhatRanOutInTheErrorColour) {
    BalanceTooLowNotice tooLow;
    EXPECT_EQ(tooLow.text(), "Your Loomdesk balance is too low.");
    EXPECT_EQ(tooLow.font().weight(), QFont::DemiBold);
    EXPECT_EQ(tooLow.palette().color(QPalette::WindowText), toolkit::Theme::current().colorScheme.error);

    const std::pair<QString, const char *> scopes[] = {
        {"monthly", "This month's free allowance is used up."},
        {"stronger", "You've used this month's stronger-model tries."},
        {"daily", "Today's free allowance is used up."},
        {"", "Today's free allowance is used up."},
    };
    for (const auto &[scope, text] : scopes) {
        FreeLimitNotice notice(scope);
        EXPECT_EQ(notice.text(), text) << scope.toStdString();
        EXPECT_EQ(notice.font(), tooLow.font());
    }
}

} // namespace
