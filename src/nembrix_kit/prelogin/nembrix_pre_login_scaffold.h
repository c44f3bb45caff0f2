#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class NembrixHingeSafeArea;

// The frame of every page shown before sign-in: the content centred in a column at
// most `maxWidth` wide, kept on the larger side of a hinge, scrolling when taller than
// the window (the 72 top and 96 bottom insets scroll with it). A page that fits but for those
// insets gets smaller ones (16 at least) and shows whole.
class NembrixPreLoginScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int insetLeft = 24, insetTop = 72, insetRight = 24, insetBottom = 96;
    static constexpr int minInset = 16;

    explicit NembrixPreLoginScaffold(QWidget *child, double maxWidth = 420.0, QWidget *parent = nullptr);

    QWidget *child() const { return child_; }
    double maxWidth() const { return maxWidth_; }
    QScrollArea *scrollArea() const { return scroll_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitInsets();

    QWidget *child_;
    double maxWidth_;
    QScrollArea *scroll_;
    NembrixHingeSafeArea *safeArea_;
    QVBoxLayout *column_ = nullptr;
};
