#pragma once

#include "nembrix_ai/api/balance.h"
#include "nembrix_ai/api/plan.h"
#include "toolkit/controls.h"

#include <optional>

class QLabel;
class BalanceTooLowNotice;

// The balance with its reservation, the plan with its status and period end,
// the credit rows that the service sent and, when nothing is left, the
// too-low notice. Shows what it is given; the host passes the account
// summary's values again when they change.
class BalanceCard : public toolkit::Card {
    Q_OBJECT
public:
    BalanceCard(const Balance &balance, const std::optional<Plan> &plan, QWidget *parent = nullptr);

    void setAccount(const Balance &balance, const std::optional<Plan> &plan);
    const Balance &balance() const { return balance_; }
    const std::optional<Plan> &plan() const { return plan_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    struct CreditRow {
        QWidget *row;
        QLabel *label;
        QLabel *amount;
    };
    void refresh();

    Balance balance_;
    std::optional<Plan> plan_;
    QLabel *title_;
    QLabel *available_;
    QLabel *reserved_;
    QWidget *planBlock_;
    QLabel *planName_;
    QLabel *planStatus_;
    QLabel *planPeriodEnd_;
    QWidget *credits_;
    CreditRow free_, freeToday_, planCredit_, topup_;
    QWidget *noticeBlock_;
};
