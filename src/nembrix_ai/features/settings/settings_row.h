#pragma once
// A row of a settings card that acts when clicked: an icon, a title, an optional subtitle (plain
// text, wrapped) and an optional chevron at the trailing end. It is a button for the keyboard and
// for accessibility.

#include <QAbstractButton>
#include <QColor>

class QLabel;

namespace toolkit {
class IconView;
}

class SettingsRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingsRow(const QString &iconName, const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // Empty: no subtitle.
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;
    void setChevron(bool shown);
    // Paints icon and title in this colour (the error colour of a destructive row); invalid: the theme's.
    void setAccent(const QColor &color);
    // A row that only shows something: no pointer, focus or highlight, and a click does nothing.
    void setInteractive(bool interactive);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return interactive_ && rect().contains(pos); }

private:
    void restyle();

    toolkit::IconView *icon_;
    QLabel *title_;
    QLabel *subtitle_;
    toolkit::IconView *chevron_;
    QColor accent_;
    bool interactive_ = true;
};
