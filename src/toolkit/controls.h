#pragma once
// Small themed building blocks over Qt's own widgets: buttons by variant, chips,
// switches, the labelled text field with its error line, cards and the busy
// spinner. The style paints them; these only set them up.

#include "toolkit/theme_style.h"

#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class QVariantAnimation;

namespace toolkit {

// A QPushButton of the given variant, optionally with a leading icon by name.
QPushButton *makeButton(const QString &text, ButtonVariant variant, QWidget *parent = nullptr,
                        const QString &iconName = {});
// A chip: a small checkable-or-not button with the chip look.
QPushButton *makeChip(const QString &text, QWidget *parent = nullptr, const QString &iconName = {});
// An icon-only button (a QToolButton) with a tool tip for its accessible name.
QToolButton *makeIconButton(const QString &iconName, const QString &toolTip, QWidget *parent = nullptr);
// A QCheckBox painted as a switch.
QCheckBox *makeSwitch(const QString &text, QWidget *parent = nullptr);

// A filled text field with a label that floats to the top when the field has
// focus or text, an optional hint, and an error line under it.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString &label = {}, QWidget *parent = nullptr);
    QLineEdit *lineEdit() const { return edit_; }
    QString text() const;
    void setText(const QString &text);
    void setLabel(const QString &label);
    void setHint(const QString &hint);
    // A non-empty text marks the field as failed and shows it under the field.
    void setErrorText(const QString &text);
    QString errorText() const { return error_; }
    void setHelperText(const QString &text);

signals:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QLineEdit *edit_;
    QLabel *below_;
    QString label_, hint_, error_, helper_;
};

// A surface with the card's cut shape, colour, shadow and (dark theme) outline.
// Lay children out in it as in any widget; its contents margins keep them clear
// of the shadow.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr);
    void setCut(double cut);
    void setColor(const QColor &color); // invalid: the theme's card colour

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double cut_ = -1;
    QColor color_;
};

// The busy indicator: an arc that sweeps around while visible.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(double size = 32, QWidget *parent = nullptr);
    ~BusySpinner() override;
    QSize sizeHint() const override;
    void setColor(const QColor &c);
    // Paints the frame at `phase` (0..1) without the timer; for tests and pictures.
    void setPhase(double phase);
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    double size_;
    double phase_ = 0;
    QColor color_;
    QVariantAnimation *anim_;
};

} // namespace toolkit
