#include "nembrix_ai/features/shell/search_focus.h"

#include <QTimer>

void SearchFocus::request(int retries) { attempt(++generation_, retries); }

void SearchFocus::attempt(int generation, int left) {
    if (generation != generation_) return; // a newer request took over
    if (isAttached()) {
        field_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (left <= 0) return;
    // One turn of the event loop later, so that a field being built can appear.
    QTimer::singleShot(0, this, [this, generation, left] { attempt(generation, left - 1); });
}
