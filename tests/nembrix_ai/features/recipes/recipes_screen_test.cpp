/*
 * Drives the recipes page inside a real window against the fake service: the list with its
 * subtitles, the sheet that a Run button opens, and the failed and empty states. Each test
 * prepares the fake's data first, since open() starts the loading and returns once it has ended.
 */
#include "nembrix_ai/features/recipes/recipes_screen.h"

#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/recipes/recipe_run_sheet.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"
#include "toolkit/elided_label.h"
#include "toolkit/list_state_view.h"
#include "toolkit/modal.h"
#include "toolkit/scope.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class RecipesScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.signIn();
        window.resize(800, 700);
        // The services are provided on the window, so the screen and the sheet opened over it find
        // the same ones.
        toolkit::Scope<AppServices>::provide(&window, fake.hub.get());
    }

    // The end of loading can also be a failure, so callers check recipes() or the state
    // themselves. The window owns the screen. EXPECT is used because ASSERT works only in
    // functions that return void.
    RecipesScreen *open() {
        auto *screen = new RecipesScreen(&window);
        screen->resize(window.size());
        window.show();
        screen->show();
        EXPECT_TRUE(testutil::waitUntil([&] { return !screen->loading(); }));
        return screen;
    }
    static QString labelText(QWidget *root, const QString &key) {
        auto *label = root->findChild<QLabel *>(key);
        return label ? label->text() : QStringLiteral("<none>");
    }

    // Declared before the window, so the window and its screens are destroyed while the services
    // still exist.
    FakeServiceHub fake;
    QWidget window;
};

TEST_F(RecipesScreenTest, ListsEachRecipeWithItsRunsAndLastRun) {
    const QDateTime lastRun = QDateTime::fromString("2026-03-04T09:05:00Z", Qt::ISODate);
    fake.service.recipes = Json::array({
        Json{{"id", 1}, {"name", "Weekly"}, {"description", "Sums up the week"}, {"runs", 3}},
        Json{{"id", 2}, {"name", "Daily"}, {"description", ""}, {"runs", 12}, {"last_run_at", "2026-03-04T09:05:00Z"}},
    });
    RecipesScreen *screen = open();
    EXPECT_EQ(screen->findChild<toolkit::ElidedLabel *>("recipes-title")->text(), "Recipes");
    ASSERT_TRUE(screen->recipes());
    EXPECT_EQ(labelText(screen, "recipe-name-1"), "Weekly");
    EXPECT_EQ(labelText(screen, "recipe-subtitle-1"), "Sums up the week\n3 runs");
    // The expected text uses the page's own formatter, so it holds in any time zone. With an empty
    // description the subtitle starts with the runs; recipe 1 has never run and gets no second
    // line for it.
    EXPECT_EQ(labelText(screen, "recipe-subtitle-2"), "12 runs\nLast run " + formatDateTime(screen, lastRun));
    EXPECT_EQ(screen->findChild<QPushButton *>("recipe-run-2")->text(), "Run");
    EXPECT_EQ(fake.requests("GET", "/assistant/recipes").size(), 1);
}

TEST_F(RecipesScreenTest, RunOpensTheSheetForThatRecipe) {
    RecipesScreen *screen = open();
    screen->findChild<QPushButton *>("recipe-run-1")->click();
    toolkit::ModalOverlay *overlay = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (overlay = toolkit::ModalOverlay::topOf(&window)) != nullptr; }));
    auto *sheet = qobject_cast<RecipeRunSheet *>(overlay->content());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->recipe().name, "Weekly summary");
    // The sheet sits in an overlay, yet must still reach the services provided on the window.
    EXPECT_EQ(toolkit::Scope<AppServices>::of(sheet), fake.hub.get());
    // The keyboard opens in its first field, not on the scrolling area around the form.
    const auto fields = sheet->findChildren<QLineEdit *>();
    ASSERT_FALSE(fields.isEmpty());
    // Typed into the window's focus widget, so the text lands in the first field only if opening
    // the sheet put the focus there.
    QTest::keyClicks(window.focusWidget(), "2");
    EXPECT_EQ(fields.first()->text(), "2");
    overlay->close();
    // A run does not reload the list.
    EXPECT_EQ(fake.requests("GET", "/assistant/recipes").size(), 1);
}

TEST_F(RecipesScreenTest, FailureOffersRetryAndAnEmptyListSaysSo) {
    // Fails one request only: the first load gets the 503, and the retry gets the empty list set
    // on the next line.
    fake.service.addFailure({.method = "GET", .path = "/assistant/recipes", .status = 503});
    fake.service.recipes = Json::array();
    RecipesScreen *screen = open();
    auto *states = screen->findChild<toolkit::ListStateView *>();
    EXPECT_EQ(states->state(), toolkit::ListState::error);
    auto *retry = screen->findChild<ErrorRetry *>();
    ASSERT_TRUE(retry);
    retry->findChild<QPushButton *>()->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return screen->recipes().has_value(); }));
    // The same state view is checked before and after the retry; it moves from error to empty
    // without being replaced.
    EXPECT_EQ(states->state(), toolkit::ListState::empty);
    EXPECT_EQ(states->emptyLabel()->text(), "No recipes yet.");
}

} // namespace
