#pragma once
// A suggestion group's chip on the empty home: its icon and title in a
// cut-corner outline that shows whether the group is open (selected) and
// whether the pointer is over it. A click calls `onTap`.

#include <QAbstractButton>
#include <QString>

#include <functional>

class SuggestionGroupChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int chipHeight = 36;

    SuggestionGroupChip(const QString &icon, const QString &label, bool selected, std::function<void()> onTap,
                        QWidget *parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    const QString &label() const { return label_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString icon_;
    QString label_;
    bool selected_;
    bool hovered_ = false;
};
