#pragma once
// The chat pane with the side panel at its right while the panel is open, behind
// a divider that resizes the panel (the wide layout).

#include <QPointer>
#include <QWidget>

class SidePanelController;
namespace toolkit {
class SplitView;
}

// The panel's width in a split `total` wide: its share, kept at least 320 and
// leaving the chat at least 320; a split of 640 or less gives the panel 320, or
// all of it when narrower.
int panelWidth(int total, double fraction);

class SidePanelSplit : public QWidget {
    Q_OBJECT
public:
    // Takes `child`; provides the controller to the panel.
    SidePanelSplit(SidePanelController *controller, QWidget *child, QWidget *parent = nullptr);

    toolkit::SplitView *splitView() const { return split_; }

private:
    void refresh();

    QPointer<SidePanelController> controller_;
    toolkit::SplitView *split_;
};
