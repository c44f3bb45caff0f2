// The widgets around an answer document: the code block toolbar and the source chips.
#include "answer_samples.h"

#include "nembrix_ai/features/chat/code/preview_page.h"
#include "nembrix_ai/features/chat/markdown/assistant_markdown.h"
#include "nembrix_ai/features/chat/markdown/code_block_toolbar.h"
#include "nembrix_ai/features/chat/markdown/source_chips.h"
#include "nembrix_ai/features/chat/markdown/source_order.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/scope.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

QString codeOf(int lines, const char *language = "python") {
    QString s = QStringLiteral("```") + QString::fromUtf8(language) + u'\n';
    for (int i = 1; i <= lines; ++i) s += QStringLiteral("line %1\n").arg(i);
    return s + QStringLiteral("```");
}

// One view serves a whole test, and show() may be called on it again with other text. The helpers
// look controls up at the time of the call, so a test that asks again after a change gets whatever
// widget is there by then.
class CodeBlockToolbarTest : public ::testing::Test {
protected:
    AssistantMarkdown view;

    // The width comes first and the height last, because the height is asked for at width 600 once
    // the text is set. The view then has room for the whole answer, which the geometry and
    // painting tests rely on.
    void show(const QString &markdown) {
        view.resize(600, 400);
        view.setMarkdown(markdown);
        view.resize(600, view.heightForWidth(600));
        view.show();
    }
    // Gives the first toolbar found, which is enough as long as a test shows a single code block.
    CodeBlockToolbar *toolbar() { return view.findChild<CodeBlockToolbar *>(); }
    template <typename T>
    T *control(const char *key) {
        // The lookup needs both the object name and the widget type to match. A miss is recorded
        // under its key but does not end the test, so the caller still receives the null.
        T *c = view.findChild<T *>(QString::fromLatin1(key));
        EXPECT_NE(c, nullptr) << key;
        return c;
    }
};

TEST_F(CodeBlockToolbarTest, FoldsLongBlocksAndUnfoldsThemOnRequest) {
    show(codeOf(24));
    // 24 lines is the longest block left whole; at 25 the fold button appears. isHidden() asks
    // about the button's own state, whether or not its parents are on screen.
    EXPECT_TRUE(control<QPushButton>("unfold-code")->isHidden());
    EXPECT_EQ(control<QLabel>("code-language")->text(), QStringLiteral("python"));

    show(codeOf(25));
    QPushButton *fold = control<QPushButton>("unfold-code");
    EXPECT_FALSE(fold->isHidden());
    EXPECT_EQ(fold->text(), QStringLiteral("Show all 25 lines"));
    fold->click();
    // The fold state lives in the document's block; the button only changes it and takes its label
    // from it.
    EXPECT_TRUE(view.document()->codeBlock(0).expanded);
    EXPECT_EQ(control<QPushButton>("unfold-code")->text(), QStringLiteral("Show fewer lines"));
    control<QPushButton>("unfold-code")->click();
    EXPECT_TRUE(view.document()->codeBlock(0).folded());
}

// The header's language is painted by the document at the start of the code block's own direction;
// the toolbar puts its label there too and its actions at the other end, also in a mirrored view
// (code reads left to right there as well), so that no action covers the painted language.
TEST_F(CodeBlockToolbarTest, TheActionsSitAtTheEndOfTheCodeBlocksOwnDirection) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        view.setLayoutDirection(direction);
        show(QStringLiteral("Some code:\n\n") + codeOf(3));
        // Read from the block and not from the loop's direction, since a mirrored view may still
        // hold a block that runs left to right.
        const bool rtl = view.document()->codeBlock(0).rtl;
        const double middle = toolbar()->width() / 2.0;
        // Each comparison is itself compared with rtl, so one line covers both cases. With rtl
        // false the label's centre must not lie right of the middle, and the two actions below
        // must not lie left of it.
        EXPECT_EQ(control<QLabel>("code-language")->geometry().center().x() > middle, rtl) << int(direction);
        EXPECT_EQ(control<QPushButton>("copy-code")->geometry().center().x() < middle, rtl) << int(direction);
        EXPECT_EQ(control<QToolButton>("wrap-code")->geometry().center().x() < middle, rtl) << int(direction);
        // Where the document paints the language: the header's ink, its fill aside.
        const AnswerDocument::CodeBlock block = view.document()->codeBlock(0);
        // Only the document is painted here, not the widget, so the toolbar's own label cannot be
        // mistaken for the painted language.
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // A painter on an image has no widget to take its direction from, so it is set by hand.
        painter.setLayoutDirection(direction);
        view.document()->paint(&painter, QRectF(QPointF(), QSizeF(view.size())));
        painter.end();
        // Four pixels are trimmed from each side to keep the frame's edge out of the ink.
        const QRect header = block.header.toAlignedRect().adjusted(4, 4, -4, -4);
        // The fill is sampled at the top middle of the trimmed header, away from the language at
        // either end.
        const QRgb fill = image.pixel(header.center().x(), header.top());
        double inkSum = 0, inkCount = 0;
        for (int y = header.top(); y <= header.bottom(); ++y)
            for (int x = header.left(); x <= header.right(); ++x)
                if (image.pixel(x, y) != fill) {
                    // The mean x of the pixels that differ from the fill tells on which side the
                    // text lies: ink at 20, 22 and 24 gives 22, left of the centre of a header
                    // some 600 wide.
                    inkSum += x;
                    ++inkCount;
                }
        // Stops here when nothing was painted, as the mean below would divide by zero.
        ASSERT_GT(inkCount, 0) << int(direction);
        EXPECT_EQ(inkSum / inkCount > block.header.center().x(), rtl) << int(direction);
    }
}

TEST_F(CodeBlockToolbarTest, WrapTogglesAndShowsItsState) {
    show(codeOf(3));
    QToolButton *wrap = control<QToolButton>("wrap-code");
    EXPECT_FALSE(wrap->isChecked());
    EXPECT_EQ(wrap->toolTip(), QStringLiteral("Wrap lines"));
    wrap->click();
    // The click has to reach the document's block, not just check the button.
    EXPECT_TRUE(view.document()->codeBlock(0).wrap);
    EXPECT_TRUE(control<QToolButton>("wrap-code")->isChecked());
}

TEST_F(CodeBlockToolbarTest, CopiesAllLinesAndConfirmsForTwoSecondsFromTheLastCopy) {
    show(codeOf(30, ""));
    EXPECT_TRUE(control<QLabel>("code-language")->isHidden());
    QPushButton *copy = control<QPushButton>("copy-code");
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    copy->click();
    const QString copied = QGuiApplication::clipboard()->text();
    // Thirty lines are joined by 29 newlines, so the copy has none at its end.
    EXPECT_EQ(copied.count(u'\n'), 29); // also the folded lines
    EXPECT_TRUE(copied.endsWith(QStringLiteral("line 30")));
    EXPECT_TRUE(toolbar()->copied());
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));

    auto *timer = toolbar()->findChild<QTimer *>(QStringLiteral("copy-feedback"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 2000);
    testutil::pump(std::chrono::milliseconds(60));
    // After at least 60 of the 2000 milliseconds, about 1940 are left; the limit of 1960 leaves
    // some room for timer rounding. The value is kept to show that the second copy raises it
    // again.
    const int left = timer->remainingTime();
    EXPECT_LT(left, 1960);
    copy->click(); // a second copy starts the two seconds again
    EXPECT_GT(timer->remainingTime(), left);

    // Restarting with 0 lets the feedback end on the next turn of the event loop instead of after
    // two seconds. It also replaces the interval, so it must come after the check for 2000.
    timer->start(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !toolbar()->copied(); }));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
}

TEST_F(CodeBlockToolbarTest, OffersTheSidePanelOnlyWhenThereIsOne) {
    show(codeOf(3, ""));
    // The fixture's view has no parent that could provide a side panel, and no handler is set yet.
    EXPECT_TRUE(control<QToolButton>("open-in-panel")->isHidden());

    QStringList opened;
    // Setting the handler is enough to bring the button out; the answer is not set again.
    view.setOpenInPanel([&](const QString &title, const std::optional<QString> &language, const QString &code) {
        opened << title << language.value_or(QStringLiteral("<none>")) << code;
    });
    QToolButton *panel = control<QToolButton>("open-in-panel");
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->toolTip(), QStringLiteral("Open in panel"));
    panel->click();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("Code"), QStringLiteral("<none>"), QStringLiteral("line 1\nline 2\nline 3")}));

    show(codeOf(2, "rust"));
    opened.clear();
    control<QToolButton>("open-in-panel")->click();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("rust"), QStringLiteral("rust"), QStringLiteral("line 1\nline 2")}));
}

TEST(CodeBlockPanel, UsesTheSidePanelAboveTheAnswer) {
    QWidget shell, elsewhere;
    SidePanelController panel;
    // The panel is provided on the shell, and the view finds it through its parent, with no
    // handler set by the test.
    toolkit::Scope<SidePanelController>::provide(&shell, &panel);
    AssistantMarkdown view(QStringLiteral("```\nfirst\nsecond\n```"), std::nullopt, {}, &shell);
    view.resize(600, view.heightForWidth(600));
    auto *button = view.findChild<QToolButton *>(QStringLiteral("open-in-panel"));
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->isHidden());
    button->click();
    ASSERT_TRUE(panel.content().has_value());
    EXPECT_EQ(panel.content()->title, QStringLiteral("Code"));
    // Here a missing language compares equal to an empty string, unlike in the handler above,
    // where the optional is empty.
    EXPECT_EQ(panel.content()->language, QString());
    EXPECT_EQ(panel.content()->code, QStringLiteral("first\nsecond"));

    // Moved where no side panel is: the action goes.
    view.setParent(&elsewhere);
    EXPECT_TRUE(button->isHidden());
    // Leaves the view without a parent before these stack objects are destroyed.
    view.setParent(nullptr);
}

TEST_F(CodeBlockToolbarTest, PreviewsCodeThatMakesAPage) {
    QStringList pages;
    const auto saved = openPreview;
    // Takes the place of the real preview and only records the page. The co_return makes the
    // lambda a coroutine, which its return type calls for; it never waits, so the page is recorded
    // by the time click() returns.
    openPreview = [&](QString page) -> QCoro::Task<> {
        pages << page;
        co_return;
    };
    struct Case {
        const char *language;
        bool preview;
    };
    // "HTML" in capitals shows that the language is matched whatever its case, while the label
    // keeps it as written.
    for (const Case c : {Case{"python", false}, Case{"", false}, Case{"HTML", true}, Case{"svg", true},
                         Case{"mermaid", true}}) {
        SCOPED_TRACE(c.language);
        show(codeOf(30, c.language));
        QPushButton *preview = control<QPushButton>("preview-code");
        EXPECT_EQ(!preview->isHidden(), c.preview);
        if (!c.preview) continue;
        EXPECT_EQ(control<QLabel>("code-language")->text(), QString::fromLatin1(c.language));
        EXPECT_EQ(preview->text(), QStringLiteral("Preview"));
        // Cleared for each case, so that the count of one stands for this click alone.
        pages.clear();
        preview->click(); // the whole code, also of a folded block
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages[0], *previewPage(view.document()->code(0), QString::fromLatin1(c.language)));
    }
    openPreview = saved;
}

TEST_F(CodeBlockToolbarTest, LeavesTheCodeToTheHost) {
    show(codeOf(3));
    CodeBlockToolbar *t = toolbar();
    const AnswerDocument::CodeBlock b = view.document()->codeBlock(0);
    // The toolbar spans the block's whole frame, rounded outwards to full pixels, and so lies over
    // the code as well. That is why its mask matters below.
    EXPECT_EQ(t->geometry(), b.frame.toAlignedRect());
    // Only the controls take the mouse: the code under the toolbar is not covered.
    EXPECT_FALSE(t->mask().contains(b.body.center().toPoint() - t->pos()));
    // A control's geometry is already in the toolbar's coordinates, so it needs no shift, while
    // the body's centre above is in the view's and has the toolbar's position taken off.
    EXPECT_TRUE(t->mask().contains(control<QPushButton>("copy-code")->geometry().center()));
}

// ---- Source chips

QList<Source> numbered(int count, bool links = true) {
    // Numbers run from 1 to count in list order, so an expected order can be written as plain
    // numbers. Without links a bare name stands where the address would be.
    QList<Source> sources;
    for (int i = 1; i <= count; ++i)
        sources << samples::source(i, links ? QStringLiteral("https://s%1.example/p").arg(i) : QStringLiteral("s%1").arg(i),
                                   QStringLiteral("Title %1").arg(i), QStringLiteral("s%1.example").arg(i));
    return sources;
}

// Children come in the order they were added, so the keys also show the order of the chips. The
// toggle is a button too and is counted with them.
QStringList chipKeys(const SourceChips &chips) {
    QStringList keys;
    for (QAbstractButton *b : chips.findChildren<QAbstractButton *>()) keys << b->objectName();
    return keys;
}

TEST(OrderSources, FollowsTheFirstCitationOutsideCode) {
    const QList<Source> sources = numbered(4);
    const auto order = [&](const QString &answer) {
        QList<qint64> ns;
        for (const Source &s : orderSources(sources, answer)) ns << s.n;
        return ns;
    };
    // The second [3] changes nothing, and the uncited 2 and 4 follow in the order they were given.
    EXPECT_EQ(order(QStringLiteral("First [3], then [1] and [3] again.")), (QList<qint64>{3, 1, 2, 4}));
    EXPECT_EQ(order(QStringLiteral("Pair [4, 2]")), (QList<qint64>{4, 2, 1, 3}));
    // Both the inline code and the fence are skipped, which leaves [2] as the first citation.
    EXPECT_EQ(order(QStringLiteral("`[4]` and\n```\n[3]\n```\n[2]")), (QList<qint64>{2, 1, 3, 4}));
    // A fence that is never closed runs to the end of the text, so [4] counts as code.
    EXPECT_EQ(order(QStringLiteral("Unclosed fence [1]\n```\n[4]")), (QList<qint64>{1, 2, 3, 4}));
    // Neither a link's text nor a reference definition is a citation, so the given order stands.
    EXPECT_EQ(order(QStringLiteral("[2](https://x.example) and [3]: def")), (QList<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(order(QStringLiteral("Unknown [9] and [2][x]")), (QList<qint64>{2, 1, 3, 4})); // no rule about "["
    // Every source counts, with or without a link; a cited number appears once.
    QList<Source> mixed = {samples::source(1, "ftp://a", "A"), samples::source(2, "https://b.example", "B"),
                           samples::source(1, "https://c.example", "C")};
    // Three sources share two numbers, so two remain.
    const QList<Source> ordered = orderSources(mixed, QStringLiteral("[1] [2]"));
    ASSERT_EQ(ordered.size(), 2);
    EXPECT_EQ(ordered[0].title, QStringLiteral("C")); // the later source with the number wins
    EXPECT_EQ(ordered[1].title, QStringLiteral("B"));
}

TEST(SourceChips, ShowSixAndAToggleForTheRest) {
    SourceChips seven(QStringLiteral("m7"), numbered(7), {}, QStringLiteral("[7] then [2]"));
    EXPECT_EQ(seven.objectName(), QStringLiteral("sources-m7"));
    // The cited 7 and 2 lead, then 1, 3, 4 and 5 fill the six places. Source 6 is the one left for
    // the toggle.
    EXPECT_EQ(chipKeys(seven), (QStringList{"source-m7-7", "source-m7-2", "source-m7-1", "source-m7-3", "source-m7-4",
                                            "source-m7-5", "sources-toggle-m7"}));
    auto *toggle = seven.findChild<QAbstractButton *>(QStringLiteral("sources-toggle-m7"));
    EXPECT_EQ(toggle->text(), QStringLiteral("+1 more"));
    toggle->click();
    EXPECT_TRUE(seven.isExpanded());
    // All seven chips and the toggle, which stays so that the list can be closed again.
    EXPECT_EQ(chipKeys(seven).size(), 8);
    EXPECT_EQ(seven.findChild<QAbstractButton *>(QStringLiteral("sources-toggle-m7"))->text(), QStringLiteral("Show less"));

    SourceChips five(QStringLiteral("m5"), numbered(5), {}, QString());
    EXPECT_EQ(chipKeys(five).size(), 5);
    EXPECT_EQ(five.findChild<QAbstractButton *>(QStringLiteral("sources-toggle-m5")), nullptr);
}

TEST(SourceChips, OpenLinksAndShowTitlesAsWritten) {
    QList<Source> sources = numbered(2);
    sources[0].title = QStringLiteral("<b>Bold</b> & co");
    // This address cannot be opened, but the source still gets a chip.
    sources << samples::source(3, "not a link", "No link");
    QList<QUrl> opened;
    SourceChips chips(QStringLiteral("m"), sources, [&](const QUrl &url) { opened << url; }, QString());
    auto *first = chips.findChild<QAbstractButton *>(QStringLiteral("source-m-1"));
    EXPECT_EQ(first->text(), QStringLiteral("1 \u00B7 s1.example"));
    // The tool tip escapes the title, so a rich-text tool tip shows it literally.
    EXPECT_TRUE(first->toolTip().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt; &amp; co")));
    first->click();
    auto *unlinked = chips.findChild<QAbstractButton *>(QStringLiteral("source-m-3"));
    unlinked->click();
    // Both chips were clicked, yet one address was opened: the chip without a link does nothing.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://s1.example/p"))}));
}

TEST(SourceChips, FlowInLinesAndMirrorInRightToLeft) {
    SourceChips chips(QStringLiteral("m"), numbered(6), {}, QString());
    // Six chips need more lines at 200 pixels than at 2000, so the height must grow as the width
    // shrinks.
    const int wide = chips.heightForWidth(2000), narrow = chips.heightForWidth(200);
    EXPECT_GT(narrow, wide);
    chips.resize(2000, wide);
    chips.show();
    auto *first = chips.findChild<QAbstractButton *>(QStringLiteral("source-m-1"));
    EXPECT_EQ(first->x(), 0);
    EXPECT_EQ(first->y(), 10); // under the answer
    chips.setLayoutDirection(Qt::RightToLeft);
    // A change of direction does not move the chips until the layout runs; activating it does so
    // now, without the event loop.
    chips.layout()->activate();
    // QRect::right() is the last pixel inside, so in a width of 2000 the right edge is 1999.
    EXPECT_EQ(first->geometry().right(), 1999);
    // Even with 2000 pixels to spare, a chip is no wider than 220.
    EXPECT_LE(first->width(), 220);
}

} // namespace
