#pragma once
// The settings card that follows the updater: state, and a check or install button.

#include <QFrame>
#include <QPointer>

class AppUpdater;
class QLabel;
class QPushButton;

class UpdateTile : public QFrame {
    Q_OBJECT
public:
    explicit UpdateTile(AppUpdater *updater, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QPointer<AppUpdater> updater_;
    QLabel *title_;
    QLabel *subtitle_;
    QPushButton *check_;
    QWidget *spinner_;
    QPushButton *install_;
};
