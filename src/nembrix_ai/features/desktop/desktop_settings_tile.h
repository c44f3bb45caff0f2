#pragma once

#include "toolkit/controls.h"

#include <QPointer>

class DesktopController;
class QComboBox;
class QLabel;
class QAbstractButton;
namespace toolkit {
class IconView;
}

// The settings card of the desktop controller: close to tray, notify when
// done, the quick-ask shortcut and its failure. Refreshes whenever the
// controller notifies.
class DesktopSettingsTile : public toolkit::Card {
    Q_OBJECT
public:
    explicit DesktopSettingsTile(DesktopController* controller, QWidget* parent = nullptr);

    DesktopController* controller() const { return controller_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void retranslate();
    void restyle();

    QPointer<DesktopController> controller_;
    toolkit::IconView* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* closeToTrayRow_ = nullptr;
    QWidget* notifyRow_ = nullptr;
    QWidget* quickAskRow_ = nullptr;
    QComboBox* shortcut_ = nullptr;
    QLabel* error_ = nullptr;
};
