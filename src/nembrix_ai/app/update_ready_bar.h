#pragma once
// A bar above the signed-in application, shown while an update is ready to install.

#include <QPointer>
#include <QWidget>

class AppUpdater;
class QLabel;
class QPushButton;

class UpdateReadyBar : public QWidget {
    Q_OBJECT
public:
    // `updater` may be null: then only `child` shows. The bar takes `child`.
    UpdateReadyBar(AppUpdater *updater, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return child_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QPointer<AppUpdater> updater_;
    QWidget *child_;
    QWidget *bar_;
    QLabel *text_;
    QPushButton *button_;
};
