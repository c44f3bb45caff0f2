/*
 * Tests the code side panel from its plain functions up to the split beside a chat. The controller
 * holds the content, the tab and the panel's share of the width, and counting its changed signal
 * shows which calls tell listeners. The view finds that controller through a scope on the window
 * and is checked for showing what it holds. Saving and the browser preview go through process-wide
 * hooks, which the view fixture replaces and puts back. CodeTextView is also tested alone, by
 * offsets, pixels and the number of lines laid out. Painting and coroutines need the event loop,
 * so tests pump or wait before they look.
 */
#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/features/side_panel/code_file.h"
#include "nembrix_ai/features/side_panel/code_text_view.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_split.h"
#include "nembrix_ai/features/side_panel/side_panel_view.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/code/preview_page.h"
#include "support/async_test_util.h"
#include "support/qt_printers.h"
#include "toolkit/scope.h"
#include "toolkit/snack_bar.h"
#include "toolkit/split_view.h"
#include "toolkit/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QMenu>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(PanelWidthTest, KeepsBothSidesAtLeast320WhereThereIsRoom) {
    struct Case {
        int total;
        double fraction;
        int width;
    };
    // With 800 to share, 0.45 gives 360; 0.1 would give 80 and is raised to 320; 0.9 would give
    // 720 and is cut to 480, which leaves the other side its 320. At 641, half is 320.5 and rounds
    // to 321. At 640 there is one possible split, whatever the fraction. At 300 there is no room
    // for two sides and the panel takes it all.
    for (const Case &c : {Case{800, 0.45, 360}, Case{800, 0.1, 320}, Case{800, 0.9, 480}, Case{1000, 0.5, 500},
                          Case{641, 0.5, 321}, Case{640, 0.9, 320}, Case{640, 0.1, 320}, Case{300, 0.45, 300},
                          Case{0, 0.45, 0}}) {
        SCOPED_TRACE(testing::Message() << c.total << " x " << c.fraction);
        EXPECT_EQ(panelWidth(c.total, c.fraction), c.width);
    }
}

TEST(FileExtensionTest, KnownNamesAliasesAndShortNames) {
    struct Case {
        const char *language, *extension;
    };
    // Case and outer blanks do not matter, and aliases share one ending. A name without a special
    // ending, such as makefile, serves as its own when it is short and plain. The ten letters of
    // dockerfile are too long for that, and names with other signs in them, such as objective-c,
    // f# or "x 1", fall back to txt.
    for (const Case &c : {
             Case{"", "txt"},          Case{"text", "txt"},     Case{"plaintext", "txt"},   Case{"TXT", "txt"},
             Case{"html", "html"},     Case{"htm", "html"},     Case{"mermaid", "mmd"},     Case{"mmd", "mmd"},
             Case{"javascript", "js"}, Case{"JS", "js"},        Case{"typescript", "ts"},   Case{"ts", "ts"},
             Case{"python", "py"},     Case{" Python ", "py"},  Case{"yaml", "yaml"},       Case{"yml", "yaml"},
             Case{"markdown", "md"},   Case{"md", "md"},        Case{"bash", "sh"},         Case{"shell", "sh"},
             Case{"zsh", "sh"},        Case{"sh", "sh"},        Case{"powershell", "ps1"},  Case{"ps1", "ps1"},
             Case{"ruby", "rb"},       Case{"rust", "rs"},      Case{"kotlin", "kt"},       Case{"C++", "cpp"},
             Case{"cpp", "cpp"},       Case{"csharp", "cs"},    Case{"C#", "cs"},           Case{"cs", "cs"},
             Case{"svg", "svg"},       Case{"TSX", "tsx"},      Case{"json", "json"},       Case{"Makefile", "makefile"},
             Case{"go", "go"},         Case{"c", "c"},          Case{"dockerfile", "txt"},  Case{"objective-c", "txt"},
             Case{"f#", "txt"},        Case{"x 1", "txt"},
         }) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(fileExtensionFor(QString::fromLatin1(c.language)), QString::fromLatin1(c.extension));
    }
}

TEST(SidePanelControllerTest, OpensClosesAndSelectsAsTheListenersNeed) {
    SidePanelController controller;
    // Counts the notices; the expected numbers below are running totals, not counts per step.
    QSignalSpy changed(&controller, &SidePanelController::changed);
    EXPECT_FALSE(controller.content());
    EXPECT_EQ(controller.tab(), SidePanelTab::code);
    EXPECT_DOUBLE_EQ(controller.fraction(), 0.45);
    EXPECT_FALSE(controller.canPreview());

    controller.close(); // already closed: nobody hears of it
    EXPECT_EQ(changed.count(), 0);

    controller.open("page.html", "html", "<p>x</p>", true);
    ASSERT_TRUE(controller.content());
    EXPECT_EQ(controller.content()->title, QStringLiteral("page.html"));
    EXPECT_TRUE(controller.content()->page()); // HTML has a page...
    EXPECT_EQ(controller.tab(), SidePanelTab::code); // ...but the panel cannot show it itself
    controller.open("page.html", "html", "<p>x</p>"); // the same again still tells
    EXPECT_EQ(changed.count(), 2);

    // This controller cannot preview, so the tab stays on code. Neither call changes anything, and
    // the count stays at two.
    controller.select(SidePanelTab::preview);
    controller.select(SidePanelTab::code);
    EXPECT_EQ(changed.count(), 2);

    controller.open("main.py", "python", "print(1)\n");
    EXPECT_FALSE(controller.content()->page());
    controller.close();
    controller.close();
    // Two earlier notices, one for opening main.py and one for the first close; the second close
    // finds nothing open.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_FALSE(controller.content());

    // After dispose() even an open, which otherwise notifies every time, is silent.
    controller.dispose();
    controller.open("a", "", "b");
    EXPECT_EQ(changed.count(), 4);
}

TEST(SidePanelControllerTest, FractionIsClampedAndNotifiesOnlyWhenItChanges) {
    SidePanelController controller;
    QSignalSpy changed(&controller, &SidePanelController::changed);
    struct Step {
        double set, kept;
        int notices;
    };
    // The last number is the running total of notices. 5.0 is held to 0.9 and makes the second;
    // 0.95 is held to the same 0.9, so nothing changed and nobody is told. The comparison is thus
    // with the value kept, not with the value asked for.
    for (const Step &s : {Step{0.5, 0.5, 1}, Step{0.5, 0.5, 1}, Step{5.0, 0.9, 2}, Step{0.95, 0.9, 2},
                          Step{-3.0, 0.1, 3}, Step{0.0, 0.1, 3}, Step{0.1, 0.1, 3}}) {
        SCOPED_TRACE(s.set);
        controller.setFraction(s.set);
        EXPECT_DOUBLE_EQ(controller.fraction(), s.kept);
        EXPECT_EQ(changed.count(), s.notices);
    }
}

// The hooks are the process's own: each test puts its stand-ins and takes them back.
class SidePanelViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        toolkit::Theme::apply(AppTheme::light());
        // The real hooks are kept before they are replaced, so that TearDown can put them back.
        savedSave = saveCodeFile;
        savedPreview = openPreview;
        // A coroutine, so its parameters are taken by value and live on in its frame. It reaches
        // the fixture through this, so the hook must not stay in place beyond the test.
        saveCodeFile = [this](QString name, QByteArray bytes) -> QCoro::Task<std::optional<QString>> {
            saves.append({name, bytes});
            // Thrown inside the coroutine, so the error reaches whoever awaits the task and not
            // the code that started it. The call is recorded first, which lets a test see a failed
            // save too.
            if (saveFails) throw std::runtime_error("Disk full");
            // No path means that the user cancelled.
            co_return saveCancelled ? std::nullopt : std::optional<QString>(QStringLiteral("/tmp/x/") + name);
        };
        openPreview = [this](QString page) -> QCoro::Task<> {
            previews.append(page);
            co_return;
        };
        window = std::make_unique<QWidget>();
        window->resize(700, 500);
        // Provided before the view is made below this window, as the view gets its controller from
        // the scope.
        toolkit::Scope<SidePanelController>::provide(window.get(), &controller);
        auto *layout = new QVBoxLayout(window.get());
        // The close callback counts and leaves the controller alone, so in these tests the panel
        // stays open after its close button is clicked.
        view = new SidePanelView([this] { closes++; }, window.get());
        view->setCopiedDuration(30ms);
        layout->addWidget(view);
        window->show();
    }
    void TearDown() override {
        window.reset();
        saveCodeFile = savedSave;
        openPreview = savedPreview;
    }
    // Looks below the view and also finds hidden widgets, so a test can ask for one and then check
    // that it is not visible. Null when the name or the type does not fit.
    template <typename T = QToolButton>
    T *find(const char *key) {
        return view->findChild<T *>(QLatin1String(key));
    }
    // The text of the bar showing now; empty both when there is no bar and when it has no label.
    QString snackText() {
        QWidget *bar = toolkit::SnackBarHost::of(window.get())->currentBar();
        if (!bar) return {};
        const QList<QLabel *> labels = bar->findChildren<QLabel *>();
        return labels.isEmpty() ? QString() : labels.first()->text();
    }

    // Declared before window, so it would outlive the view even if the members were destroyed
    // without TearDown.
    SidePanelController controller;
    std::unique_ptr<QWidget> window;
    SidePanelView *view = nullptr;
    int closes = 0;
    QList<std::pair<QString, QByteArray>> saves;
    QStringList previews;
    bool saveFails = false, saveCancelled = false;
    // Typed after the hooks themselves, so a change of their signature needs no change here.
    decltype(saveCodeFile) savedSave;
    decltype(openPreview) savedPreview;
};

TEST_F(SidePanelViewTest, ShowsTheControllersCodeWithItsActions) {
    EXPECT_FALSE(find<QWidget>("side-panel")->isVisible()); // closed: nothing
    controller.open("index.html", "html", "<p>Hi</p>\n");
    ASSERT_TRUE(find<QWidget>("side-panel")->isVisible());
    EXPECT_EQ(find<CodeTextView>("panel-code")->code(), QStringLiteral("<p>Hi</p>\n"));
    EXPECT_FALSE(find<QWidget>("panel-tab-code")->isVisible()); // no tabs on this platform
    EXPECT_EQ(find("panel-close")->toolTip(), QStringLiteral("Close (Esc)"));
    EXPECT_EQ(find("panel-save")->toolTip(), QStringLiteral("Save as file"));
    ASSERT_TRUE(find("panel-browser")->isVisible());
    EXPECT_EQ(find("panel-browser")->toolTip(), QStringLiteral("Open in browser"));
    find("panel-browser")->click();
    // The click starts a coroutine, so its effect is waited for. A timeout is not checked here
    // because the comparison that follows would fail anyway.
    testutil::waitUntil([&] { return !previews.isEmpty(); });
    EXPECT_EQ(previews, QStringList{*previewPage("<p>Hi</p>\n", "html")});
    find("panel-close")->click();
    EXPECT_EQ(closes, 1);

    // The panel is still open from before, so this also shows that new content replaces the old
    // and takes the browser button away, as Python has no page.
    controller.open("main.py", "python", "print(1)\n");
    EXPECT_FALSE(find("panel-browser")->isVisible());
    EXPECT_EQ(find<CodeTextView>("panel-code")->code(), QStringLiteral("print(1)\n"));
    controller.close();
    EXPECT_FALSE(find<QWidget>("side-panel")->isVisible());
}

TEST_F(SidePanelViewTest, CodeIsColouredOnceTheHighlighterAnswers) {
    controller.open("a.cpp", "cpp", "int x = 42;\n");
    auto *code = find<CodeTextView>("panel-code");
    const auto colourAt = [&](int position) { return code->colorAt(position).name(QColor::HexRgb).toUpper(); };
    // The first parse of the process loads the library first: a generous wait on a busy machine.
    ASSERT_TRUE(testutil::waitUntil([&] { return colourAt(0) == QStringLiteral("#D73A49"); }, 60s))
        << colourAt(0).toStdString();
    // In "int x = 42;" the keyword starts at 0, the name x is at 4 and the number at 8.
    EXPECT_EQ(colourAt(8), QStringLiteral("#005CC5"));
    EXPECT_EQ(colourAt(4), QStringLiteral("#24292E")); // the base colour outside any class
    // Lines as far apart as in an answer's code block: 1.5 times the size of 13.5, not the font's height.
    const AnswerStyle answer = AnswerStyle::of(toolkit::Theme::current(), toolkit::Theme::current().textTheme.bodyLarge);
    // 13.5 times 1.5 is 20.25, which rounds to 20 pixels. The computed value ties the panel to the
    // answer's style, and the plain 20 below notices if the style itself changes.
    EXPECT_EQ(code->lineHeight(), qRound(answer.code.size * answer.code.height));
    EXPECT_EQ(code->lineHeight(), 20);
}

// Every line is one row however long it is; the view scrolls sideways to its end.
TEST_F(SidePanelViewTest, LongLinesDoNotWrapAndScrollSideways) {
    // 403 characters in all; the END at its end makes the last characters differ from the filling.
    const QString wide = QString(400, QLatin1Char('x')) + QStringLiteral("END");
    controller.open("wide.txt", "", wide + QStringLiteral("\nshort\n"));
    testutil::pump(20ms);
    auto *code = find<CodeTextView>("panel-code");
    // The newline after "short" opens a third, empty line, which counts.
    ASSERT_EQ(code->lineCount(), 3);
    EXPECT_EQ(code->lineText(0), wide);
    QScrollBar *across = code->horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    // The range covers the whole line whatever the viewport's width (exact for plain code).
    EXPECT_GE(across->maximum() + code->viewport()->width(),
              int(wide.size() * QFontMetricsF(code->font()).horizontalAdvance(QLatin1Char('x'))));
    // Scrolled all the way, the end of the long line is in view: a click there lands at its last
    // characters. Asked again until the panel's width has settled on a busy machine (a narrower
    // viewport grows the range after the scroll bar was set).
    const auto end = [&] {
        // Two characters in from the right edge and halfway down the first row.
        return QPoint(code->viewport()->width() - 2 * code->fontMetrics().horizontalAdvance(QLatin1Char('x')),
                      code->lineHeight() / 2);
    };
    const bool endInView = testutil::waitUntil([&] {
        across->setValue(across->maximum());
        // Four characters of slack, as the point lies about two characters before the edge. From
        // 403 characters, offset 399 or later is enough.
        return code->positionAt(end()) >= wide.size() - 4;
    }, 5s);
    EXPECT_TRUE(endInView) << code->positionAt(end());
    EXPECT_LE(code->positionAt(end()), wide.size());
    // A click on the second row, out beyond its end, is at the end of the second line.
    EXPECT_EQ(code->positionAt({0, code->lineHeight() + code->lineHeight() / 2}), wide.size() + 1 + 5);
}

TEST_F(SidePanelViewTest, LongCodeIsLaidOutOnlyWhereItIsShown) {
    QString code;
    for (int i = 0; i < 100000; ++i) code += QStringLiteral("line %1 = value(%1);\n").arg(i);
    controller.open("big.txt", "", code);
    testutil::pump(20ms); // a paint
    auto *view = find<CodeTextView>("panel-code");
    ASSERT_TRUE(view);
    // One more than the loop wrote, for the empty line after the last newline.
    ASSERT_EQ(view->lineCount(), 100001);
    // Without this lower bound, a view that had not painted at all would pass the next check.
    EXPECT_GT(view->laidOutLines(), 0);
    EXPECT_LT(view->laidOutLines(), 2000);
    // Scrolled to the end, it is still the lines in view that are laid out, and the code is all there.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    testutil::pump(20ms);
    EXPECT_LT(view->laidOutLines(), 2000);
    EXPECT_EQ(view->lineText(99999), QStringLiteral("line 99999 = value(99999);"));
    const int bottom = view->viewport()->height();
    // Half a row above the bottom edge is the middle of the last row.
    EXPECT_EQ(view->positionAt({0, bottom - view->lineHeight() / 2}), code.size()); // the empty last line
    // One and a half rows up is the last written line. Its start lies 27 characters before the
    // end: 26 of text and the newline.
    EXPECT_EQ(view->positionAt({0, bottom - view->lineHeight() * 3 / 2}),
              code.size() - QStringLiteral("line 99999 = value(99999);\n").size());
}

// Colours for long code come in as runs that only the lines on screen read: taking them lays
// out nothing more, and a line far down shows its own colours once scrolled to.
TEST(CodeTextViewTest, ColoursOfLongCodeCostOnlyTheLinesShown) {
    CodeTextView view;
    view.resize(400, 300);
    view.show();
    QString code;
    HighlightSpans spans;
    // Four runs a line: keyword, name, number and line end. A QColor() is invalid and stands for
    // the base colour of the text.
    for (int i = 0; i < 20000; ++i) {
        spans.append({QStringLiteral("let"), QColor(0xD73A49)});
        spans.append({QStringLiteral(" v%1 = ").arg(i), QColor()});
        spans.append({QString::number(i), QColor(0x005CC5)});
        spans.append({QStringLiteral(";\n"), QColor()});
    }
    // The code is put together from the runs themselves, because colours are taken only when their
    // text is the code shown.
    for (const HighlightSpan &span : spans) code += span.text;
    view.setCode(code);
    testutil::pump(20ms);
    // Noted before the colours arrive, so the check below measures what they add.
    const int shown = view.laidOutLines();
    view.setSpans(spans);
    testutil::pump(20ms);
    EXPECT_LE(view.laidOutLines(), shown);
    const qsizetype last = code.lastIndexOf(QStringLiteral("let"));
    EXPECT_EQ(view.colorAt(last), QColor(0xD73A49));
    // The first line is "let v0 = 0;", so offset 6 is the blank before the equals sign, inside the
    // run without a colour. The blank right after the last keyword must look the same.
    EXPECT_EQ(view.colorAt(last + 3), view.colorAt(1 + 3 + 2)) << "base colour after the keyword";
    // The code ends in a digit, a semicolon and a newline, so the third character from the end
    // belongs to the number.
    EXPECT_EQ(view.colorAt(code.size() - 3), QColor(0x005CC5));
    // Spans that are not the code shown (an answer for other code) change nothing.
    view.setSpans({{QStringLiteral("other"), QColor(Qt::red)}});
    EXPECT_EQ(view.colorAt(last), QColor(0xD73A49));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // Drawn into an image because colorAt() answers from the runs and would not show whether the
    // painting uses them.
    QImage shot(view.viewport()->size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    view.viewport()->render(&shot);
    bool keywordColour = false;
    for (int y = 0; y < shot.height() && !keywordColour; ++y)
        for (int x = 0; x < shot.width() && !keywordColour; ++x) {
            // The keyword is 215, 58, 73. The limits are wide because smoothed letter edges mix
            // with the white ground; the numbers' blue has no red in it and cannot pass.
            const QColor c = shot.pixelColor(x, y);
            keywordColour = c.red() > 150 && c.green() < 110 && c.blue() < 120;
        }
    EXPECT_TRUE(keywordColour) << "the last lines are drawn in their colours";
}

// Selecting as text views do: drag, shift+click to extend from the anchor, a double click for a
// word, the keyboard, select all and copy; the context menu offers copy and select all.
TEST(CodeTextViewTest, SelectsAndCopiesAsTextViewsDo) {
    CodeTextView view;
    view.resize(400, 300);
    view.show();
    view.setCode(QStringLiteral("alpha beta\ngamma_1 delta\n"));
    testutil::pump(20ms);
    // Good for the first two lines: the first starts at 0, the second after the first newline, at
    // 11. The point is on the caret's place before the column, so a click there should give
    // exactly that offset.
    const auto pointAt = [&](int line, int column) {
        const qsizetype lineStart = line == 0 ? 0 : view.code().indexOf(QLatin1Char('\n')) + 1;
        return view.cursorRect(lineStart + column).center();
    };
    // Mouse events go to the viewport, as in any scroll area; keys further down go to the view
    // itself.
    QWidget *vp = view.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, pointAt(0, 0));
    QTest::mouseMove(vp, pointAt(0, 5));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, pointAt(0, 5));
    EXPECT_EQ(view.selectedText(), QStringLiteral("alpha"));
    // The anchor is still at 0, where the drag began, so the selection now runs to offset 16
    // across the newline.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, pointAt(1, 5));
    EXPECT_EQ(view.selectedText(), QStringLiteral("alpha beta\ngamma"));
    QTest::mouseClick(vp, Qt::LeftButton, {}, pointAt(1, 3)); // a plain click starts anew
    EXPECT_FALSE(view.hasSelection());
    // The plain click left the anchor at offset 14, and the selection runs backwards to 6; the
    // text still comes in reading order.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, pointAt(0, 6));
    EXPECT_EQ(view.selectedText(), QStringLiteral("beta\ngam"));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, pointAt(1, 2));
    // The underscore and the digit belong to the word.
    EXPECT_EQ(view.selectedText(), QStringLiteral("gamma_1"));

    view.setFocus();
    view.setSelection(0, 0);
    // Right moves the caret to column 1, and Down keeps that column on the next line, which adds
    // the newline and the g.
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("alpha beta\ng"));
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("alpha beta\ngamma_1 delta"));

    // Emptied first, so that text left by an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), view.code());

    // With nothing selected, Copy has to be offered but switched off.
    view.setSelection(0, 0);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, pointAt(0, 1), vp->mapToGlobal(pointAt(0, 1)));
    QApplication::sendEvent(vp, &menuEvent);
    // The menu is a child of the view and is looked up once the event has returned, so it must
    // open without blocking.
    QMenu *menu = view.findChild<QMenu *>();
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) items << action->text() + (action->isEnabled() ? "" : " (off)");
    EXPECT_EQ(items, (QStringList{"&Copy (off)", "Select All"}));
    menu->actions().last()->trigger();
    EXPECT_EQ(view.selectedText(), view.code());
    menu->close();
}

// Screen readers read the panel's code as a read-only text: its name, the text piece by piece,
// the caret and the selection, words and lines around an offset, even in long code.
TEST_F(SidePanelViewTest, CodeIsReadToScreenReadersAsReadOnlyText) {
    QString code;
    for (int i = 0; i < 100000; ++i) code += QStringLiteral("line %1 = value(%1);\n").arg(i);
    controller.open("big.py", "python", code);
    testutil::pump(20ms);
    auto *view = find<CodeTextView>("panel-code");
    ASSERT_TRUE(view);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_TRUE(a->state().multiLine);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("big.py"));
    QAccessibleTextInterface *text = a->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->characterCount(), code.size());
    EXPECT_EQ(text->text(0, 4), QStringLiteral("line"));
    // The last nine characters are asked for with an end five beyond the code.
    EXPECT_EQ(text->text(code.size() - 9, code.size() + 5), QStringLiteral("(99999);\n")); // clamped at the end

    // Start of the line of 99998: far + 5 is the first digit of its number and far + 7 is in the
    // middle of it.
    const int far = int(code.indexOf(QStringLiteral("line 99998 =")));
    struct Case {
        const char *what;
        int offset;
        QAccessible::TextBoundaryType type;
        int which; // -1 before, 0 at, 1 after
        QString expected;
    };
    // A blank counts as a piece of its own, so before the number comes " " and not "line". Lines
    // include their newline, and where there is no line the answer is empty.
    const Case cases[] = {
        {"a line far down", far + 7, QAccessible::LineBoundary, 0, "line 99998 = value(99998);\n"},
        {"the line before it", far + 7, QAccessible::LineBoundary, -1, "line 99997 = value(99997);\n"},
        {"the line after it", far + 7, QAccessible::LineBoundary, 1, "line 99999 = value(99999);\n"},
        {"a word", far + 7, QAccessible::WordBoundary, 0, "99998"},
        {"the word before", far + 7, QAccessible::WordBoundary, -1, " "},
        {"a character", far + 5, QAccessible::CharBoundary, 0, "9"},
        {"the empty last line", int(code.size()), QAccessible::LineBoundary, 0, ""},
        {"the first line has none before", 3, QAccessible::LineBoundary, -1, ""},
    };
    for (const Case &c : cases) {
        int start = -1, end = -1;
        const QString got = c.which < 0   ? text->textBeforeOffset(c.offset, c.type, &start, &end)
                            : c.which > 0 ? text->textAfterOffset(c.offset, c.type, &start, &end)
                                          : text->textAtOffset(c.offset, c.type, &start, &end);
        EXPECT_EQ(got, c.expected) << c.what;
        // The call gives the piece and its offsets, and both must name the same characters; an
        // empty piece needs its two offsets to be equal.
        EXPECT_EQ(got, code.mid(start, end - start)) << c.what << ": offsets of the piece";
    }

    // Offsets out of the code are taken as its ends.
    EXPECT_EQ(text->characterRect(-3).topLeft(), text->characterRect(0).topLeft());
    text->scrollToSubstring(-5, int(code.size()) + 100);
    // The code is far taller than the view, so when all of it is asked for, its beginning is what
    // shows.
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(text->offsetAtPoint(view->viewport()->mapToGlobal(QPoint(1, view->lineHeight() / 2))), 0);

    // The caret and the selection, read and set.
    view->setSelection(far + 5, far + 10);
    EXPECT_EQ(text->selectionCount(), 1);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(far + 5, far + 10));
    // The caret is at the end of the selection, where setSelection() put its second offset.
    EXPECT_EQ(text->cursorPosition(), far + 10);
    text->setSelection(0, 0, 4);
    EXPECT_EQ(view->selectedText(), QStringLiteral("line"));
    // Placing the caret drops the selection.
    text->setCursorPosition(7);
    EXPECT_FALSE(view->hasSelection());
    EXPECT_EQ(view->cursorPosition(), 7);
    EXPECT_LT(view->laidOutLines(), 2000) << "reading the text lays out no more lines";
}

TEST_F(SidePanelViewTest, CopyShowsItsCheckMarkForAWhileAndAgainOnEachCopy) {
    // Longer than the fixture's 30 ms, so that the second click can fall well inside the first
    // period.
    view->setCopiedDuration(100ms);
    controller.open("a.txt", "", "copied text");
    QToolButton *copy = find("panel-copy");
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy"));
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied text"));
    EXPECT_TRUE(view->isCopied());
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));
    testutil::pump(60ms);
    copy->click(); // the time starts again: the check mark stays a whole period after it
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    EXPECT_TRUE(view->isCopied());
    ASSERT_TRUE(testutil::waitUntil([&] { return !view->isCopied(); }));
    EXPECT_GE(sinceSecond.elapsed(), 80); // without the restart: about 40 (timers may fire a little early)
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy"));

    // Leaving the screen ends it at once.
    copy->click();
    // The third click has just begun a new period, so the mark going away at once is due to the
    // hiding and not to the timer.
    view->hide();
    EXPECT_FALSE(view->isCopied());
}

TEST_F(SidePanelViewTest, SavingGoesThroughTheHookAndSaysHowItWent) {
    struct Case {
        const char *name;
        bool cancelled, fails;
        const char *message;
    };
    for (const Case &c : {Case{"saved", false, false, "File saved"}, Case{"cancelled", true, false, ""},
                          Case{"failed", false, true, "Disk full"}}) {
        SCOPED_TRACE(c.name);
        // Takes away the message of the round before; otherwise the cancelled round would find
        // "File saved" still there.
        toolkit::SnackBarHost::of(window.get())->clear();
        saves.clear();
        saveCancelled = c.cancelled;
        saveFails = c.fails;
        controller.open("a", "C++", "int größe = 1;\n");
        find("panel-save")->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return !saves.isEmpty(); }));
        // The title "a" has no part in the name: it is "code" with the ending for C++.
        EXPECT_EQ(saves.first().first, QStringLiteral("code.cpp"));
        // The file is UTF-8: ö and ß take two bytes each, so 15 characters become 17 bytes.
        EXPECT_EQ(saves.first().second, QStringLiteral("int größe = 1;\n").toUtf8());
        // The hook records the save before it answers, so the wait above can end before the
        // message is up.
        testutil::pump(20ms);
        EXPECT_EQ(snackText(), QString::fromUtf8(c.message));
    }
}

TEST_F(SidePanelViewTest, SplitShowsThePanelBesideTheChildAndTheDividerIsClamped) {
    // Leaves the split as the one view of the controller. The fixture's view goes with the window,
    // so find() and snackText() cannot be used from here on.
    window.reset();
    auto *chat = new QLabel(QStringLiteral("chat"));
    SidePanelSplit split(&controller, chat);
    split.resize(1000, 600);
    split.show();
    QWidget *divider = split.findChild<QWidget *>(QStringLiteral("panel-divider"));
    ASSERT_TRUE(divider);
    EXPECT_FALSE(divider->isVisible());
    // While the panel is closed the chat has the whole width, with nothing kept back for the
    // divider.
    EXPECT_EQ(chat->width(), 1000);

    controller.open("a.py", "python", "x = 1\n");
    testutil::pump(10ms);
    ASSERT_TRUE(divider->isVisible());
    QWidget *panel = split.findChild<QWidget *>(QStringLiteral("side-panel"));
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(split.splitView()->sidePane()->width(), panelWidth(1000, 0.45));

    // The points are relative to the divider, so each drag starts from wherever the last one left
    // it.
    const auto drag = [&](int dx) {
        const QPoint start = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        QTest::mouseMove(divider, start + QPoint(dx / 2, 0));
        QTest::mouseMove(divider, start + QPoint(dx, 0));
        QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };
    drag(-5000); // far to the left: the panel grows to its largest share
    EXPECT_DOUBLE_EQ(controller.fraction(), 0.9);
    // The fraction stays at 0.9 although 900 of 1000 would leave the chat too little: the width is
    // limited separately, to 680.
    EXPECT_EQ(split.splitView()->sidePane()->width(), panelWidth(1000, 0.9));
    drag(5000);
    EXPECT_DOUBLE_EQ(controller.fraction(), 0.1);
    // A tenth would be 100, which is below the least width of 320.
    EXPECT_EQ(split.splitView()->sidePane()->width(), 320);

    // The close action of the panel in the split closes it.
    split.findChild<QToolButton *>(QStringLiteral("panel-close"))->click();
    // Here the close button reaches the controller, unlike in the fixture, where a counter takes
    // the call.
    EXPECT_FALSE(controller.content());
    testutil::pump(10ms);
    EXPECT_FALSE(divider->isVisible());
}

} // namespace
