/*
 * Feeds a HoverReveal synthetic enter, leave and focus changes and checks that a message's action
 * row fades by opacity alone, without moving the layout. Page builds a live window for each test,
 * hover() delivers the pointer events and settlesAt() waits for the fade to end. The revealed
 * state is checked right after each action, while the opacity has to be waited for.
 */
#include "toolkit/controls.h"
#include "toolkit/hover_reveal.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

// A message with its action row under it, and a field elsewhere on the page.
struct Page {
    QWidget window;
    QWidget *row;
    QWidget *actions;
    QToolButton *edit;
    QLineEdit *elsewhere;
    HoverReveal *reveal;
    Page() {
        auto *column = new QVBoxLayout(&window);
        row = new QWidget;
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->addWidget(new QLabel("Explain this to me as a beginner"));
        actions = new QWidget;
        auto *buttons = new QHBoxLayout(actions);
        buttons->setContentsMargins(0, 0, 0, 0);
        edit = makeIconButton("edit", "Edit", actions);
        edit->setObjectName("edit-message-1");
        buttons->addStretch(1);
        buttons->addWidget(edit);
        rowColumn->addWidget(actions);
        column->addWidget(row);
        elsewhere = new QLineEdit;
        column->addWidget(elsewhere);
        reveal = new HoverReveal(row, actions);
        window.resize(400, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        // Focus starts outside the row; inside it, the actions would already be revealed at the
        // first check.
        elsewhere->setFocus();
    }
    void hover(bool in) {
        if (in) {
            // sendEvent delivers before it returns, so the revealed state can be checked on the
            // next line.
            QEnterEvent e(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(row, &e);
        } else {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(row, &e);
        }
    }
    // Exact comparison works because a finished fade rests on exactly 0.0 or 1.0; one that stops
    // short makes this false after 2 s.
    bool settlesAt(double opacity) {
        return testutil::waitUntil([&] { return reveal->opacity() == opacity; }, 2s);
    }
};

} // namespace

TEST(HoverReveal, FadesTheActionsInOnHoverOrFocusWithoutMovingAnything) {
    Page p;
    const int rowHeight = p.row->height();
    const QRect actionsAt = p.actions->geometry();
    EXPECT_FALSE(p.reveal->isRevealed());
    EXPECT_EQ(p.reveal->opacity(), 0.0);
    EXPECT_TRUE(p.actions->isVisible()) << "hidden by transparency only: it keeps its space";
    EXPECT_TRUE(p.actions->testAttribute(Qt::WA_TransparentForMouseEvents)) << "hidden actions take no clicks";

    // The steps build on each other, so their order matters: unpinning hides the actions only
    // because earlier steps took both pointer and focus away.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool revealed;
    } steps[] = {
        {"pointer enters", [&] { p.hover(true); }, true},
        {"pointer leaves", [&] { p.hover(false); }, false},
        {"focus moves into the row", [&] { p.edit->setFocus(Qt::TabFocusReason); }, true},
        {"focus leaves", [&] { p.elsewhere->setFocus(Qt::TabFocusReason); }, false},
        {"pinned", [&] { p.reveal->setPinned(true); }, true},
        {"pointer leaves while pinned", [&] { p.hover(true), p.hover(false); }, true},
        {"unpinned", [&] { p.reveal->setPinned(false); }, false},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(p.reveal->isRevealed(), s.revealed) << s.what;
        // Clicks follow the revealed state at once, not the opacity: the fade has not been waited
        // for yet.
        EXPECT_EQ(p.actions->testAttribute(Qt::WA_TransparentForMouseEvents), !s.revealed) << s.what;
        EXPECT_TRUE(p.settlesAt(s.revealed ? 1.0 : 0.0)) << s.what << ": opacity " << p.reveal->opacity();
        EXPECT_EQ(p.row->height(), rowHeight) << s.what;
        EXPECT_EQ(p.actions->geometry(), actionsAt) << s.what;
    }
}

TEST(HoverReveal, TakesItsTimeToFade) {
    Page p;
    QElapsedTimer clock;
    clock.start();
    p.hover(true);
    EXPECT_LT(p.reveal->opacity(), 1.0);
    ASSERT_TRUE(p.settlesAt(1.0));
    // The clock started before the hover, so it covers the whole fade; 10 ms of slack absorbs
    // timer rounding.
    EXPECT_GE(clock.elapsed(), HoverReveal::fadeDuration.count() - 10);
}

TEST(HoverReveal, SurvivesItsRowGoingAwayWithTheFocusInside) {
    Page p;
    p.edit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(p.reveal->isRevealed());
    // This destroys the edit button too, so p.edit and p.actions dangle from here on. The focus
    // change and hover below happen with the target gone, and the opacity must then read 0.0.
    delete p.actions; // the actions alone first, then the whole row
    p.elsewhere->setFocus();
    p.hover(true);
    EXPECT_EQ(p.reveal->opacity(), 0.0);
    delete p.row;
    testutil::pump(20ms);
}
