/*
 * Checks the text functions and small widgets that show what a turn is doing: the split of a
 * leading think block from the answer, the wording of durations and step rows, the ticking working
 * line and the step list of a task. The text functions run over tables of inputs with exact
 * results. The widget tests feed changing Task or TurnStatus values to one instance and check what
 * it shows as well as what it leaves untouched, because a poll often brings the same task again.
 */
#include "nembrix_ai/features/chat/message/task_steps_view.h"
#include "nembrix_ai/features/chat/message/thinking_block.h"
#include "nembrix_ai/features/chat/message/thinking_split.h"
#include "nembrix_ai/features/chat/message/turn_status_text.h"
#include "nembrix_ai/features/chat/message/working_line.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// One input and the three parts expected of its split. An absent thinking means that there is no
// block, an empty one that the block holds nothing, so the two must not be mixed up. open is true
// while the block has no closing tag.
struct SplitCase {
    const char *text;
    std::optional<QString> thinking;
    QString content;
    bool open;
};

// A running task of `count` tool steps ("tool1", ...), all done but the last, which is `last`;
// step `longStep` (from 1; 0: none) has a name long enough to wrap in a narrow view.
Task runningTask(int count, StepStatus last, int longStep = 0) {
    Task task;
    task.status = TaskStatus::running;
    task.statusText = QStringLiteral("running");
    for (int i = 1; i <= count; ++i) {
        TaskStep step;
        step.n = i;
        step.type = QStringLiteral("tool");
        step.tool = i == longStep ? QStringLiteral("a tool whose name is long enough to wrap onto further lines "
                                                   "in a narrow sheet, and then some more words")
                                  : QStringLiteral("tool%1").arg(i);
        step.status = i == count ? last : StepStatus::ok;
        task.steps.append(step);
    }
    return task;
}

} // namespace

// White space may stand before the opening tag, the thinking is trimmed at both ends and the
// answer at its start. In the third case the thinking is "a \n b", with its inner spaces kept, and
// the second block stays in the answer because only a leading one is split off.
TEST(ThinkingSplit, SeparatesALeadingThinkBlock) {
    const SplitCase cases[] = {
        {"plain answer", std::nullopt, "plain answer", false},
        {"<think>plan</think>\n\nanswer", "plan", "answer", false},
        {"\n\n  <thinking> a \n b </thinking>  answer <think>x</think>", "a \n b", "answer <think>x</think>", false},
        // Capitals open, lower case closes.
        {"<THINK>plan</think>answer", "plan", "answer", false},
        {"<Thinking>plan</THINKING>answer", "plan", "answer", false},
        // The other tag name never closes the block.
        {"<think>plan</thinking>answer", "plan</thinking>answer", "", true},
        {"<thinking>plan</think>answer", "plan</think>answer", "", true},
        {"<think> still thinking", "still thinking", "", true},
        {"<think></think>", "", "", false},
        // Not at the start: all answer.
        {"Intro <think>no</think> rest", std::nullopt, "Intro <think>no</think> rest", false},
    };
    for (const SplitCase &c : cases) {
        const ThinkingSplit s = ThinkingSplit::of(QString::fromUtf8(c.text));
        EXPECT_EQ(s.thinking, c.thinking) << c.text;
        EXPECT_EQ(s.content, c.content) << c.text;
        EXPECT_EQ(s.open, c.open) << c.text;
    }
}

TEST(ThinkingSplit, FindsTheClosingTagAfterTextThatGrowsWhenLowerCased) {
    // "İ" lower-cases to two code units; positions must come from the text itself.
    const QString text = QStringLiteral("<think>İİİ plan</think>answer");
    // A tag position found in a lower-cased copy would lie three units too far, one for each İ
    // before it, and cut both the thinking and the answer at the wrong place.
    const ThinkingSplit s = ThinkingSplit::of(text);
    EXPECT_EQ(s.thinking, QStringLiteral("İİİ plan"));
    EXPECT_EQ(s.content, QStringLiteral("answer"));
    EXPECT_FALSE(s.open);
}

// A streamed answer is split as it grows, each update looking for the closing tag only in what
// arrived: however the text comes in (a tag cut in two by an update, white space before the
// opening one still undecided), each split is the one of the text so far taken whole.
TEST(ThinkingSplit, ASplitGoingOnFromTheLastOneIsTheSplitOfTheWholeText) {
    // Texts where a search that goes on from the last update could go astray: a closing tag of the
    // other name inside the block, characters that grow in lower case, "<thinkx>", which looks
    // like the opening tag up to the x, and white space that is never followed by anything.
    const QString texts[] = {
        QStringLiteral("plain answer"),
        QStringLiteral("  \n <THINKING> a \n b </thinking>  answer <think>x</think>"),
        QStringLiteral("<think>plan</thinking> still thinking </THINK>\n\nanswer"),
        QStringLiteral("<think>İİİ plan</think>answer"),
        QStringLiteral("<thinkx>no block</think>"),
        QStringLiteral("   "),
    };
    for (const QString &text : texts) {
        // Different steps cut the tags at different places. In steps of 3, "<think>" comes in as
        // "<th", then "<think", and is whole only in the third update.
        for (const qsizetype step : {1, 2, 3, 5, 8}) {
            ThinkingSplit split = ThinkingSplit::of(QString());
            qsizetype had = 0;
            // left() clamps to the text, so the last update may be shorter than step, and the loop
            // ends once the previous part was the whole text. had is the length the last split was
            // made from; it must be raised only after of() has used it.
            for (qsizetype at = step; had < text.size(); at += step) {
                const QString part = text.left(at);
                split = ThinkingSplit::of(part, split, had);
                had = part.size();
                const ThinkingSplit whole = ThinkingSplit::of(part);
                ASSERT_EQ(split.thinking, whole.thinking) << part.toStdString() << " in steps of " << step;
                ASSERT_EQ(split.content, whole.content) << part.toStdString() << " in steps of " << step;
                ASSERT_EQ(split.open, whole.open) << part.toStdString() << " in steps of " << step;
            }
        }
    }
}

// Before the first toggle the block is open exactly while it is live. toggle() flips what is shown
// at that moment, and from then on changes of live no longer matter: the second toggle closes a
// live block, and it stays closed when live goes off and on again.
TEST(ThinkingBlock, FollowsLiveUntilTheUserToggles) {
    ThinkingBlock block{QStringLiteral("plan"), true, std::nullopt};
    EXPECT_TRUE(block.isOpen());
    block.live = false; // the closing tag arrived
    EXPECT_FALSE(block.isOpen());
    block.toggle();
    EXPECT_TRUE(block.isOpen());
    block.live = true;
    block.toggle();
    block.live = false;
    EXPECT_FALSE(block.isOpen());
    block.live = true; // the user's choice holds
    EXPECT_FALSE(block.isOpen());
}

TEST(TurnStatusText, FormatsElapsedAndStepDurations) {
    // Elapsed time is cut to whole seconds, not rounded, so 59900 ms gives "59 s". From 60 s on
    // the seconds have two digits and the minutes run on without hours, which makes 3 h "180 m 00
    // s". A negative span, as from a start time in the future, counts as 0.
    const std::pair<std::chrono::milliseconds, const char *> elapsed[] = {
        {0ms, "0 s"},      {59900ms, "59 s"},   {60s, "1 m 00 s"},
        {605s, "10 m 05 s"}, {3h, "180 m 00 s"}, {-5s, "0 s"},
    };
    for (const auto &[d, text] : elapsed) EXPECT_EQ(formatElapsed(d), QString::fromLatin1(text)) << text;
    // Under 1000 ms the number is shown as it is, from there on in seconds with one decimal. 1150
    // has to give "1.2 s" although the double nearest to 1.15 lies just below the half, so
    // dividing first and formatting afterwards would give "1.1 s".
    const std::pair<qint64, const char *> steps[] = {
        {0, "0 ms"},      {999, "999 ms"},  {1000, "1.0 s"},  {1500, "1.5 s"},   {1049, "1.0 s"},
        // Exact halves go up, whatever their binary fraction.
        {1050, "1.1 s"},  {1150, "1.2 s"},  {1250, "1.3 s"},  {1950, "2.0 s"},   {9999, "10.0 s"},
        {61250, "61.3 s"},
    };
    for (const auto &[ms, text] : steps) EXPECT_EQ(stepDuration(ms), QString::fromLatin1(text)) << text;
}

TEST(TurnStatusText, BuildsTheWorkingLineRows) {
    const AppStrings texts(QStringLiteral("en"));
    Task task;
    task.status = TaskStatus::awaitingApproval;
    // Sets no type and is worded "Model" in the rows, whereas the two steps of type "tool" are
    // named by their server and tool.
    TaskStep model;
    model.n = 1;
    model.status = StepStatus::ok;
    model.ms = 1500;
    TaskStep tool;
    tool.n = 2;
    tool.type = QStringLiteral("tool");
    tool.server = QStringLiteral("srv-1");
    tool.tool = QStringLiteral("search");
    // A pending step is worded "Running".
    tool.status = StepStatus::pending;
    TaskStep bare;
    bare.n = 3;
    bare.type = QStringLiteral("tool");
    bare.status = StepStatus::error;
    // A duration of 0 is left out of the row, just like one that is not set: the row ends at
    // "Failed".
    bare.ms = 0;
    task.steps = {model, tool, bare};
    task.stopReason = StopReason::budget;
    const ServerNames names = [](const std::optional<QString> &id) {
        return id == QStringLiteral("srv-1") ? QStringLiteral("Files") : QString();
    };
    const QList<StepRow> rows = workingStepRows(task, texts, names);
    // The steps come first in their own order, then what the task waits for, then why it stopped.
    // U+2066 and U+2069 around the time isolate it as left-to-right, so that number and unit keep
    // their order within right-to-left text.
    const QList<StepRow> expected = {
        {QStringLiteral("auto_awesome_outlined"), QStringLiteral("Model  ·  Done  ·  \u20661.5 s\u2069")},
        {QStringLiteral("build_outlined"), QStringLiteral("Files · search  ·  Running")},
        // No server and no tool: the row begins with the separator.
        {QStringLiteral("build_outlined"), QStringLiteral("  ·  Failed")},
        {QStringLiteral("shield_outlined"), texts.stepApproval()},
        {QStringLiteral("info_outline"), texts.stopReason(StopReason::budget)},
    };
    EXPECT_EQ(rows, expected);
    // Without server names the identifier itself shows.
    EXPECT_EQ(stepLabel(tool, texts, {}), QStringLiteral("srv-1 · search"));

    // A task with no steps that waits for the computer still has a row to show.
    Task device;
    device.status = TaskStatus::awaitingDevice;
    EXPECT_EQ(workingStepRows(device, texts, {}),
              QList<StepRow>({{QStringLiteral("computer"), texts.stepDevice()}}));

    const QList<StepRow> list = taskStepRows(task, texts, names);
    ASSERT_EQ(list.size(), 3); // no approval, device or stop rows
    // Here the rows are numbered from the step's n, parted by spaces instead of dots, and give
    // plain milliseconds: the 1500 ms that the working line shows as "1.5 s" stay "1500 ms". The
    // nameless third step leaves its place empty, hence four spaces in a row.
    EXPECT_EQ(list[0].text, QStringLiteral("1.  Model  Done  \u20661500 ms\u2069"));
    EXPECT_EQ(list[2].text, QStringLiteral("3.    Failed"));
}

TEST(WorkingLine, TicksOnlyWhileRunning) {
    // tick and clock are static, so they would carry over into other tests. The clock set below
    // also refers to the local now, which is gone when this test returns; both are therefore put
    // back at the end.
    const auto savedTick = WorkingLine::tick;
    const auto savedClock = WorkingLine::clock;
    QDateTime now = QDateTime::currentDateTime();
    WorkingLine::tick = 5ms;
    WorkingLine::clock = [&now] { return now; };
    {
        // The line lives in a block of its own, so that it is destroyed before tick and clock are
        // restored.
        WorkingLine line;
        EXPECT_FALSE(line.isTicking());
        TurnStatus running;
        running.startedAt = now.addSecs(-65);
        line.setStatus(running);
        EXPECT_TRUE(line.isTicking());
        EXPECT_EQ(line.text(), AppStrings::current().workingElapsed(QStringLiteral("\u20661 m 05 s\u2069")));
        now = now.addSecs(2);
        // No event loop runs in between, so text() has to read the clock when it is asked: moving
        // now on by 2 s turns 1 m 05 s into 1 m 07 s without a tick.
        EXPECT_EQ(line.text(), AppStrings::current().workingElapsed(QStringLiteral("\u20661 m 07 s\u2069")));

        TurnStatus finished;
        finished.elapsed = 12s;
        // A status with an elapsed time and no start is a finished turn: its time is fixed and the
        // timer has to stop.
        line.setStatus(finished);
        EXPECT_FALSE(line.isTicking());
        EXPECT_EQ(line.text(), AppStrings::current().workedFor(QStringLiteral("\u206612 s\u2069")));

        // The timer must start again after it was stopped, and taking the status away has to stop
        // it too.
        line.setStatus(running);
        EXPECT_TRUE(line.isTicking());
        line.setStatus(std::nullopt);
        EXPECT_FALSE(line.isTicking());
    }
    WorkingLine::tick = savedTick;
    WorkingLine::clock = savedClock;
}

TEST(WorkingLine, StepsOpenOnRequestAndMakeTheLineTaller) {
    WorkingLine line;
    line.resize(400, 100);
    TurnStatus status;
    status.elapsed = 3s;
    line.setStatus(status);
    // No task: plain text, no toggle.
    EXPECT_EQ(line.findChild<QAbstractButton *>(QStringLiteral("working-toggle")), nullptr);
    const int closed = line.heightForWidth(400);

    Task task;
    task.status = TaskStatus::succeeded;
    TaskStep step;
    step.n = 1;
    step.status = StepStatus::ok;
    task.steps = {step};
    status.task = task;
    line.setStatus(status);
    auto *toggle = line.findChild<QAbstractButton *>(QStringLiteral("working-toggle"));
    ASSERT_NE(toggle, nullptr);
    // A task adds the toggle, but the height must stay the same until the steps are opened;
    // otherwise whatever lies under the line would jump when the task arrives.
    EXPECT_EQ(line.heightForWidth(400), closed);
    bool reported = false;
    QObject::connect(&line, &WorkingLine::expandedChanged, [&](bool e) { reported = e; });
    toggle->click();
    EXPECT_TRUE(reported);
    EXPECT_TRUE(line.isExpanded());
    EXPECT_GT(line.heightForWidth(400), closed);
}

TEST(TaskStepsView, ShowsStatusReasonAndSteps) {
    Task task;
    task.status = TaskStatus::running;
    task.statusText = QStringLiteral("running");
    TaskStep step;
    step.n = 1;
    step.type = QStringLiteral("tool");
    // Markup in a tool name has to be shown literally. A QLabel left to detect the format would
    // draw this as a bold "grep" and swallow the tags, which is why the format is checked as well
    // as the text.
    step.tool = QStringLiteral("<b>grep</b>");
    step.status = StepStatus::ok;
    step.ms = 1200;
    task.steps = {step};
    TaskStepsView view(task);
    view.resize(400, 200);
    // The view is never shown in this test, so isVisible() would be false for each child;
    // isHidden() reads the child's own flag instead.
    EXPECT_FALSE(view.findChild<toolkit::BusySpinner *>()->isHidden());
    auto *row = view.findChild<QLabel *>(QStringLiteral("task-step-0"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("1.  <b>grep</b>  Done  \u20661200 ms\u2069"));
    EXPECT_EQ(row->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.findChild<QLabel *>(QStringLiteral("task-stop-reason"))->isHidden());

    task.status = TaskStatus::cancelled;
    task.statusText = QStringLiteral("weird_state");
    task.stopReason = StopReason::maxSteps;
    view.setTask(task);
    EXPECT_TRUE(view.findChild<toolkit::BusySpinner *>()->isHidden());
    // An unknown status is shown as sent.
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("task-status"))->text(), QStringLiteral("weird_state"));
    EXPECT_FALSE(view.findChild<QLabel *>(QStringLiteral("task-stop-reason"))->isHidden());
}

TEST(TaskStepsView, APollChangesOnlyTheRowsWhoseStepChanged) {
    const auto stepsOf = [](int count, StepStatus last) { return runningTask(count, last); };
    TaskStepsView view(stepsOf(3, StepStatus::pending));
    view.resize(400, 300);
    view.show();
    // Rows are named from task-step-0 without gaps, so the first name that is not found ends the
    // list. The QPointers turn null when a row is deleted, which a plain pointer would not tell.
    const auto rows = [&] {
        QList<QPointer<QLabel>> out;
        for (int i = 0;; ++i) {
            auto *row = view.findChild<QLabel *>(QStringLiteral("task-step-%1").arg(i));
            if (!row) return out;
            out.append(row);
        }
    };
    const QList<QPointer<QLabel>> before = rows();
    ASSERT_EQ(before.size(), 3);
    const QString firstText = before[0]->text(), lastText = before[2]->text();

    struct Case {
        const char *what;
        int count;
        StepStatus last;
        int rows;
        bool lastChanged;
    };
    // The cases run on one view and each starts from what the one before left. The list goes from
    // 3 rows to 3, 3, 4 and 2, so a row is added once and two are removed at the end.
    for (const Case &c : {Case{"same task again", 3, StepStatus::pending, 3, false},
                          Case{"the last step ends", 3, StepStatus::ok, 3, true},
                          Case{"a step more", 4, StepStatus::pending, 4, true},
                          Case{"back to fewer", 2, StepStatus::ok, 2, true}}) {
        SCOPED_TRACE(c.what);
        view.setTask(stepsOf(c.count, c.last));
        const QList<QPointer<QLabel>> now = rows();
        ASSERT_EQ(now.size(), c.rows);
        // The rows that were there are the same widgets, changed in place.
        for (int i = 0; i < std::min<qsizetype>(now.size(), before.size()); ++i) EXPECT_EQ(now[i], before[i]) << i;
        EXPECT_EQ(now[0]->text(), firstText);
        // lastText is the text of the third step while it was pending, so it can be compared only
        // in the cases with three steps; lastChanged is not read in the other two.
        if (c.count == 3) {
            EXPECT_EQ(now[2]->text() != lastText, c.lastChanged) << now[2]->text().toStdString();
        }
    }
    // No events are processed after the last setTask(), so it has to delete the row itself and not
    // leave that to the event loop.
    EXPECT_TRUE(before[2].isNull()); // the surplus row is gone
    EXPECT_EQ(rows()[1]->text(), QStringLiteral("2.  tool2  Done"));
}

// The run sheet polls a long run every second or so: a poll whose changed rows keep their height
// must not make the view (and the sheet around it) lay out again, which asks every row for its
// height; a row that grows moves the rows under it, and the list stays a stack without overlaps.
TEST(TaskStepsView, APollLaysOutOnlyWhatItsChangedRowsMove) {
    const auto taskOf = [](int count, int longStep) { return runningTask(count, StepStatus::pending, longStep); };
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *view = new TaskStepsView(taskOf(30, 0));
    column->addWidget(view);
    // The stretch takes the height left over, so that the view keeps to what its rows need and a
    // change of that height shows.
    column->addStretch(1);
    window.resize(300, 1600);
    window.show();
    // Lets the first layout finish before the filter is installed, so that its requests are not
    // counted.
    testutil::pump(std::chrono::milliseconds(20));
    // Counts the events by which Qt asks the view to lay out again. Returning false passes them
    // on, so the view behaves as it would without the filter.
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::LayoutRequest) ++count;
            return false;
        }
    } requests;
    view->installEventFilter(&requests);
    const auto rowAt = [&](int i) { return view->findChild<QLabel *>(QStringLiteral("task-step-%1").arg(i)); };
    // Goes through neighbouring rows: the lower one may not start above the bottom edge of the
    // upper one, and the upper one must be high enough for its text wrapped at its width.
    const auto expectStacked = [&] {
        for (int i = 1; rowAt(i); ++i) {
            ASSERT_TRUE(rowAt(i)->isVisible()) << i;
            EXPECT_GE(rowAt(i)->y(), rowAt(i - 1)->geometry().bottom()) << i;
            EXPECT_GE(rowAt(i - 1)->height(), rowAt(i - 1)->heightForWidth(rowAt(i - 1)->width())) << i - 1;
        }
    };
    struct Case {
        const char *what;
        int count, longStep;
        bool lastEnds; // "Done" in place of "Running": the same height
        bool relayout; // the list's height changed
    };
    // The order matters, since relayout is about the change from the case before: 30 rows, the
    // last one done, 31 rows, the tenth one long, short again, and 29 rows.
    for (const Case &c : {Case{"the same run again", 30, 0, false, false}, Case{"the last step ends", 30, 0, true, false},
                          Case{"a step more", 31, 0, false, true}, Case{"a step in the middle grows", 31, 10, false, true},
                          Case{"and shrinks back", 31, 0, false, true}, Case{"two steps fewer", 29, 0, false, true}}) {
        SCOPED_TRACE(c.what);
        requests.count = 0;
        Task task = taskOf(c.count, c.longStep);
        if (c.lastEnds) task.steps.last().status = StepStatus::ok;
        // Where the last row stands before the update, or -1 if this case is about to add it. It
        // is used only when a step grows, and that case keeps its 31 rows.
        const int lastY = rowAt(c.count - 1) ? rowAt(c.count - 1)->y() : -1;
        view->setTask(task);
        // Layout requests are posted, not sent, so the count would still be 0 without this.
        testutil::pump(std::chrono::milliseconds(5));
        EXPECT_EQ(requests.count > 0, c.relayout);
        expectStacked();
        if (c.longStep) {
            EXPECT_GT(rowAt(c.count - 1)->y(), lastY) << "the rows under the grown one moved down";
        }
        // Rows count from 0, so this index is one past the last: with 29 steps, task-step-29 must
        // not exist any more.
        EXPECT_FALSE(rowAt(c.count));
    }
    // Another width measures every row again for it.
    window.resize(600, 1600);
    view->setTask(taskOf(29, 5));
    testutil::pump(std::chrono::milliseconds(20));
    expectStacked();
    // Step 5 is row 4, the one with the long name. It has to get the same width as the short rows,
    // and more than 400 pixels shows that the widths from the 300 pixel window are not kept.
    EXPECT_EQ(rowAt(4)->width(), rowAt(0)->width());
    EXPECT_GT(rowAt(0)->width(), 400);
}
