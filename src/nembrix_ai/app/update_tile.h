#pragma once
// The settings card that follows the updater: state, and a check or install button.

#include "toolkit/controls.h"

#include <QPointer>

class AppUpdater;
class QLabel;
class QPushButton;
namespace toolkit {
class IconView;
}

class UpdateTile : public toolkit::Card {
    Q_OBJECT
public:
    explicit UpdateTile(AppUpdater *updater, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QPointer<AppUpdater> updater_;
    toolkit::IconView *icon_;
    QLabel *title_;
    QLabel *subtitle_;
    QPushButton *check_;
    toolkit::BusySpinner *spinner_;
    QPushButton *install_;
};
