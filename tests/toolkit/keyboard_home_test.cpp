// Where the keyboard goes when the control that holds it goes away inside a region, and Enter on
// a focused button of an overlay.
#include "toolkit/keyboard_home.h"

#include "support/async_test_util.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A window with a field outside the region (first in the focus chain, where Qt hands the keyboard
// from the region's last control) and a region of a field, its home, and two buttons.
struct KeyboardPage {
    QWidget window;
    QLineEdit *outside = new QLineEdit(&window);
    QWidget *region = new QWidget(&window);
    QLineEdit *home = new QLineEdit(region);
    QPushButton *first = new QPushButton(QStringLiteral("First"), region);
    QPushButton *second = new QPushButton(QStringLiteral("Second"), region);

    KeyboardPage() {
        outside->setObjectName(QStringLiteral("outside"));
        first->setObjectName(QStringLiteral("first"));
        second->setObjectName(QStringLiteral("second"));
        home->setObjectName(QStringLiteral("home"));
        auto *column = new QVBoxLayout(&window);
        column->addWidget(outside);
        column->addWidget(region);
        auto *inner = new QVBoxLayout(region);
        inner->addWidget(home);
        inner->addWidget(first);
        inner->addWidget(second);
        toolkit::setKeyboardHome(region, [this] { return home; });
        window.move(40, 40);
        window.show();
        QApplication::setActiveWindow(&window);
        testutil::pump(5ms);
    }
    QString focused() const {
        QWidget *f = QApplication::focusWidget();
        return f ? f->objectName() : QStringLiteral("nothing");
    }
};

} // namespace

TEST(KeyboardHome, AControlThatGoesUnderTheKeyboardSendsItHome) {
    struct Case {
        const char *name;
        std::function<void(KeyboardPage &)> act;
        const char *lands; // where the keyboard is once the event loop has settled
    };
    const Case cases[] = {
        {"hidden", [](KeyboardPage &p) { p.second->hide(); }, "home"},
        {"disabled", [](KeyboardPage &p) { p.second->setEnabled(false); }, "home"},
        {"deleted", [](KeyboardPage &p) { delete p.second; }, "home"},
        {"rebuilt at once under the same key",
         [](KeyboardPage &p) {
             delete p.second;
             auto *again = new QPushButton(QStringLiteral("Second"), p.region);
             again->setObjectName(QStringLiteral("second"));
             p.region->layout()->addWidget(again);
             again->show();
         },
         "second"},
        {"moved on by the user", [](KeyboardPage &p) { p.first->setFocus(Qt::TabFocusReason); }, "first"},
        {"hidden, then placed by the program",
         [](KeyboardPage &p) {
             p.second->hide();
             p.first->setFocus(Qt::OtherFocusReason);
         },
         "first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardPage page;
        page.second->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(page.focused(), "second");
        c.act(page);
        testutil::pump(5ms);
        EXPECT_EQ(page.focused(), QString::fromLatin1(c.lands));
    }
}

// A button rebuilt only when a request ends takes the keyboard back from the home it waited on;
// once the user has moved on, it no longer does.
TEST(KeyboardHome, AControlShownAgainLaterTakesItBack) {
    for (const bool userMoves : {false, true}) {
        SCOPED_TRACE(userMoves ? "the user moved on" : "waiting");
        KeyboardPage page;
        page.second->setFocus(Qt::TabFocusReason);
        delete page.second;
        testutil::pump(5ms);
        ASSERT_EQ(page.focused(), "home");
        if (userMoves) page.first->setFocus(Qt::TabFocusReason);
        auto *again = new QPushButton(QStringLiteral("Second"), page.region);
        again->setObjectName(QStringLiteral("second"));
        page.region->layout()->addWidget(again);
        again->show();
        testutil::pump(5ms);
        EXPECT_EQ(page.focused(), userMoves ? QStringLiteral("first") : QStringLiteral("second"));
    }
}

TEST(KeyboardHome, EnterPressesTheFocusedButtonOfARoot) {
    KeyboardPage page;
    toolkit::pressButtonsOnEnter(page.region);
    int pressed = 0;
    QObject::connect(page.first, &QPushButton::clicked, [&] { ++pressed; });
    page.first->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        const int before = pressed;
        QTest::keyClick(page.first, key);
        EXPECT_TRUE(testutil::waitUntil([&] { return pressed == before + 1; }, 2s));
        testutil::pump(150ms); // the press is shown before the next
    }
    QTest::keyClick(page.first, Qt::Key_Return, Qt::ControlModifier);
    testutil::pump(200ms);
    EXPECT_EQ(pressed, 2) << "a chord is no press";
    // Enter in a field is the field's own.
    page.home->setFocus();
    QTest::keyClick(page.home, Qt::Key_Return);
    testutil::pump(200ms);
    EXPECT_EQ(pressed, 2);
}
