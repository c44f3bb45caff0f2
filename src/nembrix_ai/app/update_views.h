#pragma once
// Pieces shared by the update bar and the update tile.

#include <QLabel>
#include <QTimer>
#include <QWidget>

class AppStrings;
class AppUpdater;

namespace update_views {

// The system-update symbol at `pixelSize`.
QLabel *makeIcon(int pixelSize, QWidget *parent);

// The label of the install button for this updater's platform.
QString installLabel(const AppUpdater &updater, const AppStrings &strings);

// A small indeterminate progress ring; it turns only while shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

} // namespace update_views
