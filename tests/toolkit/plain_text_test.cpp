/*
 * Checks that text from outside reaches tool tips and elided labels letter for letter, with tags
 * and entities shown instead of interpreted. Most tip strings go through a stand-alone copy of
 * Qt's rich-or-plain decision, while two widgets also raise the real tip window. The label test
 * reuses one widget through a series of widths, so what one width leaves behind has to give way to
 * the next.
 */
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/plain_tool_tip.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

// What the tool tip window shows for `widget`'s tool tip, read from its text
// document (rich text) or its text (plain).
QString shownToolTip(QWidget *widget) {
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &help);
    QLabel *tip = nullptr;
    // The tip label is found by the object name Qt gives it, among the top-level windows. The
    // wait's own result isn't needed: on a timeout the pointer is still null, which the next check
    // handles.
    testutil::waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = qobject_cast<QLabel *>(w);
            return tip != nullptr;
        },
        2s);
    if (!tip) return "<no tool tip>";
    QString shown = tip->text();
    // For rich text the label's own text is the markup source, so the document's plain text, which
    // is what a reader sees, takes its place.
    if (auto *doc = tip->findChild<QTextDocument *>()) shown = doc->toPlainText();
    QToolTip::hideText();
    return shown;
}

// How Qt's tool tip label reads a tip string: rich text when it guesses so.
QString asQtShows(const QString &tip) {
    QTextDocument doc;
    // A raw "<b>x</b>" is guessed to be rich and would come back as "x". Getting the input back
    // unchanged therefore shows that its tags were not read as markup.
    if (Qt::mightBeRichText(tip)) doc.setHtml(tip);
    else doc.setPlainText(tip);
    return doc.toPlainText();
}

} // namespace

TEST(PlainToolTip, ShowsOutsideTextAsItIs) {
    // The samples cover real tags, bare comparison signs, an image that would leave no readable
    // text, line breaks and runs of spaces that HTML would collapse, and an entity that must not
    // be decoded to a bare ampersand.
    const QString texts[] = {
        "<b>x</b>",
        "Quarterly numbers",
        "a < b && c > d",
        "<img src=\"https://example.com/t.png\">",
        "<p>Hi</p>\n\n  indented   spaces",
        "Tom &amp; Jerry",
    };
    for (const QString &text : texts) EXPECT_EQ(asQtShows(plainToolTip(text)), text);
    EXPECT_EQ(plainToolTip("Copy"), "Copy") << "plain text stays as it is";
    EXPECT_EQ(plainToolTip(""), "");

    // The real tool tip window, for a source title and an attachment's remove button.
    QWidget page;
    page.resize(200, 100);
    auto *source = new QLabel("1 · example.com", &page);
    setPlainToolTip(source, "<b>x</b>");
    auto *remove = makeIconButton("close", "Remove <i>cat</i>.png", &page);
    remove->move(0, 40);
    page.show();
    EXPECT_EQ(shownToolTip(source), "<b>x</b>");
    EXPECT_EQ(shownToolTip(remove), "Remove <i>cat</i>.png");
    EXPECT_EQ(source->accessibleDescription(), "<b>x</b>") << "screen readers get the text, not markup";
    // This call meets the description left by the first one, so it covers taking an old
    // description back, not just never setting one.
    setPlainToolTip(source, "plain");
    EXPECT_EQ(source->accessibleDescription(), "") << "the helper's own description goes with its tip";
}

TEST(ElidedLabel, CutsToItsWidthAndOffersTheWholeTextLiterally) {
    QWidget page;
    const QString title = "<b>Launch</b> plan for the spring release of the desktop app";
    auto *label = new ElidedLabel(title, &page);
    label->setObjectName("chat-title");
    page.show();
    // Taken before any resize, this is the exact fit: a label of this width must still show
    // everything.
    const int full = label->sizeHint().width();

    struct Case {
        int width;
        // Fitting and cut widths alternate, so the step from 120 to full + 40 also checks that the
        // ellipsis and the tool tip are removed again.
        bool elided;
    } cases[] = {{full, false}, {120, true}, {full + 40, false}, {40, true}};
    for (const Case &c : cases) {
        label->resize(c.width, label->sizeHint().height());
        EXPECT_EQ(label->isElided(), c.elided) << c.width;
        if (c.elided) {
            EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), c.width);
            // The tip may hold escaped markup, so the comparison is with what Qt would display,
            // not with the stored string.
            EXPECT_EQ(asQtShows(label->toolTip()), title);
        } else {
            EXPECT_EQ(label->shownText(), title) << "the tags are text, painted as they are";
            EXPECT_TRUE(label->toolTip().isEmpty());
        }
    }
    EXPECT_EQ(label->accessibleName(), title);

    label->setText("Line one\nline two");
    // The label is still 40 wide from the last case and would cut the new text, so it first grows
    // to its new hint.
    label->resize(label->sizeHint());
    EXPECT_EQ(label->shownText(), "Line one line two") << "one line";
    // Layouts don't squeeze a widget below its minimum hint, so this hint has to stay small even
    // when the text is long.
    EXPECT_LT(label->minimumSizeHint().width(), 40) << "it may shrink to an ellipsis";
}
