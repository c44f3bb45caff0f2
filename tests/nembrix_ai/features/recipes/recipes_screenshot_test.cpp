// Renders the recipes page and its run sheet to build/screenshots/ for people to look at.
#include "nembrix_ai/features/chat/task_poller.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/recipes/recipe_run_sheet.h"
#include "nembrix_ai/features/recipes/recipes_screen.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/fake_service/fake_service_hub.h"
#include "toolkit/controls.h"
#include "toolkit/modal.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Each test passes loopWith a closure that brings the page into the state to be shown, and
// shootEach then takes the pictures. The closure runs again for every host, so it has to start
// from a freshly loaded list each time.
class RecipesScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        fake.signIn();
        fake.service.recipes = Json::array({
            Json{{"id", 1},
                 {"name", "Quarterly report"},
                 {"description", "Sums up sales and costs for a quarter"},
                 {"runs", 14},
                 {"last_run_at", "2026-11-30T16:45:00Z"},
                 {"params",
                  {{"quarter", {{"type", "string"}, {"required", true}, {"description", "For example Q3 2026"}}},
                   {"budget", {{"type", "number"}, {"required", true}}},
                   {"limit", {{"type", "number"}, {"description", "Rows at most"}}},
                   {"draft", {{"type", "boolean"}, {"description", "Keep the report private"}}}}}},
            Json{{"id", 2}, {"name", "Tidy the notes"}, {"description", ""}, {"runs", 0}},
        });
        // Only "notes" has a connection name. The "local-files" server used in the approval
        // picture has none here.
        fake.service.connections =
            Json::array({Json{{"server", "notes"}, {"name", "Nembrix Notes"}, {"status", "active"}}});
    }
    void TearDown() override { directory.dispose(); }

    // The closures keep "this" and use the fixture's host and screen, so the loop must not outlive
    // the test. The setUp argument is captured by value because it is called after this function
    // has returned.
    screenshots::Loop loopWith(std::function<void()> setUp) {
        screenshots::Loop loop;
        loop.sizes = {QSize(1000, 760), QSize(400, 800)};
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            // The theme and the language are set before any widget is built, so the page is
            // created with the right colours and texts from the start.
            toolkit::Theme::apply(theme);
            AppStrings::setCurrent(AppStrings(language));
            host = std::make_unique<QWidget>();
            host->setLayoutDirection(toolkit::layoutDirectionFor(language));
            // The host paints the theme's page colour itself; otherwise areas that the screen
            // leaves unpainted would show the default window colour.
            host->setAutoFillBackground(true);
            QPalette p = host->palette();
            p.setColor(QPalette::Window, theme.pageBackground);
            host->setPalette(p);
            host->resize(size);
            // Both scopes must be on the host before the screen is created under it in setUp.
            toolkit::Scope<AppServices>::provide(host.get(), fake.hub.get());
            toolkit::Scope<ConnectionDirectory>::provide(host.get(), &directory);
        };
        loop.setUp = [this, setUp] {
            auto *column = new QVBoxLayout(host.get());
            column->setContentsMargins(0, 0, 0, 0);
            screen = new RecipesScreen(host.get());
            column->addWidget(screen);
            host->show();
            // A failed ASSERT leaves only this closure, so the test's own steps are skipped and do
            // not run on a page without recipes.
            ASSERT_TRUE(testutil::waitUntil([&] { return screen->recipes().has_value(); }));
            setUp();
        };
        loop.target = [this] { return host.get(); };
        loop.resetHost = [this] {
            // Deleting the host also deletes the screen, so the screen pointer is valid only from
            // setUp until here. The widgets go before the strings they were built with are
            // cleared.
            host.reset();
            AppStrings::clearCurrent();
        };
        return loop;
    }

    // Takes the id as text because it is part of the button's name: "1" clicks recipe-run-1. The
    // result is null when no sheet opened, so callers assert it before use.
    RecipeRunSheet *openSheet(const char *recipeId) {
        screen->findChild<QPushButton *>(QStringLiteral("recipe-run-") + recipeId)->click();
        toolkit::ModalOverlay *overlay = nullptr;
        EXPECT_TRUE(testutil::waitUntil([&] { return (overlay = toolkit::ModalOverlay::topOf(host.get())); }));
        auto *sheet = overlay ? qobject_cast<RecipeRunSheet *>(overlay->content()) : nullptr;
        // With an hour between polls, a later answer from the fake cannot replace the state being
        // photographed. It has to be set before run().
        if (sheet) sheet->pollInterval = std::chrono::hours(1);
        return sheet;
    }

    FakeServiceHub fake;
    ConnectionDirectory directory{fake.api()};
    std::unique_ptr<QWidget> host;
    RecipesScreen *screen = nullptr;
};

TEST_F(RecipesScreenshot, List) {
    screenshots::shootEach(QStringLiteral("recipes_list"), loopWith([] {}));
}

TEST_F(RecipesScreenshot, FormWithMessages) {
    screenshots::shootEach(QStringLiteral("recipe_sheet_form"), loopWith([this] {
        RecipeRunSheet *sheet = openSheet("1");
        ASSERT_TRUE(sheet);
        sheet->findChild<toolkit::TextField *>("recipe-param-quarter")->setText("Q3 2026");
        // Together with "budget", which is required and left empty, this puts both kinds of
        // message in one picture: a needed value and an invalid number. The valid "quarter" shows
        // none.
        sheet->findChild<toolkit::TextField *>("recipe-param-limit")->setText("lots");
        // The check fails, so the run ends here without a task and the form stays in view.
        testutil::run(sheet->run());
    }));
}

TEST_F(RecipesScreenshot, TaskWithApproval) {
    screenshots::shootEach(QStringLiteral("recipe_sheet_task"), loopWith([this] {
        RecipeRunSheet *sheet = openSheet("2");
        ASSERT_TRUE(sheet);
        sheet->findChild<QPlainTextEdit *>("recipe-text")->setPlainText("Tidy the meeting notes of this week");
        testutil::run(sheet->run());
        ASSERT_TRUE(sheet->poller());
        // This is a copy: the edits below do not change the fake's task and reach the sheet only
        // through feed().
        Json task = fake.service.tasks[sheet->poller()->taskId()];
        task["status"] = "awaiting_approval";
        task["approval"] = Json{{"id", "ap-1"},
                                {"server", "local-files"},
                                {"tool", "run_command"},
                                {"risk", "destructive"},
                                {"arguments", {{"command", "del /q notes\\draft-*.md"}, {"cwd", "C:\\Work"}}}};
        // Three steps for three looks: a finished model step, a finished tool call on a named
        // server, and a pending call that belongs to the approval.
        task["steps"] = Json::array(
            {Json{{"n", 1}, {"type", "model"}, {"status", "ok"}, {"ms", 1240}},
             Json{{"n", 2}, {"type", "tool"}, {"server", "notes"}, {"tool", "find_drafts"}, {"status", "ok"},
                  {"ms", 310}},
             Json{{"n", 3}, {"type", "tool"}, {"server", "local-files"}, {"tool", "run_command"},
                  {"status", "pending"}}});
        // The first poll has to be over before feeding, or its answer would overwrite the prepared
        // state.
        ASSERT_TRUE(testutil::waitUntil([&] { return !sheet->poller()->inFlight(); }));
        sheet->poller()->feed(Task::fromJson(task));
        // The steps name the server by its connection once the names are in.
        ASSERT_TRUE(testutil::waitUntil([&] {
            // The labels count from 0, so task-step-1 is the step with n 2, the one on the "notes"
            // server.
            const QLabel *step = sheet->findChild<QLabel *>(QStringLiteral("task-step-1"));
            return step && step->text().contains(QStringLiteral("Nembrix Notes"));
        }));
    }));
}

} // namespace
