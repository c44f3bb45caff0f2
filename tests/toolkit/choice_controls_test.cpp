/*
 * Tests a switch, a segmented choice and a collapsible section by clicks, keys and setters, with
 * signal spies counting what they report. The switch and the segments only ask: user input emits a
 * signal, and the look changes when the owner calls the setter. The section turns itself and then
 * reports it. For the switch, a fake setting plays the owner, so a request passes through a queued
 * save and comes back as setValue().
 */
#include "toolkit/collapsible_section.h"
#include "toolkit/model_switch.h"
#include "toolkit/segmented_choice.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

// A setting saved by a service that answers later: it changes only when the
// answer says so, and a refused save leaves it as it was.
struct FakeSetting : QObject {
    bool value = false;
    bool refuse = false;
    // Counts refused requests too, since it rises before the answer is decided.
    int saves = 0;
    // Called only after an accepted save, when `value` already holds the new state; may be left
    // empty.
    std::function<void()> changed;
    void save(bool wanted) {
        saves++;
        // Even a zero timer waits for the event loop, so the test can look at the switch between
        // the request and the answer. With `this` as context, no answer runs on a destroyed
        // setting.
        QTimer::singleShot(0, this, [this, wanted] {
            if (refuse) return;
            value = wanted;
            if (changed) changed();
        });
    }
};

// Reads what assistive technology is told, which could differ from isChecked(). A widget with no
// accessible interface counts as unchecked.
bool accessibleChecked(QWidget *w) {
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a && a->state().checked;
}

} // namespace

TEST(ModelSwitch, MovesOnlyWhenItsModelChanges) {
    QWidget page;
    auto *sw = new ModelSwitch("Process in the EU only", &page);
    sw->setObjectName("setting-eu-only");
    FakeSetting setting;
    QObject::connect(sw, &ModelSwitch::requested, &setting, &FakeSetting::save);
    // The only way back to the switch: a refused save never gets here, so the switch has to stay
    // as it was.
    setting.changed = [&] { sw->setValue(setting.value); };
    QSignalSpy toggled(sw, &QAbstractButton::toggled);
    page.show();

    // The order matters, as each step starts from the state the last one left: off, then off, on,
    // on, off. "space, refused" starts on and must stay on.
    struct Step {
        const char *how;
        bool refuse;
        bool after;
    } steps[] = {
        {"click, refused", true, false},
        {"click, saved", false, true},
        {"space, refused", true, true},
        {"space, saved", false, false},
    };
    for (const Step &s : steps) {
        setting.refuse = s.refuse;
        const bool before = sw->value();
        const int saves = setting.saves;
        if (std::string(s.how).starts_with("click")) {
            QTest::mouseClick(sw, Qt::LeftButton);
        } else {
            sw->setFocus();
            QTest::keyClick(sw, Qt::Key_Space);
        }
        EXPECT_EQ(setting.saves, saves + 1) << s.how;
        EXPECT_EQ(sw->value(), before) << s.how << ": nothing moves before the answer";
        // The queued answer arrives in here, and setValue() with it when the save was accepted.
        testutil::pump(5ms);
        EXPECT_EQ(sw->value(), s.after) << s.how;
        EXPECT_EQ(sw->isChecked(), s.after) << s.how;
        EXPECT_EQ(accessibleChecked(sw), s.after) << s.how;
    }
    EXPECT_EQ(toggled.count(), 0) << "setValue shows the model quietly";
}

TEST(SegmentedChoice, AClickAsksAndTheOwnerSelects) {
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    auto *choice = new SegmentedChoice({{"brightness_auto", "System", "theme-system"},
                                        {"light_mode", "Light", "theme-light"},
                                        {"dark_mode", "Dark", "theme-dark"}});
    column->addWidget(choice);
    page.resize(420, 80);
    page.show();
    // Done before the spy exists, so this call cannot enter its count.
    choice->setCurrentIndex(0);
    QSignalSpy chosen(choice, &SegmentedChoice::chosen);

    QTest::mouseClick(choice->button(2), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    EXPECT_EQ(choice->currentIndex(), 0) << "the model has not changed yet";
    EXPECT_TRUE(choice->button(0)->isChecked());
    EXPECT_FALSE(choice->button(2)->isChecked());

    choice->setCurrentIndex(2);
    // Collects every checked segment, so a leftover old selection fails as surely as a missing new
    // one.
    QStringList checked;
    for (int i = 0; i < choice->count(); ++i)
        if (choice->button(i)->isChecked()) checked << choice->button(i)->objectName();
    EXPECT_EQ(checked, QStringList{"theme-dark"}) << "exactly one selected";
    EXPECT_TRUE(accessibleChecked(choice->button(2)));

    // Clicking the selected segment asks too; the selection stays.
    QTest::mouseClick(choice->button(2), Qt::LeftButton);
    EXPECT_EQ(chosen.count(), 2);
    EXPECT_TRUE(choice->button(2)->isChecked());

    // Equal segments from the leading edge, mirrored right to left.
    const int w = choice->width();
    EXPECT_EQ(choice->button(0)->geometry().left(), 0);
    // The width need not divide by three, so a pixel of rounding is allowed: at 400 a third is
    // 133.33, and both 133 and 134 pass.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(choice->button(i)->width(), w / 3.0, 1.0) << i;
    // QRect::right() is left + width - 1, hence w - 1 for a segment that touches the edge.
    EXPECT_EQ(choice->button(2)->geometry().right(), w - 1);
    choice->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(choice->button(0)->geometry().right(), w - 1);
    EXPECT_EQ(choice->button(2)->geometry().left(), 0);
}

TEST(CollapsibleSection, TheHeaderOpensAndClosesTheContent) {
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *body = new QLabel("Launch plan\nBlender scene");
    auto *section = new CollapsibleSection("Projects", body);
    section->header()->setObjectName("projects-toggle");
    column->addWidget(section);
    column->addStretch(1);
    page.resize(300, 300);
    page.show();
    QSignalSpy toggled(section, &CollapsibleSection::toggled);
    // The section starts open, so this is the height with content, which the folded one must stay
    // below.
    const int open = section->sizeHint().height();

    QTest::mouseClick(section->header(), Qt::LeftButton);
    EXPECT_FALSE(section->isExpanded());
    // isVisibleTo() leaves the state of the window out of it and tells whether the body is hidden
    // within the section.
    EXPECT_FALSE(body->isVisibleTo(section));
    EXPECT_FALSE(section->header()->isChecked());
    EXPECT_LT(section->sizeHint().height(), open);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());

    section->header()->setFocus();
    QTest::keyClick(section->header(), Qt::Key_Space);
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(body->isVisibleTo(section));
    EXPECT_EQ(toggled.count(), 2);

    // An owner with a model sets the state quietly.
    section->setExpanded(false);
    EXPECT_FALSE(body->isVisibleTo(section));
    // Still the 2 from the click and the key: a signal here would call an owner back for its own
    // change.
    EXPECT_EQ(toggled.count(), 2);
}
