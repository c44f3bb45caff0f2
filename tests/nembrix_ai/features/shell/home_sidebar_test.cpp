// The sidebar's balance line, its recipes button and its shortcut hints.
#include "shell_fixture.h"

#include "nembrix_ai/features/shell/home_sidebar.h"
#include "support/app_language.h"
#include "toolkit/async.h"
#include "toolkit/plain_tool_tip.h"

#include <QLabel>
#include <QToolButton>

using namespace std::chrono_literals;

TEST_F(ShellFixture, TheBalanceLineAndTheRecipesButtonFollowTheAccountSummary) {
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
        std::optional<bool> recipes;
        bool notice;
    };
    const Case cases[] = {{"nothing left", 0.0, true, true, true},
                          {"a cent", 0.01, true, false, false},
                          {"no plan", 5.0, false, std::nullopt, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json me = fake.service.me;
        me["balance"]["available_eur"] = c.available;
        if (!c.plan) me.erase("plan");
        if (c.recipes) me["features"]["recipes"] = *c.recipes;
        else me["features"] = Json::object();
        fake.service.me = me;
        testutil::run(this->me->refresh());
        testutil::pump(5ms);
        ASSERT_TRUE(find("compact-balance"));
        EXPECT_EQ(bool(find("sidebar-recipes")), c.recipes.value_or(false));
        auto *plan = find("compact-balance-plan");
        EXPECT_EQ(plan != nullptr, c.plan);
        EXPECT_EQ(bool(find("balance-too-low")), c.notice);
    }
}

TEST_F(ShellFixture, TheShortcutHintsNameTheShortcutKeyInEveryLanguage) {
    for (const QLocale &locale : AppStrings::supportedLocales()) {
        const AppStrings t(locale.name().section('_', 0, 0));
        const QString tip = HomeSidebar::toggleSidebarTip(t);
        EXPECT_TRUE(tip.startsWith(t.toggleSidebar())) << tip.toStdString();
        EXPECT_TRUE(tip.endsWith(QStringLiteral("+B)"))) << tip.toStdString();
    }
    open(QSize(1100, 800));
    auto *collapse = find<QToolButton>(QStringLiteral("sidebar-collapse"));
    ASSERT_TRUE(collapse);
    EXPECT_EQ(collapse->accessibleName(), HomeSidebar::toggleSidebarTip(AppStrings::current()));
    auto *hint = find<QLabel>(QStringLiteral("sidebar-new-hint"));
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->text().endsWith(QStringLiteral(" N")));
}

// The account summary's failure and the list's, shown in the sidebar while the service is down,
// wrap within its column in either direction: every line is shown and none runs past an edge.
TEST_F(ShellFixture, FailuresInTheSidebarWrapWithinItsColumn) {
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        testutil::AppLanguage shown(language);
        fake.service.clearFailures();
        fake.service.addFailure({.method = "GET", .path = "/assistant/me", .status = 500, .times = -1});
        fake.service.addFailure(
            {.method = "GET", .path = "/assistant/conversations*", .dropConnection = true, .times = -1});
        open(QSize(1100, 800), AppTheme::light(), /*standIn=*/false);
        toolkit::fireAndForget(me->refresh());
        toolkit::fireAndForget(list->refresh());
        QWidget *sidebar = shell->sidebarView();
        ASSERT_TRUE(sidebar);
        QList<QLabel *> texts;
        ASSERT_TRUE(testutil::waitUntil([&] {
            texts.clear();
            for (QLabel *text : sidebar->findChildren<QLabel *>(QStringLiteral("error-retry-text")))
                if (text->isVisibleTo(sidebar)) texts << text;
            return texts.size() == 2;
        }, 5s));
        testutil::pump(10ms);
        for (QLabel *text : texts) {
            SCOPED_TRACE(text->text().toStdString());
            const QRect at(text->mapTo(sidebar, QPoint(0, 0)), text->size());
            EXPECT_GE(at.left(), 0);
            EXPECT_LE(at.right(), sidebar->width() - 1);
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "a line is cut off";
            EXPECT_GT(text->heightForWidth(text->width()), text->fontMetrics().lineSpacing()) << "it wraps";
        }
        window.reset();
    }
}
