/*
 * A stack of pages is driven through each way a page can leave it here: a pop with a result, a pop
 * to the first page, its own deletion and the end of the navigator. Depth and current page are
 * read straight after a call, while the result of a push reaches its awaiting coroutine later, so
 * the tests wait for it through the event loop. The later tests nest navigators, send back keys
 * and the mouse's back button, and follow the keyboard from page to page.
 */
#include "toolkit/navigator.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

using toolkit::Navigator;

namespace {

// Starts a push and records its result when it ends.
struct PushWatch {
    // Empty while the page is still up. Once the push has ended it holds a value, and an invalid
    // QVariant in it means the page went without a result.
    std::optional<QVariant> result;
    void start(Navigator &nav, QWidget *page) {
        // The lambda captures nothing and takes pointers as parameters: a coroutine keeps its
        // parameters, but captures would die with the temporary lambda at the end of this
        // statement. The watch must outlive the push, since the result is written through a
        // pointer into it.
        [](Navigator *n, QWidget *p, std::optional<QVariant> *out) -> QCoro::Task<> {
            *out = co_await n->push(p);
        }(&nav, page, &result);
    }
};

// Without a parent the caller owns the navigator and has to delete it.
Navigator *makeNavigator(QWidget *first, QWidget *parent = nullptr) {
    auto *n = new Navigator(parent);
    n->setFirstPage(first);
    return n;
}

QWidget *pageNamed(const QString &name) {
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

} // namespace

TEST(Navigator, PushEndsWithTheResultGivenToPop) {
    std::unique_ptr<Navigator> owner(makeNavigator(pageNamed("home")));
    Navigator &nav = *owner;
    PushWatch w;
    w.start(nav, pageNamed("details"));
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentPage()->objectName(), "details");
    // Gives a push that ended too early the time to report it; without this the next check could
    // pass merely because nothing had run yet.
    testutil::pump(std::chrono::milliseconds(5));
    EXPECT_FALSE(w.result.has_value()) << "still shown";

    EXPECT_TRUE(nav.pop(QVariant("saved")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.result.has_value(); }));
    EXPECT_EQ(w.result->toString(), "saved");
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(nav.currentPage()->objectName(), "home");
    EXPECT_FALSE(nav.pop()) << "the first page stays";
}

TEST(Navigator, PopUntilFirstEndsEveryPushWithAnEmptyResult) {
    std::unique_ptr<Navigator> owner(makeNavigator(pageNamed("home")));
    Navigator &nav = *owner;
    PushWatch a, b, c;
    a.start(nav, pageNamed("a"));
    b.start(nav, pageNamed("b"));
    c.start(nav, pageNamed("c"));
    // Pages count from 0 at the first one, so 2 is "b". The QPointer turns null when the page is
    // deleted, which a plain pointer could not show.
    QPointer<QWidget> pageB = nav.page(2);
    EXPECT_EQ(nav.depth(), 4);
    nav.popUntilFirst();
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(nav.currentPage()->objectName(), "home");
    ASSERT_TRUE(testutil::waitUntil([&] { return a.result && b.result && c.result; }));
    EXPECT_FALSE(a.result->isValid());
    EXPECT_FALSE(c.result->isValid());
    // Popped pages are deleted later and not inside the pop, so the pending deletions are carried
    // out before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pageB.isNull()) << "popped pages are deleted";
}

TEST(Navigator, DestroyingTheNavigatorEndsPendingPushes) {
    auto *nav = makeNavigator(pageNamed("home"));
    PushWatch a, b;
    a.start(*nav, pageNamed("a"));
    b.start(*nav, pageNamed("b"));
    // The coroutines are still suspended here and resume with the navigator gone or going, so
    // ending a push must not need it afterwards.
    delete nav;
    ASSERT_TRUE(testutil::waitUntil([&] { return a.result && b.result; }));
    EXPECT_FALSE(a.result->isValid());
    EXPECT_FALSE(b.result->isValid());
}

TEST(Navigator, APageDeletedByItsOwnerCountsAsPopped) {
    std::unique_ptr<Navigator> owner(makeNavigator(pageNamed("home")));
    Navigator &nav = *owner;
    PushWatch w;
    QWidget *page = pageNamed("a");
    w.start(nav, page);
    // Deleted behind the navigator's back, with no pop: it has to notice by itself, end the push
    // and drop the page from its count.
    delete page;
    ASSERT_TRUE(testutil::waitUntil([&] { return w.result.has_value(); }));
    EXPECT_EQ(nav.depth(), 1);
}

TEST(Navigator, NestedNavigatorsAreFoundFromInsideAndBackPopsTheInnermostThatCan) {
    QWidget window;
    window.resize(400, 300);
    auto *outer = makeNavigator(pageNamed("root"), &window);
    outer->resize(400, 300);
    auto *inner = makeNavigator(pageNamed("inner-root"));
    // The inner navigator is an ordinary page of the outer one, so once the field is pushed both
    // have a depth of 2.
    outer->pushPage(inner);
    auto *field = new QLineEdit;
    inner->pushPage(field);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();

    EXPECT_EQ(Navigator::of(field), inner);
    // The search starts above the widget given, so a navigator asked about itself gets the one
    // around it.
    EXPECT_EQ(Navigator::of(inner), outer);
    EXPECT_EQ(Navigator::rootOf(field), outer);

    // Esc from a field inside the inner navigator pops the inner one.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(inner->depth(), 1);
    EXPECT_EQ(outer->depth(), 2);
    // The inner one is at its first page: Alt+Left reaches the outer one.
    QTest::keyClick(inner->currentPage(), Qt::Key_Left, Qt::AltModifier);
    // The outer pop takes the inner navigator away as a page, so inner must not be used after
    // this.
    EXPECT_EQ(outer->depth(), 1);
}

// A page asks whether it is on top whether it was pushed alone or inside a host of the caller's;
// a page of a navigator nested in the top page is that navigator's, and one below is not on top.
TEST(Navigator, APageIsCurrentAloneOrInsideTheHostItWasPushedIn) {
    std::unique_ptr<Navigator> owner(makeNavigator(pageNamed("home")));
    Navigator &nav = *owner;
    QWidget *alone = pageNamed("alone");
    nav.pushPage(alone);
    EXPECT_TRUE(nav.isCurrent(alone));

    auto *host = new QWidget;
    // Only the host is pushed; the label is merely a child of it, so isCurrent has to look up
    // through the parents to find the page it belongs to.
    QWidget *hosted = pageNamed("hosted");
    (new QVBoxLayout(host))->addWidget(hosted);
    auto *inner = makeNavigator(pageNamed("inner-first"), nullptr);
    host->layout()->addWidget(inner);
    nav.pushPage(host);
    EXPECT_TRUE(nav.isCurrent(hosted));
    EXPECT_FALSE(nav.isCurrent(alone)) << "below the top";
    // The search upwards stops at the nearest navigator, though the label does lie inside the
    // outer one's top page.
    EXPECT_FALSE(nav.isCurrent(inner->currentPage())) << "the inner navigator's";
    EXPECT_TRUE(inner->isCurrent(inner->currentPage()));
    EXPECT_FALSE(nav.isCurrent(nullptr));
}

TEST(Navigator, TheMouseBackButtonPopsEvenOverWidgetsThatTakeEveryClick) {
    QWidget window;
    window.resize(400, 300);
    auto *nav = makeNavigator(pageNamed("root"), &window);
    nav->resize(400, 300);
    auto *field = new QLineEdit;
    nav->pushPage(field);
    window.show();
    // A line edit accepts mouse presses, so this one would not travel up to its parents by itself;
    // the navigator has to see it before the field does.
    QTest::mouseClick(field, Qt::BackButton);
    EXPECT_EQ(nav->depth(), 1);
}

TEST(Navigator, APageOpensWithTheKeyboardInItsFocusProxy) {
    // A page: a button first in the tab chain, then the field the page names.
    struct Page {
        // No parent: the navigator takes the page when it is given to it, and this struct only
        // keeps pointers for the checks.
        QWidget *widget = new QWidget;
        QPushButton *button = new QPushButton(QStringLiteral("button"), widget);
        QLineEdit *field = new QLineEdit(widget);
        explicit Page(bool named) {
            auto *column = new QVBoxLayout(widget);
            column->addWidget(button);
            column->addWidget(field);
            if (named) widget->setFocusProxy(field);
        }
    };
    QWidget window;
    window.resize(400, 300);
    Page first(true);
    auto *nav = makeNavigator(first.widget, &window);
    nav->resize(400, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    // In a window that is not active no widget has the keyboard, and every focus check below would
    // fail for that reason alone.
    ASSERT_TRUE(window.isActiveWindow());
    first.button->setFocus(); // where the user was when the next page opened

    Page named(true);
    nav->pushPage(named.widget);
    // The button comes first in the tab chain, so finding the field here shows that the proxy was
    // followed.
    EXPECT_EQ(QApplication::focusWidget(), named.field);
    // Typed at whatever has the keyboard and not at the field by name, so the text proves where
    // keys go.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("123"));
    EXPECT_EQ(named.field->text(), "123");

    // A page that names nothing keeps the stack's choice.
    Page unnamed(false);
    nav->pushPage(unnamed.widget);
    EXPECT_TRUE(unnamed.widget->isAncestorOf(QApplication::focusWidget()));

    // Back: the keyboard stays on the page shown again.
    nav->pop();
    // Any widget inside the page will do here; which one gets the keyboard on the way back is left
    // open.
    EXPECT_TRUE(named.widget->isAncestorOf(QApplication::focusWidget()));
    nav->pop();
    EXPECT_TRUE(first.widget->isAncestorOf(QApplication::focusWidget()));
}
