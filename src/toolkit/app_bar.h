#pragma once
// The bar at the top of a page: a back button while the page's navigator can close it, the title on
// one line (cut with an ellipsis, shown as plain text), and actions at the trailing end. Colours and
// the title's style come from the theme's app bar.

#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace toolkit {

class ElidedLabel;

class AppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 64;

    explicit AppBar(const QString &title = {}, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // The title; give it the page's key with setObjectName.
    ElidedLabel *titleLabel() const { return title_; }
    // The back button's tool tip and accessible name.
    void setBackText(const QString &text);
    QToolButton *backButton() const { return back_; }
    // Adds a control after the title (and after those added before).
    void addAction(QWidget *action);
    void addSpacing(int size);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    void refreshBack();

    QHBoxLayout *row_;
    QToolButton *back_;
    ElidedLabel *title_;
};

} // namespace toolkit
