#pragma once
// Snack bars: short messages at the bottom of the window. They belong to the
// window (a page that shows one may close before it does), show one at a time
// in order, close by themselves after their duration (also one with an
// action) and report why they closed.

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

namespace toolkit {

enum class SnackBarClosedReason {
    action,  // the user pressed the action
    dismiss, // the user closed it (close button or Esc)
    hide,    // the program hid it
    remove,  // removed without showing further (cleared, or its window went away)
    timeout, // its duration passed
};

struct SnackBar {
    QString text;
    QString actionLabel; // empty: no action
    std::function<void()> onAction;
    std::chrono::milliseconds duration{std::chrono::seconds(4)};
    bool showCloseIcon = false;
};

class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    ~SnackBarHost() override;

    // The host of `widget`'s window, made on first use.
    static SnackBarHost *of(QWidget *widget);

    // Queues a snack bar; the future ends with the reason it closed.
    QFuture<SnackBarClosedReason> show(SnackBar bar);
    // Closes the bar on screen and queues `bar`: what the user just did speaks at once.
    QFuture<SnackBarClosedReason> showNow(SnackBar bar) {
        hideCurrent();
        return show(std::move(bar));
    }
    void hideCurrent(SnackBarClosedReason reason = SnackBarClosedReason::hide);
    void removeCurrent() { hideCurrent(SnackBarClosedReason::remove); }
    // Closes the current one and drops the queued ones (reason remove).
    void clear();

    QWidget *currentBar() const { return current_ ? current_->widget.data() : nullptr; }

    // A control that bars must not cover (the composer with its buttons): a bar that would stand
    // over it while it is shown goes just above it instead. Held as long as `widget` lives.
    static void keepClear(QWidget *widget);
    int queued() const { return int(queue_.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        SnackBar bar;
        std::shared_ptr<QPromise<SnackBarClosedReason>> promise;
        QPointer<QWidget> widget;
    };
    explicit SnackBarHost(QWidget *window);
    void showNext();
    Q_INVOKABLE void reposition();
    void finish(Entry &e, SnackBarClosedReason reason);

    std::deque<Entry> queue_;
    std::unique_ptr<Entry> current_;
    QTimer *timer_;
    QPointer<QWidget> keyboardBefore_;
};

// Says `text` in `context`'s window in place of the bar on screen; nothing without a window.
void sayNow(QWidget *context, const QString &text, std::chrono::milliseconds duration = SnackBar{}.duration);

} // namespace toolkit
