#pragma once
// Window-wide key handlers. Every key press in a window (auto-repeats
// included, marked by QKeyEvent::isAutoRepeat) goes to the window's handlers
// in the order they were registered, before the focused widget and before any
// QShortcut sees it. The first handler that returns true takes the key: no
// later handler, no shortcut and no widget gets it. Key releases are not
// routed.
//
//     KeyRouter::of(this)->add(this, [this](const QKeyEvent &e) {
//         if (e.key() != Qt::Key_Escape || e.isAutoRepeat()) return false;
//         stop();
//         return true;
//     });
//
// A registration ends when its owner is destroyed, or earlier with remove().
// Handlers also see the keys typed into an in-window dialog or sheet; one that
// must leave those alone checks ModalOverlay::topOf(window) first. Pop-up menus
// are windows of their own and keep their keys.

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace toolkit {

class KeyRouter : public QObject {
    Q_OBJECT
public:
    // Gets the event a handler sees as a KeyPress, whichever way it arrived.
    using Handler = std::function<bool(const QKeyEvent &)>;

    // The router of `widget`'s window, made on first use; it lives as long as
    // the window.
    static KeyRouter *of(QWidget *widget);

    // Appends a handler that lasts until `owner` goes (null: as long as the
    // window). Returns an id for remove(); never 0.
    int add(QObject *owner, Handler handler);
    // Ends a registration; unknown or ended ids are ignored.
    void remove(int id);
    int handlerCount() const { return int(handlers_.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyRouter(QWidget *window);
    bool dispatch(const QKeyEvent &event);

    struct Entry {
        int id;
        QPointer<QObject> owner;
        Handler handler;
    };
    // The key press a ShortcutOverride was seen for, so that the KeyPress that
    // follows it is not offered twice (and is dropped when it was taken).
    struct Seen {
        int key = 0;
        int modifiers = 0;
        quint64 timestamp = 0;
        bool taken = false;
        bool valid = false;
    };

    // The event last seen and where, to tell its travel to the parents.
    struct Current {
        const QEvent *event = nullptr;
        int type = 0;
        QPointer<QWidget> receiver;
    };

    QWidget *window_;
    std::vector<Entry> handlers_;
    int nextId_ = 0;
    Seen seen_;
    Current current_;
};

} // namespace toolkit
