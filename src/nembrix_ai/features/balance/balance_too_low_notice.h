#pragma once

#include <QLabel>

// One line in the error colour, medium body text, weight 600: the look every
// balance or allowance warning shares.
void styleBalanceNotice(QLabel *label);

// "Your Loomdesk balance is too low."
class BalanceTooLowNotice : public QLabel {
    Q_OBJECT
public:
    explicit BalanceTooLowNotice(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
};
