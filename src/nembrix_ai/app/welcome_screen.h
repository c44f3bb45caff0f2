#pragma once
// The first-run page of an account: the balance that pays for tasks, a note about connecting the
// maker's other products, and the ways on (connect them, or start).

#include <QPointer>
#include <QWidget>

#include <functional>

class MeController;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
namespace toolkit {
class Card;
class IconView;
}

class WelcomeScreen : public QWidget {
    Q_OBJECT
public:
    // Follows `me` (may be null: the balance then reads 0) as its account summary arrives or changes.
    WelcomeScreen(MeController *me, std::function<void()> onStart, std::function<void()> onConnect,
                  QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void placeColumn();

    QPointer<MeController> me_;
    std::function<void()> onStart_;
    std::function<void()> onConnect_;
    QScrollArea *scroll_;
    QVBoxLayout *column_;
    QLabel *title_;
    toolkit::Card *balanceCard_;
    toolkit::Card *connectCard_;
    toolkit::IconView *balanceIcon_;
    toolkit::IconView *connectIcon_;
    QLabel *balance_;
    QLabel *connectText_;
    QPushButton *connect_;
    QPushButton *start_;
};
