#pragma once
// The appearance card: the theme mode as three segments (system, light, dark). It follows the
// hub's mode and asks the hub to change it; the segment shows the change once the hub has it.

#include "toolkit/controls.h"

#include <QPointer>

class AppServices;
class QLabel;

namespace toolkit {
class SegmentedChoice;
}

class ThemeModeSection : public toolkit::Card {
    Q_OBJECT
public:
    explicit ThemeModeSection(AppServices *hub, QWidget *parent = nullptr);
    toolkit::SegmentedChoice *choice() const { return choice_; }

private:
    void refresh();
    void restyle();

    QPointer<AppServices> hub_;
    QLabel *title_;
    toolkit::SegmentedChoice *choice_;
};
