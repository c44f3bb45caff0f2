/*
 * Lays a full-size child widget over a window, draws the scrim and a centred or bottom panel on
 * it, and delivers one result through a future. While an overlay is the topmost open one of its
 * window, its application-wide event filter swallows input meant for the widgets beneath and pulls
 * the focus back into its content. Overlays share one list in opening order, from which topOf
 * finds the one in charge. Closing marks the overlay first, then moves the focus, hides, finishes
 * the promise and deletes later; destruction without closing finishes the promise with an empty
 * value.
 */
#include "toolkit/modal.h"

#include "toolkit/controls.h"
#include "toolkit/first_control.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace toolkit {

namespace {
// Room inside the panel widget for the shadow: 10 at each side, 5 above and 15 below. The panel is
// therefore larger than the shape the user sees, and relayout adds the margin back to its widths.
constexpr int kShadowMargin = 10;

// The panel: the theme's surface in the cut shape, with a soft shadow.
class Panel : public QWidget {
public:
    Panel(ModalKind kind, QWidget *parent) : QWidget(parent), kind_(kind) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAutoFillBackground(false);
    }
    // The visible shape in panel coordinates: a panel of 580 by 200 gives a shape of 560 by 180 at
    // (10, 5). Painting and the click test in mousePressEvent both use it, so a click on the
    // shadow counts as one on the scrim.
    QRectF shapeRect() const { return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin / 2.0, -kShadowMargin, -kShadowMargin * 1.5); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &t = Theme::of(this);
        const SurfaceTheme &st = kind_ == ModalKind::dialog ? t.dialog : t.bottomSheet;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = shapeRect();
        paintCutShadow(p, r, st.cut, 6, t.colorScheme.shadow);
        paintCutShape(p, r, st.cut, st.background,
                      t.isDark() ? BorderSide::of(withAlphaF(t.colorScheme.outlineVariant, 0.6), 1) : BorderSide());
        if (kind_ == ModalKind::bottomSheet) {
            // The drag handle.
            const QRectF handle(r.center().x() - 16, r.top() + 12, 32, 4);
            paintCutShape(p, handle, 2, withAlphaF(t.colorScheme.onSurfaceVariant, 0.4));
        }
    }

private:
    ModalKind kind_;
};

// Overlays of all windows, oldest first. Entries turn null when their overlay is destroyed, so
// readers prune or check them.
std::vector<QPointer<ModalOverlay>> &openOverlays() {
    static std::vector<QPointer<ModalOverlay>> list;
    return list;
}

void prune() {
    auto &l = openOverlays();
    l.erase(std::remove_if(l.begin(), l.end(), [](const QPointer<ModalOverlay> &o) { return o.isNull(); }), l.end());
}

// FocusIn is left out on purpose of the filter's split: eventFilter answers it by moving the
// focus, not by swallowing the event.
bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}
} // namespace

ModalOverlay::ModalOverlay(QWidget *window, QWidget *content, ModalKind kind, ModalOptions options)
    : QWidget(window), kind_(kind), options_(options), content_(content) {
    setObjectName(kind == ModalKind::dialog ? QStringLiteral("modal-dialog") : QStringLiteral("modal-sheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    promise_ = std::make_shared<QPromise<QVariant>>();
    promise_->start();
    future_ = promise_->future();

    panel_ = new Panel(kind, this);
    auto *layout = new QVBoxLayout(panel_);
    // Sheets begin their content 28 below the top of the shape, which clears the drag handle Panel
    // paints from 12 to 16.
    const int top = kind == ModalKind::bottomSheet ? 28 : 24;
    layout->setContentsMargins(kShadowMargin + 24, kShadowMargin / 2 + top, kShadowMargin + 24,
                               int(kShadowMargin * 1.5) + 24);
    content->setParent(panel_);
    layout->addWidget(content);

    // The window's filter keeps the geometry in step with its size; the application's filter sees
    // input for other widgets before they do. Both need panel_ and content_, so they come after
    // those are set.
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    // Listed before it is shown, so that topOf already names this overlay during the events that
    // show and setFocus send, and an overlay below stands back.
    openOverlays().push_back(this);
    relayout();
    show();
    raise();
    // Focus goes to the first control of the content, and back where it was when the overlay closes.
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == window) previousFocus_ = focus;
    QWidget *first = firstControlIn(content_);
    (first ? first : content_)->setFocus(Qt::PopupFocusReason);
}

// Reached without close when the window goes first. The awaiting task still gets an invalid
// QVariant; without addResult its future would end with no result to read.
ModalOverlay::~ModalOverlay() {
    if (!closed_) {
        closed_ = true;
        promise_->addResult(QVariant());
        promise_->finish();
    }
    prune();
}

// The window becomes the parent and so owns the overlay. On nullptr the content has not been taken
// over and stays with the caller.
ModalOverlay *ModalOverlay::open(QWidget *context, QWidget *content, ModalKind kind, ModalOptions options) {
    QWidget *window = context ? context->window() : nullptr;
    if (!window || !content) return nullptr;
    return new ModalOverlay(window, content, kind, options);
}

ModalOverlay *ModalOverlay::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *o = qobject_cast<ModalOverlay *>(const_cast<QWidget *>(w))) return o;
    return nullptr;
}

// Compares with the overlay's direct parent, so it needs the window itself: a widget inside the
// window finds nothing. With A and B opened in turn it gives B, and A as soon as B is closed, even
// though B is deleted only later.
ModalOverlay *ModalOverlay::topOf(const QWidget *window) {
    prune();
    auto &l = openOverlays();
    for (auto it = l.rbegin(); it != l.rend(); ++it)
        if (*it && !(*it)->closed_ && (*it)->parentWidget() == window) return it->data();
    return nullptr;
}

void ModalOverlay::close(const QVariant &value) {
    if (closed_) return;
    // Set before anything else: it makes a second call harmless, and topOf below must already pass
    // this overlay over.
    closed_ = true;
    qApp->removeEventFilter(this);
    // Give focus back to the window's next overlay, else to the control that had it before (while
    // this one still stands: hiding it first would pass the focus along the window's chain).
    if (ModalOverlay *below = topOf(parentWidget())) below->content_->setFocus();
    else if (previousFocus_ && previousFocus_->isVisible() && previousFocus_->isEnabled())
        previousFocus_->setFocus(Qt::PopupFocusReason);
    hide();
    promise_->addResult(value);
    promise_->finish();
    // Often called from a button inside the content or from this overlay's own event handlers,
    // which are still running, so it can't be deleted on the spot.
    deleteLater();
}

void ModalOverlay::relayout() {
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    const QSize hint = panel_->sizeHint();
    if (kind_ == ModalKind::dialog) {
        const int maxW = std::min(options_.maxWidth + 2 * kShadowMargin, width() - 32);
        // The inner min keeps the lower bound from passing the upper one, which clamp does not
        // allow. With maxWidth 560, a window 1000 wide gives a range of 300 to 580; one 300 wide
        // gives 268 for both.
        const int w = std::clamp(hint.width(), std::min(280 + 2 * kShadowMargin, maxW), maxW);
        // heightForWidth accounts for wrapped text at the chosen width; it is not positive when
        // the layout has no such dependency, and the size hint serves instead.
        const int h = std::min(panel_->heightForWidth(w) > 0 ? panel_->heightForWidth(w) : hint.height(), height() - 32);
        panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    } else {
        // Narrow windows get a sheet from edge to edge: its side shadows fall outside.
        const int w = std::min(640, width()) + 2 * kShadowMargin;
        // A share above 1 counts as 1; without a share the content decides, up to nine tenths. In
        // a window 800 high, 0.5 gives h = 400 and a top of 415, so the shape ends at 415 + 400 -
        // 15 = 800, the window's edge.
        const int h = options_.sheetHeight > 0
            ? int(height() * std::min(options_.sheetHeight, 1.0))
            : std::min(panel_->heightForWidth(w) > 0 ? panel_->heightForWidth(w) : hint.height(), height() * 9 / 10);
        // The sheet's lower shadow margin falls below the window edge.
        panel_->setGeometry((width() - w) / 2, height() - h + int(kShadowMargin * 1.5), w, h);
    }
}

// True for widgets of this window outside any overlay, the window itself included. Objects that
// are not widgets, and widgets in windows of their own such as pop-up menus, pass.
bool ModalOverlay::blocks(QObject *receiver) const {
    auto *w = qobject_cast<QWidget *>(receiver);
    if (!w || w->window() != parentWidget()->window()) return false;
    if (w == this || isAncestorOf(w)) return false;
    // An overlay opened above this one handles its own input.
    for (QWidget *p = w; p; p = p->parentWidget())
        if (qobject_cast<ModalOverlay *>(p)) return false;
    return true;
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Comes before the topmost test, so that overlays lying below another one follow the window's
    // size too.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        relayout();
        return false;
    }
    if (closed_ || topOf(parentWidget()) != this) return false;
    if (event->type() == QEvent::LayoutRequest && (watched == panel_ || watched == content_)) relayout();
    if (isInputEvent(event->type()) && blocks(watched)) {
        // Lets Esc and Enter work even when the key was headed for a widget beneath. The resent
        // event passes this filter again with the overlay as receiver, which blocks lets through,
        // so it does not loop.
        if (event->type() == QEvent::KeyPress) QApplication::sendEvent(this, event);
        return true;
    }
    if (event->type() == QEvent::FocusIn && blocks(watched)) {
        content_->setFocus();
        return false;
    }
    return false;
}

void ModalOverlay::paintEvent(QPaintEvent *) {
    const ThemeData &t = Theme::of(this);
    QPainter p(this);
    p.fillRect(rect(), withAlphaF(t.colorScheme.scrim.isValid() ? t.colorScheme.scrim : QColor(Qt::black),
                                  t.isDark() ? 0.55 : 0.32));
}

void ModalOverlay::mousePressEvent(QMouseEvent *event) {
    // The shape is in panel coordinates and the click in overlay coordinates, hence the shift.
    // Presses that the content leaves unhandled arrive here too and fall inside the shape.
    if (!static_cast<Panel *>(panel_)->shapeRect().translated(panel_->pos()).contains(event->position()) &&
        options_.dismissible)
        close();
    // An ignored press would travel on to the window, the overlay's parent.
    event->accept();
}

// Gets keys the content left unhandled and those eventFilter resends. Every key is accepted, also
// Esc on an overlay that is not dismissible, so none travels on to the window.
void ModalOverlay::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && options_.dismissible) {
        close();
        event->accept();
        return;
    }
    pressFocusedButton(content_, *event);
    event->accept();
}

QCoro::Task<QVariant> showDialog(QWidget *context, QWidget *content, ModalOptions options) {
    ModalOverlay *o = ModalOverlay::open(context, content, ModalKind::dialog, options);
    if (!o) co_return QVariant();
    // A copy of its own: the overlay may be deleted before the task resumes, while the future
    // keeps the result.
    QFuture<QVariant> f = o->result();
    co_return co_await f;
}

QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, ModalOptions options) {
    ModalOverlay *o = ModalOverlay::open(context, content, ModalKind::bottomSheet, options);
    if (!o) co_return QVariant();
    QFuture<QVariant> f = o->result();
    co_return co_await f;
}

// The body has no parent until ModalOverlay takes it over. Its buttons therefore look for their
// overlay when clicked, and do nothing if the body sits in none.
QWidget *makeDialogBody(const QString &title, const QString &message, const std::vector<DialogAction> &actions,
                        QWidget *extra) {
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!title.isEmpty()) {
        auto *l = new QLabel(title, body);
        l->setObjectName(QStringLiteral("dialog-title"));
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        Theme::follow(l, [l] {
            const ThemeData &t = Theme::of(l);
            l->setFont(t.textTheme.headlineSmall.font());
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, t.colorScheme.onSurface);
            l->setPalette(pal);
        });
        layout->addWidget(l);
        layout->addSpacing(12);
    }
    if (!message.isEmpty()) {
        auto *l = new QLabel(message, body);
        l->setObjectName(QStringLiteral("dialog-message"));
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        Theme::follow(l, [l] {
            const ThemeData &t = Theme::of(l);
            l->setFont(t.textTheme.bodyMedium.font());
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, t.colorScheme.onSurfaceVariant);
            l->setPalette(pal);
        });
        layout->addWidget(l);
    }
    if (extra) {
        layout->addSpacing(16);
        layout->addWidget(extra);
    }
    if (!actions.empty()) {
        layout->addSpacing(24);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        for (const DialogAction &a : actions) {
            QPushButton *b = makeButton(a.text, a.variant, body);
            if (!a.objectName.isEmpty()) b->setObjectName(a.objectName);
            // Copied for the lambda, since the caller's actions may be gone by the time of the
            // click.
            const QVariant result = a.result;
            QObject::connect(b, &QPushButton::clicked, b, [b, result]() {
                if (ModalOverlay *o = ModalOverlay::of(b)) o->close(result);
            });
            row->addWidget(b);
        }
        layout->addLayout(row);
    }
    return body;
}

} // namespace toolkit
