/*
 * Drives a two-pane view with synthetic mouse events and checks the pane geometry, the stored side
 * fraction and the change signal. The fixture starts 800 wide with a fraction of 0.45, so the side
 * pane begins at 360 and the expected numbers follow from there. A width rule can make the shown
 * width differ from what the fraction alone would give, and the last test covers how dragging and
 * reporting behave then.
 */
#include "toolkit/split_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <algorithm>

using namespace toolkit;

namespace {

struct Split {
    SplitView view{new QWidget, new QWidget};
    explicit Split(Qt::LayoutDirection direction = Qt::LeftToRight, int width = 800) {
        view.setLayoutDirection(direction);
        view.setFraction(0.45);
        view.resize(width, 400);
        view.show();
    }
    // Presses the divider, moves the pointer by each step in turn, releases.
    void drag(std::initializer_list<int> steps) {
        QWidget *d = view.divider();
        // The pointer is tracked in global coordinates because the divider moves under it during
        // the drag. The local position is worked out anew for each event; x = 3 is the middle of
        // the 7 pixel divider.
        QPointF at = d->mapToGlobal(QPointF(3, 100));
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent e(type, d->mapFromGlobal(at), at, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(d, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        for (int dx : steps) {
            at.rx() += dx;
            send(QEvent::MouseMove, Qt::LeftButton);
        }
        // The buttons argument is the state after the event, so the release reports none held.
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
};

} // namespace

TEST(SplitView, LaysOutMainDividerAndSideAtTheTrailingEdge) {
    Split ltr, rtl(Qt::RightToLeft);
    // 0.45 of 800 is 360, which puts the side at 440. The divider's 7 pixels come off the main
    // pane, leaving 433; mirrored, the main pane starts at 360 + 7 = 367.
    EXPECT_EQ(ltr.view.sidePane()->geometry(), QRect(440, 0, 360, 400));
    EXPECT_EQ(ltr.view.divider()->geometry(), QRect(433, 0, 7, 400));
    EXPECT_EQ(ltr.view.mainPane()->geometry(), QRect(0, 0, 433, 400));
    EXPECT_EQ(rtl.view.sidePane()->geometry(), QRect(0, 0, 360, 400));
    EXPECT_EQ(rtl.view.mainPane()->geometry(), QRect(367, 0, 433, 400));
    EXPECT_EQ(ltr.view.divider()->cursor().shape(), Qt::SplitHCursor);
    EXPECT_EQ(ltr.view.divider()->objectName(), "split-divider");

    ltr.view.setSideShown(false);
    EXPECT_FALSE(ltr.view.divider()->isVisible());
    // The main pane gains the divider's room as well as the side's.
    EXPECT_EQ(ltr.view.mainPane()->geometry(), QRect(0, 0, 800, 400));
}

TEST(SplitView, DraggingStopsAtBothLimitsInEitherDirection) {
    struct Case {
        Qt::LayoutDirection direction;
        // Steps are applied in turn. With {-2000, 80} the side stops at 720 and then shrinks to
        // 640; if the overshoot counted, the second step would still leave it at the limit.
        std::initializer_list<int> steps;
        double fraction;
    } cases[] = {
        {Qt::LeftToRight, {-40}, 0.5},                 // left widens the side: (360 + 40) / 800
        {Qt::LeftToRight, {-300, -300, -300}, 0.9},    // far left stops at the upper limit
        {Qt::LeftToRight, {300, 300, 300}, 0.1},       // far right at the lower one
        {Qt::LeftToRight, {-2000, 80}, 0.8},           // back from the limit at once: (720 - 80) / 800
        {Qt::RightToLeft, {40}, 0.5},                  // mirrored: the side is on the left
        {Qt::RightToLeft, {2000}, 0.9},
        {Qt::RightToLeft, {-2000}, 0.1},
    };
    for (const Case &c : cases) {
        Split s(c.direction);
        QSignalSpy changed(&s.view, &SplitView::fractionChanged);
        s.drag(c.steps);
        EXPECT_DOUBLE_EQ(s.view.fraction(), c.fraction) << (c.direction == Qt::RightToLeft ? "rtl " : "ltr ")
                                                        << *c.steps.begin();
        // Rounding keeps a product that lands just under a whole number from losing a pixel.
        EXPECT_EQ(s.view.sidePane()->width(), int(std::lround(800 * c.fraction)));
        // Stops the test here when nothing was reported, since the next line reads the last signal
        // and needs one to exist.
        ASSERT_GE(changed.count(), 1);
        EXPECT_DOUBLE_EQ(changed.last().at(0).toDouble(), c.fraction);
    }
}

TEST(SplitView, FollowsTheOwnersWidthRuleAndReportsOnlyRealChanges) {
    Split s;
    // A side pane of at least 320 while the chat keeps 320.
    s.view.setWidthRule([](int total, double fraction) {
        // Below a total of 640 the lower bound would exceed the upper one, which std::clamp
        // doesn't allow, so narrow views take the other branch.
        if (total > 640) return std::clamp(int(total * fraction), 320, total - 320);
        return std::min(320, total);
    });
    QSignalSpy changed(&s.view, &SplitView::fractionChanged);
    s.view.setFraction(0.1);
    EXPECT_EQ(s.view.sidePane()->width(), 320);
    // The drag starts from the width shown, not from 0.1 of the width.
    s.drag({-80});
    // The 320 shown plus 80 makes 400. Counting from the 80 pixels that 0.1 stands for would give
    // 160, a fraction of 0.2.
    EXPECT_DOUBLE_EQ(s.view.fraction(), 400.0 / 800);

    // Drops the signals of the earlier call and the drag, so the count covers just the three calls
    // below.
    changed.clear();
    s.view.setFraction(0.9);
    s.view.setFraction(1.5); // clamps to the same 0.9
    s.view.setFraction(0.9);
    EXPECT_EQ(changed.count(), 1);
    // 0.9 asks for 720, which the rule cuts to 800 - 320.
    EXPECT_EQ(s.view.sidePane()->width(), 480);
}
