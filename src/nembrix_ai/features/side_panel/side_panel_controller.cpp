#include "nembrix_ai/features/side_panel/side_panel_controller.h"

#include "nembrix_ai/features/chat/code/preview_page.h"

#include <algorithm>

std::optional<QString> SidePanelContent::page() const {
    return previewPage(code, language);
}

SidePanelController::SidePanelController(QObject *parent) : QObject(parent) {}

void SidePanelController::notify() {
    if (!disposed_) emit changed();
}

void SidePanelController::open(const QString &title, const QString &language, const QString &code, bool preview) {
    content_ = SidePanelContent{title, language, code};
    tab_ = preview && canPreview() ? SidePanelTab::preview : SidePanelTab::code;
    notify();
}

void SidePanelController::close() {
    if (!content_) return;
    content_.reset();
    notify();
}

void SidePanelController::select(SidePanelTab tab) {
    if (tab == SidePanelTab::preview && !canPreview()) return;
    if (tab == tab_) return;
    tab_ = tab;
    notify();
}

void SidePanelController::setFraction(double fraction) {
    const double clamped = std::clamp(fraction, minFraction, maxFraction);
    if (clamped == fraction_) return;
    fraction_ = clamped;
    notify();
}
