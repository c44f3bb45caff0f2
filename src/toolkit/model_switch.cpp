#include "toolkit/model_switch.h"

#include "toolkit/theme_style.h"

namespace toolkit {

ModelSwitch::ModelSwitch(const QString &text, QWidget *parent) : QCheckBox(text, parent) {
    setProperty(styleProps::isSwitch, true);
}

void ModelSwitch::setValue(bool value) {
    if (value == isChecked()) return;
    const QSignalBlocker quiet(this);
    setChecked(value);
}

void ModelSwitch::nextCheckState() {
    // QAbstractButton calls this on a click instead of toggling: the shown value stays.
    emit requested(!isChecked());
}

} // namespace toolkit
