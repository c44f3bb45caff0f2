#pragma once
// A switch that shows a value owned elsewhere (a controller's setting). A click
// or Space does not move it: it emits requested(wanted) and the owner asks its
// model; the switch moves only when the owner calls setValue with the model's
// new value, so a refused change leaves it where it was. Painted as the
// toolkit's switch; focus, keyboard and accessibility are QCheckBox's.
//
//     auto *sw = new ModelSwitch(texts.euOnly());
//     sw->setObjectName("setting-eu-only");
//     connect(sw, &ModelSwitch::requested, controller, &AssistantSettingsController::setEuOnly);
//     // on every controller change: sw->setValue(controller->settings()->euOnly);

#include <QCheckBox>

namespace toolkit {

class ModelSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit ModelSwitch(const QString &text = {}, QWidget *parent = nullptr);

    // Shows the model's value; emits nothing.
    void setValue(bool value);
    bool value() const { return isChecked(); }

signals:
    // The user asked for `value` (always the opposite of the shown one).
    void requested(bool value);

protected:
    void nextCheckState() override;
};

} // namespace toolkit
