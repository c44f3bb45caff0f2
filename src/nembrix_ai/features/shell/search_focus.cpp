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
    // A frame later: a sidebar that slides open builds its list on the animation's frames, which
    // a mere turn of the event loop would not wait for.
    QTimer::singleShot(frameInterval, this, [this, generation, left] { attempt(generation, left - 1); });
}
