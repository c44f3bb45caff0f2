#include "nembrix_ai/features/side_panel/side_panel_split.h"

#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_view.h"
#include "toolkit/scope.h"
#include "toolkit/split_view.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

int panelWidth(int total, double fraction) {
    if (total > 640) return std::clamp(int(std::lround(total * fraction)), 320, total - 320);
    return std::max(0, std::min(320, total));
}

SidePanelSplit::SidePanelSplit(SidePanelController *controller, QWidget *child, QWidget *parent)
    : QWidget(parent), controller_(controller) {
    toolkit::Scope<SidePanelController>::provide(this, controller);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new SidePanelView([controller = controller_] {
        if (controller) controller->close();
    });
    split_ = new toolkit::SplitView(child, panel, this);
    split_->divider()->setObjectName(QStringLiteral("panel-divider"));
    split_->setLimits(SidePanelController::minFraction, SidePanelController::maxFraction);
    split_->setWidthRule(panelWidth);
    layout->addWidget(split_);
    // The controller holds the fraction: a drag goes to it, and the split follows it.
    connect(split_, &toolkit::SplitView::fractionChanged, this, [this](double fraction) {
        if (controller_) controller_->setFraction(fraction);
    });
    if (controller_) connect(controller_, &SidePanelController::changed, this, &SidePanelSplit::refresh);
    refresh();
}

void SidePanelSplit::refresh() {
    if (!controller_) return;
    split_->setFraction(controller_->fraction());
    split_->setSideShown(controller_->content().has_value());
}
