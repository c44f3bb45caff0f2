#include "toolkit/navigator.h"

#include "toolkit/app_bar.h"
#include "toolkit/first_control.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>

namespace toolkit {

namespace {
// The mouse's back button lands on whatever widget is under the pointer, and
// many widgets accept every button; one application filter routes it instead.
class BackButtonFilter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::BackButton) return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w) return false;
        for (Navigator *n = qobject_cast<Navigator *>(w) ? qobject_cast<Navigator *>(w) : Navigator::of(w); n;
             n = Navigator::of(n)) {
            if (n->maybePop()) return true;
        }
        return false;
    }
};

// Where a page opens with the keyboard when it names no control: never the bar's Back button,
// where Space or Enter would close the page. Null when the page has no control (it then holds
// the keyboard itself).
QWidget *firstContentControl(QWidget *page) {
    return toolkit::firstControlIn(page, [page](const QWidget *w) {
        for (; w && w != page; w = w->parentWidget())
            if (qobject_cast<const AppBar *>(w)) return true;
        return false;
    });
}

void ensureBackButtonFilter() {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    qApp->installEventFilter(new BackButtonFilter);
}
} // namespace

Navigator::Navigator(QWidget *parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::NoFocus);
    ensureBackButtonFilter();
}

Navigator::~Navigator() {
    // Pending pushes end with an empty result rather than waiting forever.
    auto pages = std::move(pages_);
    pages_.clear();
    for (auto &e : pages) {
        if (e.page) disconnect(e.page, nullptr, this, nullptr);
        finish(e, QVariant());
    }
}

Navigator *Navigator::of(const QWidget *widget) {
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *n = qobject_cast<Navigator *>(w)) return n;
    return nullptr;
}

Navigator *Navigator::rootOf(const QWidget *widget) {
    Navigator *root = nullptr;
    for (Navigator *n = of(widget); n; n = of(n)) root = n;
    return root;
}

void Navigator::setFirstPage(QWidget *page) {
    if (pages_.size() > 1) return;
    if (!pages_.empty()) {
        Entry old = std::move(pages_.front());
        pages_.clear();
        if (old.page) {
            stack_->removeWidget(old.page);
            old.page->deleteLater();
        }
        finish(old, QVariant());
    }
    if (!page) return;
    pages_.push_back({page, nullptr});
    stack_->addWidget(page);
    showTop(true);
}

QFuture<QVariant> Navigator::pushPage(QWidget *page) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    if (!page) {
        promise->addResult(QVariant());
        promise->finish();
        return future;
    }
    // Where the keyboard is in the page that goes under, to give it back there.
    if (!pages_.empty()) {
        QWidget *focus = QApplication::focusWidget();
        Entry &below = pages_.back();
        below.focus = below.page && below.page->isAncestorOf(focus) ? focus : nullptr;
    }
    pages_.push_back({page, promise});
    stack_->addWidget(page);
    // A page destroyed by someone else counts as popped with no result.
    connect(page, &QObject::destroyed, this, [this, promise]() {
        for (auto it = pages_.begin(); it != pages_.end(); ++it)
            if (it->promise == promise) {
                Entry e = std::move(*it);
                const bool top = std::next(it) == pages_.end();
                pages_.erase(it);
                finish(e, QVariant());
                if (top) showTop(false);
                return;
            }
    });
    showTop(true);
    return future;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page) {
    QFuture<QVariant> future = pushPage(page);
    co_return co_await future;
}

bool Navigator::pop(const QVariant &result) {
    if (!canPop()) return false;
    removeTop(result);
    return true;
}

void Navigator::popUntilFirst() {
    while (canPop()) removeTop(QVariant());
}

QWidget *Navigator::currentPage() const {
    return pages_.empty() ? nullptr : pages_.back().page.data();
}

bool Navigator::isCurrent(const QWidget *page) const {
    const QWidget *top = currentPage();
    if (!top || !page) return false;
    return top == page || (top->isAncestorOf(page) && of(page) == this);
}

QWidget *Navigator::page(int index) const {
    return index >= 0 && index < depth() ? pages_[size_t(index)].page.data() : nullptr;
}

bool Navigator::maybePop() {
    return pop();
}

void Navigator::finish(Entry &entry, const QVariant &result) {
    if (!entry.promise) return;
    auto promise = std::move(entry.promise);
    promise->addResult(result);
    promise->finish();
}

void Navigator::removeTop(const QVariant &result) {
    Entry e = std::move(pages_.back());
    pages_.pop_back();
    const QWidget *focus = QApplication::focusWidget();
    const bool keyboardOnPage = e.page && (e.page == focus || e.page->isAncestorOf(focus));
    if (e.page) {
        disconnect(e.page, &QObject::destroyed, this, nullptr);
        stack_->removeWidget(e.page);
        e.page->hide();
        e.page->deleteLater();
    }
    showTop(false, keyboardOnPage);
    finish(e, result);
}

void Navigator::showTop(bool opened, bool keyboardBack) {
    QWidget *top = currentPage();
    if (!top) return;
    stack_->setCurrentWidget(top);
    // A page that comes back from under a closed one gets the keyboard where it had it; Qt
    // would hand it along the focus chain to the first button it finds.
    if (keyboardBack && isVisible()) {
        QWidget *back = pages_.back().focus;
        if (back && back->isVisible() && back->isEnabled() && top->isAncestorOf(back)) {
            back->setFocus(Qt::OtherFocusReason);
            emit pageChanged(top);
            return;
        }
        opened = true; // else as when it opened
    }
    // The stack hands the keyboard to the new page's first button, its Back button. A page opens
    // with it in the control it names (its focus proxy), else in its first control below its bar.
    const QWidget *focus = QApplication::focusWidget();
    if (isVisible() && opened && !top->focusProxy()) {
        if (QWidget *first = firstContentControl(top)) first->setFocus(Qt::OtherFocusReason);
        else top->setFocus(Qt::OtherFocusReason);
    } else if (isVisible() && ((opened && top->focusProxy()) || !focus || !top->isAncestorOf(focus))) {
        top->setFocus(Qt::OtherFocusReason);
    }
    emit pageChanged(top);
}

void Navigator::keyPressEvent(QKeyEvent *event) {
    const bool back = (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) ||
                      (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) ||
                      event->key() == Qt::Key_Back;
    if (back && maybePop()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Navigator::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::BackButton && maybePop()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}


} // namespace toolkit
