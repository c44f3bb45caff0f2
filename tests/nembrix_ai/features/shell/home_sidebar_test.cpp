// The sidebar's balance line, its recipes button and its shortcut hints.
#include "shell_fixture.h"

#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/features/chat/task_poller.h"
#include "nembrix_ai/features/recipes/recipe_run_sheet.h"
#include "nembrix_ai/features/recipes/recipes_screen.h"
#include "nembrix_ai/features/shell/home_sidebar.h"
#include "nembrix_kit/format/nembrix_dates.h"
#include "support/app_language.h"
#include "support/label_ink.h"
#include "toolkit/async.h"
#include "toolkit/modal.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

using namespace std::chrono_literals;

// One window goes through four account answers: a refused one, then three summaries set in the
// fake service. Each refresh has to replace what the last answer showed.
TEST_F(ShellFixture, TheBalanceLineAndTheRecipesButtonFollowTheAccountSummary) {
    // No `times` is given, unlike the lasting failures further down: the refreshes in the cases
    // need a real answer, so this failure must be used up by the first one.
    fake.service.addFailure({.method = "GET", .path = "/assistant/me", .status = 403});
    open(QSize(1100, 800));
    // Before the summary: no line, no recipes.
    EXPECT_FALSE(find("compact-balance"));
    EXPECT_FALSE(find("sidebar-recipes"));
    testutil::run(me->refresh());
    testutil::pump(5ms);
    EXPECT_TRUE(find("error-retry-button")) << "the failure with a retry";
    EXPECT_FALSE(find("sidebar-recipes"));

    struct Case {
        const char *name;
        double available;
        bool plan;
        // Three states: on, off, or missing from the answer, which has to count as off.
        std::optional<bool> recipes;
        bool notice;
    };
    // The first two cases sit on either side of the limit: 0.0 brings the notice, 0.01 already
    // does not. The order matters too, since changes to the fake's account carry over: "no plan"
    // erases the plan for good, so it comes last.
    const Case cases[] = {{"nothing left", 0.0, true, true, true},
                          {"a cent", 0.01, true, false, false},
                          {"no plan", 5.0, false, std::nullopt, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A local copy that hides the fixture's `me`, which is why the refresh below says
        // `this->me`.
        Json me = fake.service.me;
        me["balance"]["available_eur"] = c.available;
        if (!c.plan) me.erase("plan");
        // The missing state replaces the whole object, because the value set by the case before
        // would otherwise still be in it.
        if (c.recipes) me["features"]["recipes"] = *c.recipes;
        else me["features"] = Json::object();
        fake.service.me = me;
        testutil::run(this->me->refresh());
        testutil::pump(5ms);
        ASSERT_TRUE(find("compact-balance"));
        EXPECT_EQ(bool(find("sidebar-recipes")), c.recipes.value_or(false));
        // Null when there is no plan; the position check at the end of the loop depends on it.
        auto *plan = find("compact-balance-plan");
        EXPECT_EQ(plan != nullptr, c.plan);
        EXPECT_EQ(bool(find("balance-too-low")), c.notice);
        // Label, gap, amount; the plan (when there is one) at the end of the line.
        QWidget *line = find("compact-balance");
        // geometry() is relative to the parent widget, so these comparisons hold only while label,
        // amount and plan sit directly in the line.
        const QRect amount = find("compact-balance-amount")->geometry();
        // The label is found by its text in the current language.
        const QLabel *label = nullptr;
        for (QLabel *l : line->findChildren<QLabel *>())
            if (l->text() == AppStrings::current().balance()) label = l;
        ASSERT_TRUE(label);
        // QRect::right() is the last pixel inside, hence the + 1. A label at 0 and 50 wide has
        // right() 49, so after the gap of 8 the amount starts at 58.
        EXPECT_EQ(amount.left(), label->geometry().right() + 1 + 8);
        // The amount is neither stretched nor squeezed, so spare width falls after it and not into
        // it.
        EXPECT_EQ(amount.width(), find<QLabel>("compact-balance-amount")->sizeHint().width());
        if (plan) {
            EXPECT_EQ(plan->geometry().right(), line->width() - 1);
        }
    }
}

// The hints name the key as the language's keyboards label it: "Strg" on a German one.
TEST_F(ShellFixture, TheShortcutHintsNameTheShortcutKeyInEveryLanguage) {
    // First the text alone, for each supported language, without a window. A locale name such as
    // "de_DE" is cut at the underscore to "de".
    for (const QLocale &locale : AppStrings::supportedLocales()) {
        const QString language = locale.name().section('_', 0, 0);
        const AppStrings t(language);
        const QString tip = HomeSidebar::toggleSidebarTip(t);
        const QString key = language == QLatin1String("de") ? QStringLiteral("Strg") : QStringLiteral("Ctrl");
        EXPECT_TRUE(tip.startsWith(t.toggleSidebar())) << tip.toStdString();
        // Only the two ends are compared, so the German tip must close with " (Strg+B)" whatever
        // its wording before that.
        EXPECT_TRUE(tip.endsWith(QStringLiteral(" (") + key + QStringLiteral("+B)"))) << tip.toStdString();
    }
    // Then the real widgets, in one language for each of the two key names.
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // Set before the window is built and held until the pass ends, so the widgets and
        // AppStrings::current() speak the same language.
        const testutil::AppLanguage shown(language);
        open(QSize(1100, 800));
        auto *collapse = find<QToolButton>(QStringLiteral("sidebar-collapse"));
        ASSERT_TRUE(collapse);
        EXPECT_EQ(collapse->accessibleName(), HomeSidebar::toggleSidebarTip(AppStrings::current()));
        auto *hint = find<QLabel>(QStringLiteral("sidebar-new-hint"));
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->text(), QLatin1String(language) == QLatin1String("de") ? QStringLiteral("Strg N")
                                                                               : QStringLiteral("Ctrl N"));
        // The window goes while its language is still set, and the next pass builds a new one.
        window.reset();
    }
}

// The search field's hint shows whole in the wide sidebar in every language, beside the search
// icon and the sort button: none is cut ("Unterhaltungen dur…").
TEST_F(ShellFixture, TheSearchHintShowsWholeInEveryLanguage) {
    for (const QLocale &locale : AppStrings::supportedLocales()) {
        // Kept in a named variable because constData() points into it and is used throughout the
        // pass.
        const QByteArray language = locale.name().section('_', 0, 0).toLatin1();
        SCOPED_TRACE(language.constData());
        const testutil::AppLanguage shown(language.constData());
        open(QSize(1100, 760), AppTheme::light(), /*standIn=*/false);
        auto *search = find<QLineEdit>(QStringLiteral("conversation-search"));
        ASSERT_TRUE(search);
        // Makes sure the text measured below is the one for this language and not left from
        // another.
        ASSERT_EQ(search->placeholderText(), AppStrings::current().searchConversations());
        const QMargins m = search->textMargins();
        const int frame = search->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, search);
        // The width left for text: contents less text margins, the style's frame on both sides,
        // and the 2 pixels QLineEdit keeps free at each end. With contents of 240, margins of 30
        // and 34 and a frame of 1, that is 240 - 64 - 2 - 4 = 170.
        const int room = search->contentsRect().width() - m.left() - m.right() - 2 * frame - 4;
        EXPECT_LE(search->fontMetrics().horizontalAdvance(search->placeholderText()), room);
        window.reset();
    }
}

// The account summary's failure and the list's, shown in the sidebar while the service is down,
// wrap within its column in either direction: every line is shown and none runs past an edge.
TEST_F(ShellFixture, FailuresInTheSidebarWrapWithinItsColumn) {
    // One language for each direction: Arabic runs right to left, so a line too long there would
    // pass the left edge, not the right.
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        testutil::AppLanguage shown(language);
        // The failures of the last pass are set up to last, so they are cleared before new ones
        // are added.
        fake.service.clearFailures();
        // One path answers with an error and the other drops the connection, so two different
        // kinds of failure are on show at once.
        fake.service.addFailure({.method = "GET", .path = "/assistant/me", .status = 500, .times = -1});
        fake.service.addFailure(
            {.method = "GET", .path = "/assistant/conversations*", .dropConnection = true, .times = -1});
        open(QSize(1100, 800), AppTheme::light(), /*standIn=*/false);
        toolkit::fireAndForget(me->refresh());
        toolkit::fireAndForget(list->refresh());
        QWidget *sidebar = shell->sidebarView();
        ASSERT_TRUE(sidebar);
        QList<QLabel *> texts;
        // One text comes from the summary and one from the list. The collection starts afresh at
        // each try, so no label from an earlier try is kept after the sidebar replaced it.
        // isVisibleTo() asks only about hidden widgets up to the sidebar, not whether the window
        // is on screen.
        ASSERT_TRUE(testutil::waitUntil([&] {
            texts.clear();
            for (QLabel *text : sidebar->findChildren<QLabel *>(QStringLiteral("error-retry-text")))
                if (text->isVisibleTo(sidebar)) texts << text;
            return texts.size() == 2;
        }, 5s));
        testutil::pump(10ms);
        for (QLabel *text : texts) {
            SCOPED_TRACE(text->text().toStdString());
            // The label's rectangle in the sidebar's coordinates, used for the edges and again to
            // cut the label out of the grabbed picture.
            const QRect at(text->mapTo(sidebar, QPoint(0, 0)), text->size());
            EXPECT_GE(at.left(), 0);
            EXPECT_LE(at.right(), sidebar->width() - 1);
            // heightForWidth() gives the height the wrapped text needs at its present width; a
            // lower label would lose a line.
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "a line is cut off";
            // Without a text longer than one line the checks above would prove nothing about
            // wrapping.
            EXPECT_GT(text->heightForWidth(text->width()), text->fontMetrics().lineSpacing()) << "it wraps";
            // Over the list's scroll area a label draws in the Text role, not WindowText.
            const QImage shown = sidebar->grab().toImage();
            const QColor ink = testutil::strongestInk(shown, at & shown.rect());
            EXPECT_TRUE(testutil::inkNear(ink, toolkit::Theme::of(sidebar).colorScheme.error))
                << "drawn in " << ink.name().toStdString();
        }
        window.reset();
    }
}

// The recipes page, pushed from the sidebar: a run shows on its tile, counted and with its time,
// beside the sheet that runs it and after the sheet closed.
TEST_F(ShellFixture, ARecipeRunShowsOnItsTile) {
    open(QSize(1100, 800));
    // The recipes button exists only once a summary with that feature has arrived.
    testutil::run(me->refresh());
    testutil::pump(5ms);
    auto *recipesButton = find<QToolButton>(QStringLiteral("sidebar-recipes"));
    ASSERT_TRUE(recipesButton);
    recipesButton->click();
    RecipesScreen *page = nullptr;
    QLabel *subtitle = nullptr;
    // Waits for the tile as well as the page, since the page can be there before its recipes are
    // loaded.
    ASSERT_TRUE(testutil::waitUntil([&] {
        page = find<RecipesScreen>(QStringLiteral("recipes-screen"));
        subtitle = page ? find<QLabel>(QStringLiteral("recipe-subtitle-1")) : nullptr;
        return subtitle != nullptr;
    }));
    EXPECT_EQ(subtitle->text(), QStringLiteral("Sums up the week\n0 runs"));

    find<QPushButton>(QStringLiteral("recipe-run-1"))->click();
    toolkit::ModalOverlay *overlay = nullptr;
    RecipeRunSheet *sheet = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] {
        overlay = toolkit::ModalOverlay::topOf(window.get());
        sheet = overlay ? qobject_cast<RecipeRunSheet *>(overlay->content()) : nullptr;
        return sheet != nullptr;
    }));
    sheet->findChild<QPushButton *>(QStringLiteral("recipe-run"))->click();
    // The poller and its task appear one after the other, and the lines below dereference both.
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet->poller() && sheet->poller()->task(); }));
    // The task ends in the fake service only; the sheet learns of it through its poller, hence the
    // wait that follows.
    fake.service.finishTask(sheet->poller()->taskId());
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet->poller()->task()->status == TaskStatus::succeeded; }));
    // The time is read back from the fake, so the expected text does not depend on the clock.
    const auto lastRun = NembrixDates::parse(QString::fromStdString(fake.service.recipes[0]["last_run_at"].get<std::string>()));
    ASSERT_TRUE(lastRun);
    const QString expected = QStringLiteral("Sums up the week\n1 run\nLast run ") + formatDateTime(page, *lastRun);
    // Checked while the sheet is still open: the tile must change behind it, from "0 runs" to the
    // singular "1 run" with a third line.
    EXPECT_TRUE(testutil::waitUntil([&] { return subtitle && subtitle->text() == expected; }))
        << (subtitle ? subtitle->text().toStdString() : std::string("no tile"));

    overlay->close();
    testutil::pump(50ms);
    // Compares pointers before the label is read again: had the page built a new tile, `subtitle`
    // could point to a deleted one.
    ASSERT_EQ(page->findChild<QLabel *>(QStringLiteral("recipe-subtitle-1")), subtitle) << "the tile changed in place";
    EXPECT_EQ(subtitle->text(), expected);
}
