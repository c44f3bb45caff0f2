#pragma once
// A row layout that wraps: items keep their size hints and flow from the
// leading edge (left, or right in a right-to-left widget) onto the next line
// when the width runs out, like chips. Each line is as high as its tallest item;
// items sit at the line's top. An item wider than the line is narrowed to it.
// Hidden widgets take no place. The height follows the width (heightForWidth),
// so a parent box layout gives the rows the room they need.

#include <QLayout>
#include <QList>

namespace toolkit {

class WrapLayout : public QLayout {
    Q_OBJECT
public:
    explicit WrapLayout(QWidget *parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
    ~WrapLayout() override;

    void setHorizontalSpacing(int spacing);
    void setVerticalSpacing(int spacing);
    int horizontalSpacing() const { return hSpacing_; }
    int verticalSpacing() const { return vSpacing_; }
    // Each line centred in the width instead of starting at the leading edge.
    void setCentered(bool centered);
    bool isCentered() const { return centered_; }

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    // All items on one line.
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Lays the items out in `rect` (moving them when `apply`); returns the height used.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> items_;
    int hSpacing_;
    int vSpacing_;
    bool centered_ = false;
};

} // namespace toolkit
