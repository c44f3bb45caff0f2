#include "toolkit/key_router.h"
#include "toolkit/shortcut_modifier.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace toolkit;

namespace {

// A window whose focus is in a line edit, as when the composer has it.
struct EditWindow {
    QWidget w;
    QLineEdit *edit;
    EditWindow() {
        auto *column = new QVBoxLayout(&w);
        edit = new QLineEdit(&w);
        column->addWidget(edit);
        w.resize(320, 120);
        w.show();
        QApplication::setActiveWindow(&w);
        edit->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        EXPECT_TRUE(edit->hasFocus());
    }
    KeyRouter *router() { return KeyRouter::of(edit); }
};

// Records the keys a handler saw and takes those it is told to.
struct Recorder {
    QStringList *log;
    QString name;
    std::function<bool(const QKeyEvent &)> takes;
    bool operator()(const QKeyEvent &e) const {
        // QTest presses the modifiers on their own first; they are not the point here.
        if (e.key() == Qt::Key_Control || e.key() == Qt::Key_Meta || e.key() == Qt::Key_Shift) return false;
        *log << QStringLiteral("%1:%2%3").arg(name, QKeySequence(e.keyCombination()).toString(),
                                              e.isAutoRepeat() ? QStringLiteral("(repeat)") : QString());
        EXPECT_EQ(e.type(), QEvent::KeyPress);
        return takes && takes(e);
    }
};

bool isKey(const QKeyEvent &e, int key) {
    return e.key() == key;
}

} // namespace

TEST(KeyRouter, HandlersSeeKeysInRegistrationOrderAndATakenKeyGoesNoFurther) {
    EditWindow win;
    QObject owner;
    QStringList log;
    win.router()->add(&owner, Recorder{&log, "first", [](const QKeyEvent &e) { return isKey(e, Qt::Key_X); }});
    win.router()->add(&owner, Recorder{&log, "second", [](const QKeyEvent &e) { return isKey(e, Qt::Key_Y); }});
    EXPECT_EQ(KeyRouter::of(&win.w), win.router()) << "one router per window";

    struct Case {
        Qt::Key key;
        QStringList seen;
        QString textAfter;
    } cases[] = {
        {Qt::Key_X, {"first:X"}, ""},                  // the first takes it: the second and the field never see it
        {Qt::Key_Y, {"first:Y", "second:Y"}, ""},      // the second takes it
        {Qt::Key_Z, {"first:Z", "second:Z"}, "z"},     // nobody takes it: the field types it
        {Qt::Key_Escape, {"first:Esc", "second:Esc"}, "z"}, // ignored by the field, travels to its parents: offered once
    };
    for (const Case &c : cases) {
        log.clear();
        QTest::keyClick(win.edit, c.key);
        EXPECT_EQ(log, c.seen) << QKeySequence(c.key).toString().toStdString();
        EXPECT_EQ(win.edit->text(), c.textAfter) << QKeySequence(c.key).toString().toStdString();
    }
}

TEST(KeyRouter, ATakenKeyIsKeptFromShortcutsAndAKeyLeftAloneReachesThem) {
    EditWindow win;
    int fired = 0;
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &win.w);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&] { fired++; });
    QObject owner;
    QStringList log;
    bool take = true;
    win.router()->add(&owner, Recorder{&log, "h", [&](const QKeyEvent &) { return take; }});

    QTest::keyClick(win.edit, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(log, QStringList{"h:Ctrl+K"}) << "offered once, not again as the key press";

    take = false;
    log.clear();
    QTest::keyClick(win.edit, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(log, QStringList{"h:Ctrl+K"});

    // A key the focused field claims for itself (its select-all) still passes the handlers first.
    take = true;
    log.clear();
    win.edit->setText("abc");
    QTest::keyClick(win.edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(log, QStringList{"h:Ctrl+A"});
    EXPECT_FALSE(win.edit->hasSelectedText());
}

TEST(KeyRouter, ARegistrationEndsWithItsOwnerOrWhenRemoved) {
    EditWindow win;
    QStringList log;
    auto owner = std::make_unique<QObject>();
    QObject other;
    win.router()->add(owner.get(), Recorder{&log, "owned", {}});
    const int id = win.router()->add(&other, Recorder{&log, "removed", {}});
    // A handler that ends its own registration while it runs.
    int selfId = 0;
    selfId = win.router()->add(&other, [&](const QKeyEvent &) {
        log << "once";
        win.router()->remove(selfId);
        return false;
    });

    QTest::keyClick(win.edit, Qt::Key_A);
    EXPECT_EQ(log, (QStringList{"owned:A", "removed:A", "once"}));

    owner.reset();
    win.router()->remove(id);
    log.clear();
    QTest::keyClick(win.edit, Qt::Key_B);
    EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();
    EXPECT_EQ(win.router()->handlerCount(), 0);
    EXPECT_EQ(win.edit->text(), "ab");
}

TEST(KeyRouter, AutoRepeatedKeysArriveMarked) {
    EditWindow win;
    QObject owner;
    QStringList log;
    win.router()->add(&owner, Recorder{&log, "h", [](const QKeyEvent &e) { return e.key() == Qt::Key_Escape; }});
    // Held down: the window system repeats the press, first without and then with the mark.
    for (bool repeat : {false, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(win.edit, &press);
        EXPECT_TRUE(press.isAccepted());
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(win.edit, &release);
    EXPECT_EQ(log, (QStringList{"h:Esc", "h:Esc(repeat)", "h:Esc(repeat)"})) << "releases are not routed";
}

TEST(KeyRouter, OnlyKeysOfItsOwnWindowReachIt) {
    EditWindow a, b;
    QObject owner;
    QStringList log;
    a.router()->add(&owner, Recorder{&log, "a", {}});
    QApplication::setActiveWindow(&b.w);
    b.edit->setFocus();
    QTest::keyClick(b.edit, Qt::Key_Q);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(b.edit->text(), "q");
}

TEST(ShortcutModifier, OnlyThePlatformsShortcutKeyCounts) {
    const Qt::KeyboardModifiers primary = shortcutModifier();
    const Qt::KeyboardModifiers other = nonShortcutModifier();
#ifdef Q_OS_MACOS
    // Qt reports Command as Control unless told not to swap them.
    EXPECT_EQ(shortcutModifier(), Qt::ControlModifier);
    EXPECT_EQ(shortcutModifierLabel(), QString::fromUtf8("\u2318"));
#else
    // Ctrl on Linux and Windows; Meta is the Super/Windows key, the desktop's.
    EXPECT_EQ(shortcutModifier(), Qt::ControlModifier);
    EXPECT_EQ(nonShortcutModifier(), Qt::MetaModifier);
    EXPECT_EQ(shortcutModifierLabel(), "Ctrl");
#endif
    struct Case {
        const char *name;
        Qt::KeyboardModifiers modifiers;
        bool shortcut;
    } cases[] = {
        {"none", Qt::NoModifier, false},
        {"Ctrl", Qt::ControlModifier, primary == Qt::ControlModifier},
        {"Meta", Qt::MetaModifier, primary == Qt::MetaModifier},
        {"Ctrl+Meta", Qt::ControlModifier | Qt::MetaModifier, false},
        {"shortcut key", primary, true},
        {"the other key", other, false},
        {"shortcut key+Shift", primary | Qt::ShiftModifier, true}, // Shift and Alt are the caller's to check
        {"shortcut key+Alt", primary | Qt::AltModifier, true},
        {"Shift alone", Qt::ShiftModifier, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hasShortcutModifier(c.modifiers), c.shortcut) << c.name;
        const QKeyEvent e(QEvent::KeyPress, Qt::Key_N, c.modifiers);
        EXPECT_EQ(hasShortcutModifier(e), c.shortcut) << c.name;
    }
}
