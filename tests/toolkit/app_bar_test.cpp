/*
 * Puts a page with a bar into a navigator, then pushes a second one, to check that the back button
 * shows only on the pushed page and that clicking it ends the push. The push is awaited in a
 * detached coroutine, which fills `closed` once the page goes.
 */
#include "toolkit/app_bar.h"
#include "toolkit/elided_label.h"
#include "toolkit/navigator.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace toolkit;

namespace {

// A page made of a bar and nothing else.
QWidget *pageWithBar(const QString &title, AppBar **bar) {
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    *bar = new AppBar(title, page);
    column->addWidget(*bar);
    column->addStretch(1);
    return page;
}

TEST(AppBar, BackShowsOnlyWhereItsPageCanBeClosedAndClosesIt) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *nav = new Navigator(&window);
    layout->addWidget(nav);
    AppBar *firstBar = nullptr;
    nav->setFirstPage(pageWithBar(QStringLiteral("Home"), &firstBar));
    window.resize(400, 300);
    // A child of an unshown window is never visible, so without this the next check would pass for
    // nothing.
    window.show();
    EXPECT_FALSE(firstBar->backButton()->isVisible()) << "the first page has nowhere to go back to";

    AppBar *bar = nullptr;
    std::optional<QVariant> closed;
    // Passed as parameters, not captures: the coroutine frame copies parameters, while the closure
    // dies with this statement.
    [](Navigator *n, QWidget *page, std::optional<QVariant> *out) -> QCoro::Task<> {
        *out = co_await n->push(page);
    }(nav, pageWithBar(QStringLiteral("<b>Projects</b>"), &bar), &closed);
    testutil::pump(std::chrono::milliseconds(5));
    EXPECT_TRUE(bar->backButton()->isVisible());
    EXPECT_EQ(bar->titleLabel()->text(), "<b>Projects</b>");
    bar->setBackText(QStringLiteral("Back"));
    EXPECT_EQ(bar->backButton()->accessibleName(), "Back");

    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return closed.has_value(); }));
    EXPECT_EQ(nav->depth(), 1);
}

} // namespace
