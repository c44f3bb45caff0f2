#pragma once
// A stack of pages in a widget. push() hands a page to the navigator and
// returns a task that ends with the page's result when it is popped; pop()
// closes the top page with a result; popUntilFirst() closes every page above
// the first. Navigators nest: of(widget) finds the nearest one. Back is Esc,
// Alt+Left or the mouse's back button, handled by the innermost navigator that
// can pop. Destroying a navigator ends every pending push with an empty result.
// A page opens with the keyboard in its focus proxy when it has one, else in its first control
// below its bar (its scrolling content when it has no other), never on the bar's Back button;
// a page uncovered again gets the keyboard back where it had it.

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

class QStackedLayout;

namespace toolkit {

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The nearest navigator that holds `widget` (not counting `widget` itself
    // when it is a navigator), or nullptr.
    static Navigator *of(const QWidget *widget);
    // The outermost navigator above `widget`.
    static Navigator *rootOf(const QWidget *widget);

    // Shows `page` on top (the navigator owns it) and ends with its result.
    QCoro::Task<QVariant> push(QWidget *page);
    // The same, for callers that keep the future (several awaiters, no coroutine).
    QFuture<QVariant> pushPage(QWidget *page);
    // Sets the first page (owned); replaces it while it is the only one.
    void setFirstPage(QWidget *page);

    // Closes the top page with `result`; false when only the first page is left.
    bool pop(const QVariant &result = {});
    // Closes every page above the first, each with an empty result.
    void popUntilFirst();
    bool canPop() const { return pages_.size() > 1; }
    int depth() const { return int(pages_.size()); }
    QWidget *currentPage() const;
    QWidget *page(int index) const;
    // Whether `page` is what the top page shows: the page itself or a page that a caller pushed
    // inside a host of its own. A page that closes itself asks this, never currentPage().
    bool isCurrent(const QWidget *page) const;

    // Back by the user (Esc, Alt+Left, mouse back): pops when it can.
    bool maybePop();

signals:
    void pageChanged(QWidget *page);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        std::shared_ptr<QPromise<QVariant>> promise;
        QPointer<QWidget> focus{}; // where the keyboard was when a page came above
    };
    void finish(Entry &entry, const QVariant &result);
    void removeTop(const QVariant &result);
    // `keyboardBack`: the keyboard was on the page that closed.
    void showTop(bool opened, bool keyboardBack = false);
    QStackedLayout *stack_;
    std::vector<Entry> pages_;
};

} // namespace toolkit
