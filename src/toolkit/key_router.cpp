#include "toolkit/key_router.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace toolkit {

namespace {
constexpr char kRouterName[] = "_toolkit_key_router";
}

KeyRouter::KeyRouter(QWidget *window) : QObject(window), window_(window) {
    setObjectName(QString::fromLatin1(kRouterName));
    // An application filter sees an event before the receiver's own filters and
    // handlers, and it sees the ShortcutOverride that decides whether a
    // QShortcut may have the key.
    QCoreApplication::instance()->installEventFilter(this);
}

KeyRouter *KeyRouter::of(QWidget *widget) {
    QWidget *window = widget->window();
    for (QObject *child : window->children())
        if (auto *router = qobject_cast<KeyRouter *>(child); router && router->objectName() == QLatin1String(kRouterName))
            return router;
    return new KeyRouter(window);
}

int KeyRouter::add(QObject *owner, Handler handler) {
    if (!owner) owner = this; // then it lasts as long as the window
    const int id = ++nextId_;
    handlers_.push_back({id, owner, std::move(handler)});
    if (owner != this) connect(owner, &QObject::destroyed, this, [this, id] { remove(id); });
    return id;
}

void KeyRouter::remove(int id) {
    std::erase_if(handlers_, [id](const Entry &e) { return e.id == id; });
}

bool KeyRouter::dispatch(const QKeyEvent &event) {
    // A handler may add or remove handlers (its own included): walk the ids
    // present now and skip the ones gone meanwhile.
    std::vector<int> ids;
    ids.reserve(handlers_.size());
    for (const Entry &e : handlers_) ids.push_back(e.id);
    for (int id : ids) {
        auto it = std::find_if(handlers_.begin(), handlers_.end(), [id](const Entry &e) { return e.id == id; });
        if (it == handlers_.end() || !it->owner || !it->handler) continue;
        Handler handler = it->handler; // the entry may go while it runs
        if (handler(event)) return true;
    }
    return false;
}

bool KeyRouter::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // Key events reach the window object first and are then forwarded to the
    // focused widget (or the window's widget): handle them at the widget.
    if (!watched->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != window_) return false;
    auto *key = static_cast<QKeyEvent *>(event);

    // A key the receiver leaves alone travels on to its parents, and this
    // filter sees it again at each: it was offered already and not taken.
    if (event == current_.event && type == current_.type && current_.receiver &&
        widget->isAncestorOf(current_.receiver)) {
        current_.receiver = widget;
        return false;
    }
    current_ = {event, type, widget};

    if (type == QEvent::KeyRelease) {
        seen_.valid = false;
        return false;
    }

    if (type == QEvent::ShortcutOverride) {
        const QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(),
                              key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                              key->count());
        const bool taken = dispatch(press);
        seen_ = {key->key(), int(key->modifiers()), key->timestamp(), taken, true};
        if (!taken) return false;
        // Accepting the override keeps the key from the shortcut map; the
        // KeyPress that follows is dropped below.
        key->accept();
        return true;
    }

    // KeyPress: the one announced by a ShortcutOverride was offered already.
    if (seen_.valid && seen_.key == key->key() && seen_.modifiers == int(key->modifiers()) &&
        seen_.timestamp == key->timestamp()) {
        seen_.valid = false;
        return seen_.taken;
    }
    seen_.valid = false;
    return dispatch(*key);
}

} // namespace toolkit
