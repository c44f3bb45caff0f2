/*
 * Runs one message bar at a time as a child laid over its window. show() queues an entry and
 * starts the front one if none is current; showNext() builds the view and starts the timer. Timer,
 * buttons and callers close a bar through hideCurrent(), which empties current_ before taking the
 * view down, finishes the promise with a reason and lets the next bar start from the event loop.
 * reposition() places the bar by hand when the window resizes or a control given to keepClear()
 * changes.
 */
#include "toolkit/snack_bar.h"

#include "toolkit/controls.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/painting.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace toolkit {

namespace {
constexpr int kMargin = 16;
constexpr int kShadow = 8;
constexpr int kClearance = 8; // between a bar and a control it keeps clear of

QList<QPointer<QWidget>> &keptClear() {
    static QList<QPointer<QWidget>> widgets;
    return widgets;
}

// Places the bar of the widget's window again when a kept-clear control moves, grows or shows.
class KeepClearWatcher : public QObject {
public:
    using QObject::QObject;
    static KeepClearWatcher *instance() {
        static auto *watcher = new KeepClearWatcher(nullptr);
        return watcher;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (auto *w = qobject_cast<QWidget *>(watched); w && w->window()) {
                // Looked up here and not through SnackBarHost::of(), which would make a host for a
                // window that has none. The call is queued so that the bar is placed after the
                // event has been dealt with.
                if (auto *host = w->window()->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
                    QMetaObject::invokeMethod(host, "reposition", Qt::QueuedConnection);
            }
            break;
        default: break;
        }
        return false;
    }
};

class SnackBarView : public QWidget {
public:
    explicit SnackBarView(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("snack-bar"));
        setAttribute(Qt::WA_TranslucentBackground);
        // The action and close button take the bar's colours.
        Theme::provideDerived(this, [](const ThemeData &around) {
            ThemeData theme = around;
            theme.textButton.foreground = theme.snackBar.action;
            theme.colorScheme.onSurfaceVariant = theme.snackBar.foreground;
            return theme;
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &t = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Painted 8 in from the sides, 4 from the top and 12 from the bottom, which leaves the
        // shadow more room below: a view of 616 by 64 paints 600 by 48. The row's margins in
        // showNext() and the sums in reposition() count on the same insets.
        const QRectF r = QRectF(rect()).adjusted(kShadow, kShadow / 2.0, -kShadow, -kShadow * 1.5);
        paintCutShadow(p, r, t.snackBar.cut, 4, t.colorScheme.shadow);
        paintCutShape(p, r, t.snackBar.cut, t.snackBar.background);
    }
};
} // namespace

SnackBarHost::SnackBarHost(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("snack-bar-host"));
    setAttribute(Qt::WA_TranslucentBackground);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this]() { hideCurrent(SnackBarClosedReason::timeout); });
    window->installEventFilter(this);
    // Where the keyboard was before it came to a bar (by Tab or a click), to go back there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Steps between the buttons of one bar leave the remembered widget alone.
        if (old && now && isAncestorOf(now) && !isAncestorOf(old)) keyboardBefore_ = old;
    });
    hide();
}

SnackBarHost::~SnackBarHost() {
    if (current_) finish(*current_, SnackBarClosedReason::remove);
    for (auto &e : queue_) finish(e, SnackBarClosedReason::remove);
}

SnackBarHost *SnackBarHost::of(QWidget *widget) {
    QWidget *window = widget ? widget->window() : nullptr;
    if (!window) return nullptr;
    // A dialog that is a child of the window has a host of its own, which a deeper search could
    // return instead.
    if (auto *host = window->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly)) return host;
    return new SnackBarHost(window);
}

QFuture<SnackBarClosedReason> SnackBarHost::show(SnackBar bar) {
    Entry e;
    e.bar = std::move(bar);
    e.promise = std::make_shared<QPromise<SnackBarClosedReason>>();
    e.promise->start();
    QFuture<SnackBarClosedReason> f = e.promise->future();
    queue_.push_back(std::move(e));
    if (!current_) showNext();
    return f;
}

void SnackBarHost::finish(Entry &e, SnackBarClosedReason reason) {
    if (!e.promise) return;
    // Moving the promise out makes a second call for the same entry do nothing.
    auto p = std::move(e.promise);
    p->addResult(reason);
    p->finish();
}

void SnackBarHost::hideCurrent(SnackBarClosedReason reason) {
    if (!current_) return;
    timer_->stop();
    // From here on the host counts as empty: a nested hideCurrent() returns at once, and a show()
    // made in reaction to the future can start its bar straight away.
    std::unique_ptr<Entry> e = std::move(current_);
    // A bar that goes with the keyboard (its Undo pressed) gives it back where it came from, while
    // the bar still stands: hidden first, Qt would hand it along the window's chain.
    if (e->widget && e->widget->isAncestorOf(QApplication::focusWidget())) keyboardTo(keyboardBefore_);
    if (e->widget) {
        e->widget->hide();
        // Deleted later because this may run inside a click of one of the bar's own buttons.
        e->widget->deleteLater();
    }
    QWidget::hide();
    finish(*e, reason);
    // The next one follows from the event loop, so a caller reacting to the
    // close sees a settled host.
    QTimer::singleShot(0, this, [this]() {
        if (!current_) showNext();
    });
}

void SnackBarHost::clear() {
    // Taken out before anything is finished, so hideCurrent() has no old entry left to follow it,
    // while a bar queued in reaction to these ends is kept.
    auto queued = std::move(queue_);
    queue_.clear();
    for (auto &e : queued) finish(e, SnackBarClosedReason::remove);
    hideCurrent(SnackBarClosedReason::remove);
}

void SnackBarHost::showNext() {
    if (queue_.empty()) return;
    current_ = std::make_unique<Entry>(std::move(queue_.front()));
    queue_.pop_front();

    auto *view = new SnackBarView(this);
    auto *row = new QHBoxLayout(view);
    // Inside the painted shape this leaves 16 on the left, 8 on the right and 6 above and below.
    // With the label's minimum height of 36 the view needs at least 64, of which 48 are painted.
    row->setContentsMargins(kShadow + 16, kShadow / 2 + 6, kShadow + 8, kShadow * 3 / 2 + 6);
    row->setSpacing(8);
    auto *label = new QLabel(current_->bar.text, view);
    label->setObjectName(QStringLiteral("snack-bar-text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumHeight(36);
    Theme::follow(label, [label] {
        const ThemeData &theme = Theme::of(label);
        label->setFont(theme.textTheme.bodyMedium.font());
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, theme.snackBar.foreground);
        label->setPalette(pal);
    });
    row->addWidget(label, 1);
    if (!current_->bar.actionLabel.isEmpty()) {
        QPushButton *action = makeButton(current_->bar.actionLabel, ButtonVariant::text, view);
        action->setObjectName(QStringLiteral("snack-bar-action"));
        connect(action, &QPushButton::clicked, this, [this]() {
            // Copied first, since hideCurrent() destroys the entry that holds it. The callback
            // then runs with the bar gone and the future finished, so it can show a new bar
            // itself.
            auto onAction = current_ ? current_->bar.onAction : nullptr;
            hideCurrent(SnackBarClosedReason::action);
            if (onAction) onAction();
        });
        row->addWidget(action);
    }
    if (current_->bar.showCloseIcon) {
        auto *close = makeIconButton(QStringLiteral("close"), QStringLiteral("Close"), view);
        close->setObjectName(QStringLiteral("snack-bar-close"));
        connect(close, &QToolButton::clicked, this, [this]() { hideCurrent(SnackBarClosedReason::dismiss); });
        row->addWidget(close);
    }
    current_->widget = view;
    view->show();
    reposition();
    // Qualified because show() in this class takes a SnackBar and hides the one of QWidget.
    QWidget::show();
    raise();
    // The duration counts from here, not from the moment the bar was queued.
    timer_->start(current_->bar.duration);
}

void SnackBarHost::keepClear(QWidget *widget) {
    if (!widget) return;
    QList<QPointer<QWidget>> &widgets = keptClear();
    widgets.removeAll(QPointer<QWidget>());
    if (widgets.contains(widget)) return;
    widgets.append(widget);
    widget->installEventFilter(KeepClearWatcher::instance());
}

void SnackBarHost::reposition() {
    QWidget *view = currentBar();
    QWidget *window = parentWidget();
    if (!view || !window) return;
    const int maxWidth = std::min(window->width() - 2 * kMargin + 2 * kShadow, 600 + 2 * kShadow);
    // In a window 1000 wide the view gets 360 to 616, painted as 344 to 600. The lower bound is
    // held to maxWidth too, because std::clamp needs its bounds in order when the window is
    // narrow.
    const int w = std::clamp(view->sizeHint().width(), std::min(344 + 2 * kShadow, maxWidth), maxWidth);
    const int h = view->heightForWidth(w) > 0 ? view->heightForWidth(w) : view->sizeHint().height();
    const int x = (window->width() - w) / 2;
    // Puts the painted bottom edge 16 above the window's: a height of 800 and a view of 64 give y
    // = 732, and the paint ends at 732 + 64 - 12 = 784.
    int y = window->height() - kMargin - h + kShadow * 3 / 2;
    // The painted bar lies inside the shadow margins; that part must not cover a kept-clear control.
    const auto painted = [&](int top) { return QRect(x + kShadow, top + kShadow / 2, w - 2 * kShadow, h - kShadow * 2); };
    // Going above one control can put the bar over another already passed, so the list is run
    // again until nothing moves. A repeat needs a smaller y, so the loop ends, at the latest with
    // the paint 16 below the window's top.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QPointer<QWidget> &kept : keptClear()) {
            if (!kept || kept->window() != window || !kept->isVisible()) continue;
            const QRect area(kept->mapTo(window, QPoint(0, 0)), kept->size());
            if (!painted(y).intersects(area)) continue;
            // The y that ends the paint 8 above the control: a top of 700 and h = 64 give 700 - 8
            // - 52 = 640, painted down to 692.
            const int above = area.top() - kClearance - (h - kShadow * 3 / 2);
            if (above >= y) continue;
            y = std::max(above, kMargin - kShadow / 2);
            moved = y > kMargin - kShadow / 2;
        }
    }
    setGeometry(x, y, w, h);
    view->setGeometry(0, 0, w, h);
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) reposition();
    return QWidget::eventFilter(watched, event);
}

void sayNow(QWidget *context, const QString &text, std::chrono::milliseconds duration) {
    SnackBarHost *host = SnackBarHost::of(context);
    if (!host) return;
    SnackBar bar;
    bar.text = text;
    bar.duration = duration;
    host->showNow(std::move(bar));
}

} // namespace toolkit
