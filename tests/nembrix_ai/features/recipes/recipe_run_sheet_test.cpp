// The run sheet against the local fake service: the form, its validation and
// values, refusals, and a run followed through its approval to the end.
#include "nembrix_ai/features/recipes/recipe_run_sheet.h"

#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/task_poller.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/settings/setting_switch_row.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"
#include "toolkit/controls.h"
#include "toolkit/model_switch.h"
#include "toolkit/scope.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Each test gets its own signed-in fake service with two recipes, one without parameters and one
// with five. Tests act on the sheet or on the fake's stored task, then compare what the sheet
// shows with the requests the fake recorded.
class RecipeRunSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.signIn();
        // Recipe 1 has no "params" key at all. Recipe 2 mixes required and optional parameters,
        // and its "tone" has the type "colour", which the form does not know.
        fake.service.recipes = Json::array({
            Json{{"id", 1}, {"name", "Free form"}, {"description", ""}, {"runs", 0}},
            Json{{"id", 2},
                 {"name", "Report"},
                 {"description", "Sums up the numbers"},
                 {"runs", 4},
                 {"params",
                  {{"topic", {{"type", "string"}, {"required", true}, {"description", "What about"}}},
                   {"weeks", {{"type", "number"}, {"required", true}}},
                   {"limit", {{"type", "number"}}},
                   {"draft", {{"type", "boolean"}, {"description", "Keep it private"}}},
                   {"tone", {{"type", "colour"}}}}}},
        });
        // The recipes are read back through the API, so the sheets work on parsed Recipe objects.
        // The size is asserted because makeSheet indexes the list without a check of its own.
        recipes = testutil::run(fake.api().recipes());
        ASSERT_EQ(recipes.size(), 2);
    }
    void TearDown() override { directory.dispose(); }

    // The index is a position in the list, not a recipe id: makeSheet(0) opens the recipe with id
    // 1. The short poll interval is set before any run starts, so tests that wait for a change of
    // the task finish quickly.
    std::unique_ptr<RecipeRunSheet> makeSheet(int index) {
        auto sheet = std::make_unique<RecipeRunSheet>(recipes[index], &fake.api(), &me);
        sheet->pollInterval = 5ms;
        sheet->resize(480, 700);
        sheet->show();
        return sheet;
    }

    // Gives null when the parameter has no text field, which is how a test tells that "draft" is
    // shown as something else.
    static toolkit::TextField *field(QWidget *sheet, const QString &name) {
        return sheet->findChild<toolkit::TextField *>("recipe-param-" + name);
    }
    // Returns right after the click, before the request is answered, so callers wait for its
    // effect. Tests that call run() through testutil::run wait for the whole attempt instead.
    static void clickRun(QWidget *sheet) { sheet->findChild<QPushButton *>("recipe-run")->click(); }

    // Bodies come in the order the requests were recorded. One that does not parse becomes a null
    // Json, so the size still equals the number of runs sent.
    QList<Json> runBodies() const {
        QList<Json> bodies;
        for (const TestHttpRequest &r : fake.requests("POST", "/run"))
            bodies.append(toolkit::json::parse(r.body.toStdString()).value_or(Json()));
        return bodies;
    }
    // The count covers the whole test, so callers compare it with a number taken earlier.
    int meRequests() const { return int(fake.requests("GET", "/assistant/me").size()); }

    // Puts the service's copy of the task into awaiting approval.
    void awaitApproval(const QString &taskId, const char *approvalId) {
        // Changes the fake's own copy through a reference. The sheet learns of it only at its next
        // poll or when the test feeds the task to the poller.
        Json &task = fake.service.tasks[taskId];
        task["status"] = "awaiting_approval";
        task["approval"] = Json{{"id", approvalId},
                                {"server", "ledger"},
                                {"tool", "export_rows"},
                                {"risk", "write"},
                                {"arguments", {{"rows", 12}}}};
    }

    // The order of these members matters: the two controllers are built from fake.api(), and as
    // members are destroyed in reverse order they go before the fake does.
    FakeServiceHub fake;
    MeController me{fake.api()};
    ConnectionDirectory directory{fake.api()};
    QList<Recipe> recipes;
};

TEST_F(RecipeRunSheetTest, WithoutParametersOnlyTheTextIsSentAndNoTextWhenEmpty) {
    for (const QString &typed : {QStringLiteral("  Tidy my notes\n"), QString()}) {
        auto sheet = makeSheet(0);
        ASSERT_TRUE(sheet->findChild<QPlainTextEdit *>("recipe-text"));
        EXPECT_EQ(sheet->findChild<QLabel *>("recipe-text-label")->text(), "What should it do?");
        sheet->findChild<QPlainTextEdit *>("recipe-text")->setPlainText(typed);
        clickRun(sheet.get());
        // The poller exists only once the service has accepted the run, so it marks the end of the
        // request.
        ASSERT_TRUE(testutil::waitUntil([&] { return sheet->poller() != nullptr; }));
        sheet.reset();
    }
    const QList<Json> bodies = runBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0], Json({{"text", "  Tidy my notes\n"}})); // as typed
    // With nothing typed the body is an empty object: there is no "text" key, not even with an
    // empty string.
    EXPECT_EQ(bodies[1], Json::object());
}

TEST_F(RecipeRunSheetTest, InvalidFieldsShowTheirMessageAndNothingIsSent) {
    auto sheet = makeSheet(1);
    // An unknown parameter kind is a text field.
    ASSERT_TRUE(field(sheet.get(), "tone"));
    // A boolean parameter has a switch, so looking for a text field by its name finds nothing.
    EXPECT_FALSE(field(sheet.get(), "draft"));
    // "limit" is optional and would pass if left empty, so the message it gets below is about the
    // number, not about a needed value.
    field(sheet.get(), "limit")->setText("a dozen");
    testutil::run(sheet->run());
    EXPECT_EQ(field(sheet.get(), "topic")->errorText(), "Required");
    EXPECT_EQ(field(sheet.get(), "weeks")->errorText(), "Required");
    EXPECT_EQ(field(sheet.get(), "limit")->errorText(), "Enter a number.");
    EXPECT_EQ(field(sheet.get(), "tone")->errorText(), "");
    EXPECT_TRUE(runBodies().isEmpty());
    EXPECT_FALSE(sheet->poller());
}

// A check that fails puts the keyboard in the first field to put right, so what is typed next
// goes there; Enter in a field runs the recipe as Run does, and checks again when it cannot.
TEST_F(RecipeRunSheetTest, TheKeyboardGoesToTheFieldToPutRightAndEnterRuns) {
    auto sheet = makeSheet(1);
    auto *run = sheet->findChild<QPushButton *>("recipe-run");
    // Focus starts on the button, so the typed text can reach "topic" only if the failed check
    // moved the focus there.
    run->setFocus(Qt::TabFocusReason);
    QTest::keyClick(run, Qt::Key_Space);
    testutil::pump(5ms);
    ASSERT_TRUE(QApplication::focusWidget());
    // The keys go to whichever widget has the focus, not to a named field. That makes the next
    // check a test of where the focus is.
    QTest::keyClicks(QApplication::focusWidget(), "Q3");
    EXPECT_EQ(field(sheet.get(), "topic")->text(), "Q3");

    // "topic" is now filled, so the second check stops at "weeks", the next required field, and
    // the focus moves on to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    testutil::pump(5ms);
    EXPECT_TRUE(runBodies().isEmpty()) << "the weeks are still missing";
    QTest::keyClicks(QApplication::focusWidget(), "2");
    EXPECT_EQ(field(sheet.get(), "weeks")->text(), "2");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return runBodies().size() == 1; }));
    // JSON numbers compare by value, so the integer 2 matches a body that holds 2.0.
    EXPECT_EQ(runBodies()[0]["params"]["weeks"], 2);
}

TEST_F(RecipeRunSheetTest, SendsTheValuesInTheirTypes) {
    auto sheet = makeSheet(1);
    // The spaces around the text are trimmed before sending. In the number below, the space groups
    // digits and the comma is the decimal sign, which gives 1234.5.
    field(sheet.get(), "topic")->setText("  Q3 sales ");
    field(sheet.get(), "weeks")->setText("1 234,5");
    field(sheet.get(), "tone")->setText("dry");
    testutil::run(sheet->run());
    ASSERT_TRUE(sheet->poller());
    ASSERT_EQ(runBodies().size(), 1);
    // The untouched switch is false; the empty optional number is left out.
    EXPECT_EQ(runBodies()[0].dump(),
              R"({"params":{"topic":"Q3 sales","weeks":1234.5,"draft":false,"tone":"dry"}})");
    EXPECT_FALSE(sheet->findChild<QWidget *>("recipe-run")->isVisibleTo(sheet.get())); // the form is gone

    // A switched flag goes out as true.
    auto again = makeSheet(1);
    field(again.get(), "topic")->setText("x");
    field(again.get(), "weeks")->setText("2");
    again->findChild<toolkit::ModelSwitch *>("recipe-param-draft")->click();
    testutil::run(again->run());
    // The fake keeps the requests of both sheets, so the second run is at index 1.
    EXPECT_EQ(runBodies()[1]["params"]["draft"], true);
}

TEST_F(RecipeRunSheetTest, RefusalsKeepTheFormForAnotherTry) {
    // "notice" tells which of two places reports the refusal: true for the notice about the
    // balance, false for the general error label. The checks below expect exactly one of them to
    // be visible.
    struct Case {
        int status;
        const char *code;
        bool notice;
    };
    for (const Case &c : {Case{402, "payment_required", true}, Case{409, "insufficient_balance", true},
                          Case{500, "boom", false}}) {
        SCOPED_TRACE(c.status);
        const Json body{{"error", {{"code", c.code}, {"message", "refused"}}}};
        // The prepared failure answers one request only, which is why the second run in the same
        // round succeeds. The 1 in the path is the id of the recipe that makeSheet(0) opens.
        fake.service.addFailure({.method = "POST", .path = "/assistant/recipes/1/run", .status = c.status,
                                 .body = toolkit::json::dumpBytes(body)});
        auto sheet = makeSheet(0);
        sheet->findChild<QPlainTextEdit *>("recipe-text")->setPlainText("do it");
        testutil::run(sheet->run());
        EXPECT_FALSE(sheet->poller());
        EXPECT_EQ(sheet->balanceTooLow(), c.notice);
        EXPECT_EQ(sheet->findChild<QWidget *>("recipe-balance-too-low")->isVisibleTo(sheet.get()), c.notice);
        EXPECT_EQ(sheet->findChild<QLabel *>("recipe-error")->isVisibleTo(sheet.get()), !c.notice);
        // The typed text and the enabled button are what allow another try without filling in the
        // form again.
        EXPECT_EQ(sheet->findChild<QPlainTextEdit *>("recipe-text")->toPlainText(), "do it");
        EXPECT_TRUE(sheet->findChild<QPushButton *>("recipe-run")->isEnabled());

        // The next try starts clean and, when it succeeds, follows the task.
        testutil::run(sheet->run());
        ASSERT_TRUE(sheet->poller());
        EXPECT_FALSE(sheet->findChild<QWidget *>("recipe-balance-too-low")->isVisibleTo(sheet.get()));
        EXPECT_FALSE(sheet->findChild<QLabel *>("recipe-error")->isVisibleTo(sheet.get()));
    }
}

TEST_F(RecipeRunSheetTest, FollowsTheTaskThroughItsApprovalToTheEnd) {
    // The tool server's connection name is known to the directory the opening page sees.
    fake.service.connections =
        Json::array({Json{{"server", "ledger"}, {"name", "Nembrix Ledger"}, {"status", "active"}}});
    auto sheet = makeSheet(0);
    // The sheet has no parent window here, so the directory is provided on the sheet itself, where
    // its child widgets can find it.
    toolkit::Scope<ConnectionDirectory>::provide(sheet.get(), &directory);
    sheet->findChild<QPlainTextEdit *>("recipe-text")->setPlainText("Export the open invoices");
    testutil::run(sheet->run());
    ASSERT_TRUE(sheet->poller());
    const QString taskId = sheet->poller()->taskId();
    EXPECT_EQ(sheet->findChild<QLabel *>("task-status")->text(), "Running");
    // Counted once the run has started, so only a later request can satisfy the last check of this
    // test.
    const int meBefore = meRequests();

    // The approval, the steps and the message are all set before the next waitUntil lets the event
    // loop run, so the sheet does not poll between these edits.
    awaitApproval(taskId, "ap-1");
    fake.service.tasks[taskId]["steps"] = Json::array(
        {Json{{"n", 1}, {"type", "model"}, {"status", "ok"}, {"ms", 900}},
         Json{{"n", 2}, {"type", "tool"}, {"server", "ledger"}, {"tool", "export_rows"}, {"status", "pending"}}});
    // The answer is stored while the task still waits. After the approve click the test does not
    // touch the task again; it only waits for the poller to stop.
    fake.service.tasks[taskId]["message"] = Json{{"id", 77}, {"role", "assistant"}, {"content", "Exported 12 rows."}};
    ApprovalCard *card = nullptr;
    // The condition also stores the card it finds, so the pointer is set as soon as the wait
    // succeeds.
    ASSERT_TRUE(testutil::waitUntil([&] { return (card = sheet->findChild<ApprovalCard *>()) != nullptr; }));
    EXPECT_EQ(card->approval().id, "ap-1");
    EXPECT_EQ(sheet->findChild<QLabel *>("task-status")->text(), "Waiting for your approval");
    // The steps and the card name the server by its connection once the names are in.
    ASSERT_TRUE(testutil::waitUntil([&] {
        // Step labels count from 0 while "n" counts from 1, so task-step-1 is the tool call with n
        // 2.
        const QLabel *step = sheet->findChild<QLabel *>("task-step-1");
        return step && step->text().contains("Nembrix Ledger · export_rows");
    }));
    EXPECT_EQ(card->findChild<QLabel *>("approval-server")->text(), "Nembrix Ledger (ledger)");

    card->findChild<QPushButton *>("approval-approve")->click();
    // Checked straight after the click, before the event loop runs again: the decision has to be
    // marked and the button disabled at once, or a second click could send it twice.
    EXPECT_TRUE(sheet->deciding());
    EXPECT_FALSE(card->findChild<QPushButton *>("approval-approve")->isEnabled());
    // The end of polling and the end of the decision are separate events that may come in either
    // order, so each has its own wait.
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet->poller()->stopped(); }));
    ASSERT_TRUE(testutil::waitUntil([&] { return !sheet->deciding(); }));
    EXPECT_EQ(fake.requests("POST", "/approvals/ap-1/approve").size(), 1);
    // The card is removed when the decision is through, so the card pointer must not be used from
    // here on.
    EXPECT_FALSE(sheet->findChild<ApprovalCard *>());
    EXPECT_EQ(sheet->findChild<QLabel *>("recipe-message")->text(), "Exported 12 rows.");
    EXPECT_TRUE(sheet->findChild<QLabel *>("recipe-message")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->findChild<QLabel *>("recipe-error")->isVisibleTo(sheet.get()));
    // The task's end refreshes the account summary.
    EXPECT_TRUE(testutil::waitUntil([&] { return meRequests() > meBefore; }));
}

// A service that works on the run by itself (the local try-out's): the sheet follows it from
// "Running" to its answer without anyone finishing the task.
TEST_F(RecipeRunSheetTest, ARunThatTheServiceEndsShowsItsAnswer) {
    // The run lasts 60 ms, which leaves time to see "Running" before a later poll brings the end.
    fake.service.recipeRunTime = 60ms;
    auto sheet = makeSheet(0);
    sheet->findChild<QPlainTextEdit *>("recipe-text")->setPlainText("Sum up my week");
    testutil::run(sheet->run());
    ASSERT_TRUE(sheet->poller());
    EXPECT_EQ(sheet->findChild<QLabel *>("task-status")->text(), "Running");
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet->poller()->stopped(); }, 3s));
    EXPECT_EQ(sheet->findChild<QLabel *>("task-status")->text(), "Done");
    // The answer begins with the name of the recipe, here "Free form" from recipe 1.
    EXPECT_TRUE(sheet->findChild<QLabel *>("recipe-message")->text().startsWith("Free form is done"));
    EXPECT_TRUE(sheet->findChild<QLabel *>("recipe-message")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->findChild<QLabel *>("recipe-error")->isVisibleTo(sheet.get()));
}

TEST_F(RecipeRunSheetTest, AnApprovalClosedMeanwhileShowsTheErrorAndTheTaskAsItIsNow) {
    auto sheet = makeSheet(0);
    // Replaces the 5 ms from makeSheet and has to be set before run() starts the polling.
    sheet->pollInterval = 1h; // only the first poll: the test moves the task itself
    testutil::run(sheet->run());
    ASSERT_TRUE(sheet->poller());
    const QString taskId = sheet->poller()->taskId();
    // The first poll must be finished before the test feeds its own state, or its late answer
    // could put the task back to running.
    ASSERT_TRUE(testutil::waitUntil([&] { return !sheet->poller()->inFlight(); }));
    awaitApproval(taskId, "ap-2");
    // Hands the changed task straight to the poller without a request, so the card is there on the
    // next line without any wait.
    sheet->poller()->feed(Task::fromJson(fake.service.tasks[taskId]));
    ASSERT_TRUE(sheet->findChild<ApprovalCard *>());

    // Rejected elsewhere before this click arrives.
    fake.service.tasks[taskId]["status"] = "cancelled";
    fake.service.tasks[taskId]["approval"] = nullptr;
    // False means reject. With the next poll an hour away, the cancelled state checked below can
    // only arrive as part of handling this decision.
    testutil::run(sheet->decide(false));
    EXPECT_EQ(fake.requests("POST", "/approvals/ap-2/reject").size(), 1);
    EXPECT_FALSE(sheet->deciding());
    EXPECT_TRUE(sheet->findChild<QLabel *>("recipe-error")->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->poller()->task()->status, TaskStatus::cancelled);
    EXPECT_FALSE(sheet->findChild<ApprovalCard *>());
    EXPECT_EQ(sheet->findChild<QLabel *>("task-status")->text(), "Cancelled");
}

TEST_F(RecipeRunSheetTest, ClosingDuringTheTaskRefreshesTheAccountSummary) {
    auto sheet = makeSheet(0);
    testutil::run(sheet->run());
    ASSERT_TRUE(sheet->poller());
    const int before = meRequests();
    // The id is copied before the sheet goes, because the poller cannot be reached afterwards.
    const QString taskId = sheet->poller()->taskId();
    // The task is still running at this point. The account controller belongs to the fixture and
    // outlives the sheet, so the refresh can still be sent and answered.
    sheet.reset();
    EXPECT_TRUE(testutil::waitUntil([&] { return meRequests() > before; }));
    // Nothing asks the service to stop the task.
    EXPECT_EQ(fake.service.tasks[taskId]["status"], "running");
}

} // namespace
