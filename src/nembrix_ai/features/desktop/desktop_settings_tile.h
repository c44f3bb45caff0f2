#pragma once

#include <QPointer>
#include <QWidget>

class DesktopController;
class QComboBox;
class QLabel;
class QAbstractButton;

// The settings card of the desktop controller: close to tray, notify when
// done, the quick-ask shortcut and its failure. Refreshes whenever the
// controller notifies.
class DesktopSettingsTile : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSettingsTile(DesktopController* controller, QWidget* parent = nullptr);

    DesktopController* controller() const { return controller_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void retranslate();

    QPointer<DesktopController> controller_;
    QLabel* title_ = nullptr;
    QWidget* closeToTrayRow_ = nullptr;
    QWidget* notifyRow_ = nullptr;
    QWidget* quickAskRow_ = nullptr;
    QComboBox* shortcut_ = nullptr;
    QLabel* error_ = nullptr;
};
