#pragma once

#include <QWidget>

class QLabel;
namespace toolkit {
class ModelSwitch;
}

// A setting: its title and a body text at the start, the switch at the end. The
// switch shows the owner's value and asks through `requested`; a click anywhere
// on the row asks too. The key goes on the switch.
class SettingSwitchRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingSwitchRow(const QString &key, QWidget *parent = nullptr);

    toolkit::ModelSwitch *toggle() const { return toggle_; }
    void setTexts(const QString &title, const QString &body);
    void restyle();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLabel *title_;
    QLabel *body_;
    toolkit::ModelSwitch *toggle_;
};
