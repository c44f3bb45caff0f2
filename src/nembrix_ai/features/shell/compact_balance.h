#pragma once
// The sidebar's one-line balance: "Balance", the available amount and the plan's name, with the
// too-low notice under it when nothing is left. Follows the account summary.

#include <QPointer>
#include <QWidget>

class MeController;
class QLabel;
class BalanceTooLowNotice;

namespace toolkit {
class ElidedLabel;
}

class CompactBalance : public QWidget {
    Q_OBJECT
public:
    explicit CompactBalance(MeController *me, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QPointer<MeController> me_;
    QLabel *label_;
    QLabel *amount_;
    toolkit::ElidedLabel *plan_;
    QWidget *notice_;
};
