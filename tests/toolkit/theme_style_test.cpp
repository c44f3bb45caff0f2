/*
 * Applies a theme with known colours and checks the controls by their size hints and by pixels of
 * their rendered images. The theme is shared by the whole application, so each test applies it
 * before building its widgets. Colour checks read an image grabbed from the widget, while the
 * floating label and menu tests read the shown window from the screen. Tests that turn the
 * application's layout direction put it back through a scope guard, which also runs when an
 * assertion leaves the test early.
 */
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include "support/async_test_util.h"
#include "support/label_ink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QToolButton>

#include <memory>

using namespace toolkit;

namespace {

// Starts from the scheme of the theme in force and pins the colours set here. The other colours
// carry over from whatever was applied before, so a test should compare against the returned theme
// and not against literal values.
ThemeData testTheme() {
    ColorScheme s = Theme::current().colorScheme;
    s.primary = QColor(0x112233);
    s.onPrimary = QColor(0xFFFFFF);
    s.error = QColor(0xCC0000);
    s.surfaceContainer = s.surfaceContainerHighest = QColor(0xEEEEEE);
    ThemeData t = ThemeData::fromScheme(s, TextTheme::material2021("Inter", s.onSurface), "Inter");
    // The page and input colours are set on the finished theme, because building it from the
    // scheme creates a whole new object.
    t.pageBackground = QColor(0xFAFAFA);
    t.input.fill = QColor(0xEEEEEE);
    return t;
}

// Shows `w` on a page of the theme's background and grabs it.
QImage grab(QWidget *w, QSize size) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette p = page.palette();
    p.setColor(QPalette::Window, Theme::current().pageBackground);
    page.setPalette(p);
    auto *l = new QHBoxLayout(&page);
    l->setContentsMargins(0, 0, 0, 0);
    w->setParent(&page);
    l->addWidget(w);
    page.resize(size);
    page.show();
    QApplication::setActiveWindow(&page);
    // Gives the layout and paint events caused by showing the page time to run before the image is
    // taken.
    testutil::pump(std::chrono::milliseconds(10));
    QImage img = page.grab().toImage();
    // The page is about to be destroyed and would delete its children with it. Taking the widget
    // out leaves it with the caller, who can grab it again or has to delete it.
    w->setParent(nullptr);
    return img;
}

// Compares channel by channel and ignores alpha, so slightly blended pixels still match. The
// primary colour 112233 and the page background FAFAFA differ by at least 199 in every channel,
// far beyond the default tolerance.
bool near(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(ThemeStyle, ControlsTakeTheirThemedSizes) {
    Theme::apply(testTheme());
    std::unique_ptr<QPushButton> filled(makeButton("Continue", ButtonVariant::filled));
    std::unique_ptr<QPushButton> chip(makeChip("Blender"));
    // With no text and just an icon name, the button is expected to be a square of the usual
    // button height.
    std::unique_ptr<QPushButton> iconOnly(makeButton({}, ButtonVariant::filled, nullptr, "add"));
    TextField plain, labelled("Email");
    EXPECT_EQ(filled->sizeHint().height(), 40);
    EXPECT_GE(filled->sizeHint().width(), 64 + 0);
    EXPECT_EQ(chip->sizeHint().height(), 32);
    EXPECT_EQ(iconOnly->sizeHint(), QSize(40, 40));
    EXPECT_EQ(plain.lineEdit()->sizeHint().height(), 48);
    // A field with a label is 8 pixels taller than one without.
    EXPECT_EQ(labelled.lineEdit()->sizeHint().height(), 56);
}

// Qt's own dialogs name buttons and menu items with mnemonics ("&Open", "&Delete"): they take
// the room and look of the same text without the ampersand. Our own buttons show their text
// as written (it may be a name from outside).
TEST(ThemeStyle, MnemonicAmpersandsOfQtsButtonsAreNeitherDrawnNorMeasured) {
    Theme::apply(testTheme());
    struct Case {
        const char *marked, *plain;
    };
    for (const Case &c : {Case{"&Open", "Open"}, Case{"Save &as", "Save as"}}) {
        SCOPED_TRACE(c.marked);
        auto *marked = new QPushButton(QString::fromUtf8(c.marked));
        auto *plain = new QPushButton(QString::fromUtf8(c.plain));
        EXPECT_EQ(marked->sizeHint(), plain->sizeHint());
        // The images must be identical pixel for pixel. An ampersand that was measured but not
        // drawn would still shift the text.
        EXPECT_EQ(grab(marked, {160, 48}), grab(plain, {160, 48}));
        delete marked;
        delete plain;

        QMenu markedMenu, plainMenu;
        markedMenu.addAction(QString::fromUtf8(c.marked));
        plainMenu.addAction(QString::fromUtf8(c.plain));
        EXPECT_EQ(markedMenu.sizeHint(), plainMenu.sizeHint());
        // Each menu is drawn at its own hint, which the check above has found equal, so the two
        // images have the same size.
        markedMenu.resize(markedMenu.sizeHint());
        plainMenu.resize(plainMenu.sizeHint());
        EXPECT_EQ(markedMenu.grab().toImage(), plainMenu.grab().toImage());
    }
    std::unique_ptr<QPushButton> named(makeChip("R&D")), other(makeChip("RD"));
    // Were the ampersand taken as a mnemonic marker, both chips would measure the same two
    // letters.
    EXPECT_GT(named->sizeHint().width(), other->sizeHint().width());
}

TEST(ThemeStyle, AFilledButtonIsThePrimaryColourWithItsCornersCut) {
    const ThemeData t = testTheme();
    Theme::apply(t);
    auto *b = makeButton("Go", ButtonVariant::filled);
    // The helper activates its page, so a button that accepts focus could be drawn with a focus
    // mark over the pixels read below.
    b->setFocusPolicy(Qt::NoFocus);
    const QImage img = grab(b, {120, 40});
    delete b;
    // Four pixels in from the left at mid-height, this point lies inside the fill and away from
    // the centred text.
    EXPECT_TRUE(near(img.pixelColor(4, 20), t.colorScheme.primary)) << img.pixelColor(4, 20).name().toStdString();
    // The corner samples sit one pixel in from the edges: in a 120 by 40 image the far ones are at
    // 118 and 38. Two opposite corners show the page through the cut, the other two the fill.
    EXPECT_TRUE(near(img.pixelColor(1, 1), t.pageBackground)) << "top-left corner is cut";
    EXPECT_TRUE(near(img.pixelColor(118, 38), t.pageBackground)) << "bottom-right corner is cut";
    EXPECT_TRUE(near(img.pixelColor(118, 1), t.colorScheme.primary)) << "top-right corner stays square";
    EXPECT_TRUE(near(img.pixelColor(1, 38), t.colorScheme.primary)) << "bottom-left corner stays square";
}

TEST(ThemeStyle, AFilledIconButtonShowsKeyboardFocusInsideItsFill) {
    const ThemeData t = testTheme();
    Theme::apply(t);
    // Builds a fresh page on each call, so focus given in one doesn't carry over to the next. The
    // focus has to be set while the button is on its shown page, which is why the shared helper
    // isn't used.
    const auto ringPixel = [&](bool focused) {
        QWidget page;
        page.setAutoFillBackground(true);
        auto *l = new QHBoxLayout(&page);
        l->setContentsMargins(0, 0, 0, 0);
        QToolButton *b = makeIconButton("arrow_upward", "Send", &page);
        b->setProperty(styleProps::iconFill, t.colorScheme.primary);
        b->setProperty(styleProps::iconColor, t.colorScheme.onPrimary);
        l->addWidget(b);
        page.resize(40, 40);
        page.show();
        QApplication::setActiveWindow(&page);
        if (focused) {
            b->setFocus(Qt::TabFocusReason);
            // Qt passes this window attribute on to the style as the keyboard focus state, which
            // lets a style tell Tab from a mouse click.
            page.setAttribute(Qt::WA_KeyboardFocusChange); // as Tab leaves it
        }
        testutil::pump(std::chrono::milliseconds(10));
        // Two pixels in from the left edge, at mid-height: the plain fill without focus, the ring
        // with it.
        return page.grab().toImage().pixelColor(2, 20);
    };
    EXPECT_TRUE(near(ringPixel(false), t.colorScheme.primary)) << ringPixel(false).name().toStdString();
    const QColor ring = ringPixel(true);
    EXPECT_TRUE(near(ring, t.colorScheme.onPrimary)) << ring.name().toStdString();
}

TEST(ThemeStyle, AFieldWithAnErrorHasTheErrorLine) {
    const ThemeData t = testTheme();
    Theme::apply(t);
    auto *f = new TextField;
    f->lineEdit()->setFocusPolicy(Qt::NoFocus);
    const QImage idle = grab(f, {200, 48});
    EXPECT_TRUE(near(idle.pixelColor(100, 0), t.input.fill)) << "no line when idle";
    f->setErrorText("Required");
    // The same field is grabbed again, so this covers an error that arrives after the field was
    // first shown. The image is 24 pixels taller to leave room for the message below the 48 of the
    // field.
    const QImage failed = grab(f, {200, 72});
    delete f;
    EXPECT_TRUE(near(failed.pixelColor(100, 0), t.colorScheme.error)) << failed.pixelColor(100, 0).name().toStdString();
    // At the middle of the field the fill is unchanged: the error colours the line, not the whole
    // field.
    EXPECT_TRUE(near(failed.pixelColor(100, 24), t.input.fill));
}

TEST(ThemeStyle, ASwitchMirrorsInRightToLeftLayouts) {
    const ThemeData t = testTheme();
    Theme::apply(t);
    // Samples two points that mirror each other in a 52 wide image, as 52 - 12 = 40. The lighter
    // one holds the thumb, so the same pair serves both directions.
    auto thumbAtEnd = [&](Qt::LayoutDirection dir) {
        QCheckBox *sw = makeSwitch({});
        sw->setChecked(true);
        sw->setLayoutDirection(dir);
        sw->setFocusPolicy(Qt::NoFocus);
        const QImage img = grab(sw, {52, 32});
        delete sw;
        // The "on" thumb is light on the primary track: find which half holds it.
        return img.pixelColor(40, 8).lightness() > img.pixelColor(12, 8).lightness();
    };
    EXPECT_TRUE(thumbAtEnd(Qt::LeftToRight));
    EXPECT_FALSE(thumbAtEnd(Qt::RightToLeft));
}

// A field's floating label stands at the start of the field, as the window shows it: at the right
// in a right-to-left application.
TEST(ThemeStyle, AFloatingLabelStandsAtTheStartOfItsField) {
    const ThemeData t = testTheme();
    Theme::apply(t);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        // The whole application turns, as it does for a right-to-left language.
        QApplication::setLayoutDirection(direction);
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        QWidget page;
        auto *layout = new QHBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *field = new TextField(QStringLiteral("Name"), &page);
        field->lineEdit()->setFocusPolicy(Qt::NoFocus);
        // With text in it the field floats its label without having focus. The assertion on the
        // property confirms this before any pixels are read.
        field->setText(QStringLiteral("x"));
        layout->addWidget(field);
        page.resize(400, 56);
        page.show();
        testutil::pump(std::chrono::milliseconds(20));
        ASSERT_TRUE(field->lineEdit()->property(styleProps::floating).toBool());

        // Delivers pending layout requests first, so that the geometry is final, and then paints
        // at once, because the screen grab copies what the window has already drawn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page.repaint();
        const QImage shown = page.screen()->grabWindow(page.winId()).toImage();
        // The grabbed image starts at the page's corner, so the field's rectangle has to be
        // expressed in the page's coordinates.
        const QRect edit(field->lineEdit()->mapTo(&page, QPoint(0, 0)), field->lineEdit()->size());
        // The label's ink in the band at the top of the fill.
        const auto [first, last] = testutil::inkColumns(
            shown, QRect(QPoint(edit.left(), edit.top() + 7), QPoint(edit.right(), edit.top() + 19)),
            [&](const QColor &c) { return c.lightness() < t.input.fill.lightness() - 60; });
        ASSERT_GE(first, 0) << "the label is drawn";
        // Measures from the edge where reading starts: the first ink column from the left, or the
        // last one from the right.
        if (direction == Qt::LeftToRight)
            EXPECT_LT(first - edit.left(), 40);
        else
            EXPECT_LT(edit.right() - last, 40);
    }
}

// A menu item's text stands next to its icon, as the window shows it: at the right, beside the
// icon, in a right-to-left application.
TEST(ThemeStyle, AMenuItemsTextStandsNextToItsIcon) {
    const ThemeData t = testTheme();
    Theme::apply(t);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        QApplication::setLayoutDirection(direction);
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        QMenu menu;
        menu.addAction(Icons::icon(QStringLiteral("push_pin")), QStringLiteral("Pin"));
        // The long second item makes the menu wide. Short text set at the wrong end would then be
        // far from its icon, where the distance check catches it.
        menu.addAction(Icons::icon(QStringLiteral("edit")), QStringLiteral("Rename the conversation"));
        menu.popup(QPoint(100, 100));
        testutil::pump(std::chrono::milliseconds(20));
        ASSERT_TRUE(menu.isVisible());
        menu.repaint();
        const QRect item = menu.actionGeometry(menu.actions().constFirst());
        const QImage shown = menu.screen()->grabWindow(menu.winId()).toImage();
        // Taken from the item itself, near its top edge and above the text, so the comparison also
        // holds if the item is drawn with a highlight.
        const QColor background = shown.pixelColor(item.center().x(), item.top() + 2);
        // The short text's ink, leaving out the icon (24 wide, 12 in) at the start.
        const bool rtl = direction == Qt::RightToLeft;
        // The icon takes up 12 + 24 = 36 pixels from the start. Cutting 40 off that side, left or
        // right by direction, leaves the text alone in the searched area.
        const auto [first, last] = testutil::inkColumns(
            shown, QRect(QPoint(item.left() + (rtl ? 0 : 40), item.top()), QPoint(item.right() - (rtl ? 40 : 0), item.bottom())),
            [&](const QColor &c) { return std::abs(c.lightness() - background.lightness()) > 60; });
        ASSERT_GE(first, 0) << "the text is drawn";
        // With 40 pixels already skipped, a limit of 60 lets the text begin at most 20 pixels
        // after the cut.
        if (direction == Qt::LeftToRight)
            EXPECT_LT(first - item.left(), 60);
        else
            EXPECT_LT(item.right() - last, 60);
    }
}

// A word-wrapped right-to-left paragraph starts every line at the label's right edge, in either
// application direction and with Latin words in it: Qt's own wrapped drawing kept each break space at
// the line's right, pushing the line in by a space and a full one past the left edge.
TEST(ThemeStyle, AWrappedRightToLeftLabelStartsEveryLineAtTheRightEdge) {
    Theme::apply(testTheme());
    const QString arabic = QStringLiteral("سيؤدي هذا إلى حذف حسابك وبياناته. لن يتأثر حسابك ولا التطبيقات الأخرى التي "
                                          "تستخدمها، ويمكنك إنشاء حساب جديد في أي وقت.");
    // Latin words inside Arabic text split a line into runs of opposite direction, so the drawing
    // order differs from the order in memory.
    const QString mixed = QStringLiteral("سيؤدي هذا إلى حذف حسابك في Loomdesk وبياناته. لن يتأثر حسابك في Nembrix "
                                         "ولا تطبيقات Nembrix الأخرى التي تستخدمها.");
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        for (const QString &text : {arabic, mixed}) {
            // Different widths break the text at different words, so the result doesn't rest on
            // one lucky set of line ends.
            for (int width : {180, 250, 330}) {
                SCOPED_TRACE(QStringLiteral("%1, %2 px, %3")
                                 .arg(direction == Qt::RightToLeft ? "right to left" : "left to right")
                                 .arg(width)
                                 .arg(text == mixed ? "with Latin words" : "Arabic only")
                                 .toStdString());
                auto *label = new QLabel(text);
                label->setTextFormat(Qt::PlainText);
                label->setWordWrap(true);
                QFont font(QStringLiteral("Inter"));
                // A fixed font and pixel size keep the line breaks independent of the
                // application's font.
                font.setPixelSize(16);
                label->setFont(font);
                // The image isn't used. The call shows the label once, at the test width and with
                // the height its wrapped text needs.
                grab(label, {width, label->heightForWidth(width)});
                // The helper has returned the label without a parent, so it is owned from here on
                // and is freed even if the assertion below ends the test.
                const std::unique_ptr<QLabel> owned(label);
                const auto lines = testutil::labelLineInk(label);
                ASSERT_GE(lines.size(), 2) << "the text wraps";
                for (const auto &[first, last] : lines) {
                    EXPECT_GE(first, 0);
                    // The last column is width - 1, so at 180 the ink of a line must reach column
                    // 177 or beyond. A break space left at the right would open a wider gap, and
                    // the check on the first column covers the opposite edge.
                    EXPECT_LE(label->width() - 1 - last, 2) << "ink " << first << ".." << last;
                }
            }
        }
    }
}
