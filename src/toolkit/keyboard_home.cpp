#include "toolkit/keyboard_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <memory>
#include <vector>

namespace toolkit {

namespace {

bool usable(const QWidget *w) { return w && w->isVisible() && w->isEnabled(); }

class KeyboardHomes : public QObject {
public:
    static KeyboardHomes *instance() {
        static QPointer<KeyboardHomes> homes;
        if (!homes) homes = new KeyboardHomes(qApp);
        return homes;
    }

    void add(QWidget *region, std::function<QWidget *()> home) {
        auto r = std::make_unique<Region>();
        r->widget = region;
        r->home = std::move(home);
        region->installEventFilter(this);
        Region *raw = r.get();
        connect(region, &QObject::destroyed, this, [this, raw] { drop(raw); });
        regions_.push_back(std::move(r));
    }

protected:
    // A region whose controls were rebuilt may show the control the keyboard waits for again.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded)
            for (const auto &r : regions_)
                if (r->widget == watched && !r->waitingKey.isEmpty() && !r->checkQueued) {
                    r->checkQueued = true;
                    Region *raw = r.get();
                    QTimer::singleShot(0, this, [this, raw] {
                        if (known(raw)) comeBack(*raw);
                    });
                }
        return false;
    }

private:
    struct Region {
        QPointer<QWidget> widget;
        std::function<QWidget *()> home;
        // A loss being settled: where it started, where Qt's chain has put the keyboard since.
        bool settling = false;
        QPointer<QWidget> from;
        QString key;
        QPointer<QWidget> arrived;
        bool placed = false;
        // Settled at the home: the key of the control that takes the keyboard back when shown.
        QString waitingKey;
        QPointer<QWidget> parked;
        bool checkQueued = false;
    };

    explicit KeyboardHomes(QObject *parent) : QObject(parent) {
        connect(qApp, &QApplication::focusChanged, this, &KeyboardHomes::focusMoved);
    }

    bool known(const Region *r) const {
        for (const auto &mine : regions_)
            if (mine.get() == r) return true;
        return false;
    }
    void drop(Region *r) {
        std::erase_if(regions_, [r](const std::unique_ptr<Region> &mine) { return mine.get() == r; });
    }

    Region *regionOf(const QWidget *w) const {
        Region *nearest = nullptr;
        int depth = INT_MAX;
        for (const auto &r : regions_) {
            if (!r->widget || !r->widget->isAncestorOf(w)) continue;
            int d = 0;
            for (const QWidget *p = w; p && p != r->widget; p = p->parentWidget()) ++d;
            if (d < depth) {
                depth = d;
                nearest = r.get();
            }
        }
        return nearest;
    }

    // A control just added to a shown layout is shown from the event loop: not hidden is enough.
    QWidget *controlOf(const Region &r, const QString &key) const {
        if (key.isEmpty() || !r.widget) return nullptr;
        for (QWidget *w : r.widget->findChildren<QWidget *>(key))
            if (!w->isHidden() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) return w;
        return nullptr;
    }
    // The keyboard to `w` once it is on screen.
    void give(QWidget *w) {
        if (w->isVisible()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
        QTimer::singleShot(0, w, [w] {
            if (usable(w)) w->setFocus(Qt::OtherFocusReason);
        });
    }

    void focusMoved(QWidget *old, QWidget *now) {
        const bool oldGone = old && (!old->isVisible() || !old->isEnabled());
        for (const auto &r : regions_) {
            if (r->settling) {
                // Qt hands it along once per control that goes; anything else placed it.
                r->arrived = now;
                if (old && !oldGone && now) r->placed = true;
            }
            // Moved off the home by the user: it waits for nothing any more.
            if (!r->waitingKey.isEmpty() && old && old == r->parked && !oldGone && now) r->waitingKey.clear();
        }
        if (!old || (!oldGone && now)) return;
        Region *r = regionOf(old);
        if (!r || r->settling) return;
        r->settling = true;
        r->from = old;
        // A home that goes in its turn keeps waiting for the control first lost.
        r->key = !r->waitingKey.isEmpty() && old == r->parked ? r->waitingKey : old->objectName();
        r->arrived = now;
        r->placed = false;
        QTimer::singleShot(0, this, [this, r] {
            if (known(r)) settle(*r);
        });
    }

    void settle(Region &r) {
        r.settling = false;
        if (r.placed || QApplication::focusWidget() != r.arrived.data()) return;
        if (!r.widget) return;
        // Hidden for a moment (its list shown anew) and back: it takes the keyboard back.
        if (usable(r.from)) {
            if (QApplication::activeWindow() == r.from->window()) give(r.from);
            return;
        }
        // A region that went itself (a panel closed) sends the keyboard home, out of it.
        if (QWidget *same = r.widget->isVisible() ? controlOf(r, r.key) : nullptr) {
            r.waitingKey.clear();
            give(same);
            return;
        }
        QWidget *home = r.home ? r.home() : nullptr;
        if (!usable(home)) return;
        home->setFocus(Qt::OtherFocusReason);
        r.waitingKey = r.key;
        r.parked = home;
    }

    void comeBack(Region &r) {
        r.checkQueued = false;
        if (r.waitingKey.isEmpty() || !r.parked || QApplication::focusWidget() != r.parked.data()) return;
        if (QWidget *same = controlOf(r, r.waitingKey)) {
            r.waitingKey.clear();
            give(same);
        }
    }

    std::vector<std::unique_ptr<Region>> regions_;
};

class EnterPresses : public QObject {
public:
    explicit EnterPresses(QWidget *root) : QObject(root), root_(root) { root->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != root_ || event->type() != QEvent::KeyPress) return false;
        return pressFocusedButton(root_, *static_cast<QKeyEvent *>(event));
    }

private:
    QWidget *root_;
};

} // namespace

void setKeyboardHome(QWidget *region, std::function<QWidget *()> home) {
    if (region) KeyboardHomes::instance()->add(region, std::move(home));
}

void keyboardTo(QWidget *target) {
    if (usable(target)) target->setFocus(Qt::OtherFocusReason);
}

bool pressFocusedButton(QWidget *root, const QKeyEvent &event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    if (event.modifiers() & ~Qt::KeypadModifier) return false;
    auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
    if (!button || !root || !root->isAncestorOf(button) || !usable(button)) return false;
    if (!event.isAutoRepeat()) button->animateClick();
    return true;
}

void pressButtonsOnEnter(QWidget *root) {
    if (root) new EnterPresses(root);
}

} // namespace toolkit
