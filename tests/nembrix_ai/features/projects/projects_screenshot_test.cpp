// Renders the projects page, a project's page, the sidebar block with the project chip, and the two
// dialogs against the local fake service, to build/screenshots/ for people to look at.
#include "projects_fixture.h"

#include "nembrix_ai/features/projects/project_screen.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/screenshot_page.h"
#include "support/theme_switch.h"
#include "toolkit/theme.h"

#include <QLineEdit>
#include <QScopeGuard>

using namespace projecttest;

namespace {

// Each picture gets its own host window, navigator and controller, while the seeded service is
// shared by all pictures of a test.
class ProjectsScreenshotTest : public ProjectsTest {
protected:
    std::unique_ptr<QWidget> host;
    // Belongs to the host's widget tree, so it is valid only between makeHost and the next reset
    // of the host.
    toolkit::Navigator *nav = nullptr;

    void SetUp() override {
        // The names cover a short one, one too long for the sidebar, right-to-left text, and
        // markup that should appear as typed.
        seed({project(1, "Launch plan", {}, "Answer in short paragraphs. Use the figures from the files."),
              project(2, "Thesis: a very long project name that does not fit on one line of the sidebar"),
              project(3, "مشروع التخرج"), project(4, "<b>Not bold</b>")});
        // seed() replaces the whole array, so the files can only be added after it. The sizes
        // differ in magnitude: 812 bytes, 1536 (1.5 × 1024) and 2411724 (about 2.3 × 1024 × 1024).
        service.projects[0]["files"] = Json::array(
            {Json{{"id", "f1"}, {"name", "Market research 2025.pdf"}, {"size", 2411724}, {"truncated", true}},
             Json{{"id", "f2"}, {"name", "notes.md"}, {"size", 1536}, {"truncated", false}},
             Json{{"id", "f3"}, {"name", "budget.csv"}, {"size", 812}, {"truncated", false}}});
        // All three belong to project 1, the one openProject() shows; the second has an empty
        // title, so the picture includes an untitled row.
        seedConversations({conversation(11, "Pricing questions", 1), conversation(12, "", 1),
                           conversation(13, "Draft the announcement e-mail for the launch", 1)});
    }
    void TearDown() override {
        // The host's pages hold pointers to the controller, so they are destroyed before the base
        // class disposes of it.
        host.reset();
        AppStrings::clearCurrent();
        ProjectsTest::TearDown();
    }

    void shoot(const QString &stem, const std::function<void()> &setUp,
               QList<QSize> sizes = {QSize(1000, 800), QSize(380, 640)}) {
        screenshots::Loop loop = loopFor(setUp);
        loop.sizes = std::move(sizes);
        screenshots::shootEach(stem, loop);
    }

    // The callbacks capture this fixture, so the loop must not outlive the test. For each picture
    // makeHost builds the window and a loaded controller, setUp opens what is to be seen, and
    // resetHost takes both down again.
    screenshots::Loop loopFor(const std::function<void()> &setUp) {
        screenshots::Loop loop;
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            host = screenshots::pageHost(theme, language, size, true);
            auto *column = new QVBoxLayout(host.get());
            column->setContentsMargins(0, 0, 0, 0);
            nav = new toolkit::Navigator(host.get());
            // An empty first page lies under whatever setUp pushes.
            nav->setFirstPage(new QWidget);
            column->addWidget(nav);
            makeProjects();
            // Waits for the list, so pages built in setUp find the projects already loaded.
            testutil::run(projects->refresh());
        };
        // A copy: the loop outlives the caller's temporary.
        loop.setUp = [this, setUp] {
            host->show();
            setUp();
        };
        // Reads the host when called, because makeHost puts a new one in its place for every
        // picture.
        loop.target = [this] { return host.get(); };
        loop.resetHost = [this] {
            // Same order as in TearDown: first the pages, then the controller they point to.
            host.reset();
            projects->dispose();
            projects.reset();
        };
        return loop;
    }

    // Opens project 1 with callbacks that do nothing and returns once its page has settled. The
    // page belongs to the navigator, so callers must not delete it.
    ProjectScreen *openProject() {
        auto *page = new ProjectScreen(QStringLiteral("1"), env.api(), projects.get(), nullptr,
                                       [](QWidget *, QString) -> QCoro::Task<> { co_return; },
                                       [](QWidget *, QString) -> QCoro::Task<> { co_return; });
        nav->pushPage(page);
        // The project and its conversations load separately; waiting for just one could leave a
        // progress state in the picture. A timeout fails the test but still returns the page.
        EXPECT_TRUE(testutil::waitUntil(
            [&] { return !page->controller()->loading() && !page->controller()->loadingConversations(); }));
        return page;
    }
};

TEST_F(ProjectsScreenshotTest, ProjectsPage) {
    shoot(QStringLiteral("projects_page"), [this] { nav->pushPage(new ProjectsScreen(*projects, {})); });
    shoot(QStringLiteral("projects_page_empty"), [this] {
        testutil::run(projects->refresh());
        // makeHost has just loaded the four seeded projects, so the empty state is reached by
        // taking each one out of the controller, leaving the service's store alone.
        for (const Project &p : projects->items()) projects->removed(p.id);
        nav->pushPage(new ProjectsScreen(*projects, {}));
    }, {QSize(380, 640)});
}

TEST_F(ProjectsScreenshotTest, ProjectPage) {
    // Every listing of the conversations has a next page.
    FakeFailure again;
    again.method = "GET";
    again.path = "/assistant/conversations";
    // With status 200 the scripted reply counts as a success, and its body stands in for the
    // service's own listing.
    again.status = 200;
    // Every picture opens the page anew and asks again, so a reply that served one request would
    // leave later pictures without a next page.
    again.times = -1;
    // A scripted body is sent as it is, so it carries the "data" envelope around the page itself.
    again.body = toolkit::json::dumpBytes(Json{
        {"data", pageOf(Json::array({conversation(11, "Pricing questions", 1), conversation(12, "", 1),
                                     conversation(13, "Draft the announcement e-mail for the launch", 1)}),
                        "p2")}});
    service.addFailure(again);
    shoot(QStringLiteral("project_page"), [this] { openProject(); }, {QSize(1000, 1000), QSize(380, 1100)});
}

// The project page (headings, files, hints) shown while the theme switches looks as it does opened in
// that theme.
TEST_F(ProjectsScreenshotTest, TheProjectPageFollowsAThemeSwitchWhileShown) {
    // The theme is applied to the whole process; the guard puts the light one back for later tests
    // however this one ends.
    const auto restore = qScopeGuard([] { toolkit::Theme::apply(AppTheme::light()); });
    const screenshots::Loop loop = loopFor([this] { openProject(); });
    const testutil::ThemeSwitchPictures pictures =
        testutil::switchWhileShown(QStringLiteral("project_page"), loop, QSize(1000, 1000));
    // Counts differing pixels, so 0 means that the switched page and the freshly opened one are
    // identical.
    EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
    EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
}

TEST_F(ProjectsScreenshotTest, SidebarBlockAndChip) {
    shoot(QStringLiteral("projects_sidebar"), [this] {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 12, 0, 12);
        column->addWidget(new ProjectsSection(*projects, {}, {}));
        auto *chips = new QVBoxLayout;
        chips->setContentsMargins(12, 12, 12, 0);
        chips->setSpacing(8);
        // Three chips: a short name, a name too long to fit, and an id that is not listed, which
        // should leave no visible chip.
        chips->addWidget(new ProjectLabel(projects.get(), QStringLiteral("1")), 0, Qt::AlignLeading);
        chips->addWidget(new ProjectLabel(projects.get(), QStringLiteral("2")), 0, Qt::AlignLeading);
        chips->addWidget(new ProjectLabel(projects.get(), QStringLiteral("404")), 0, Qt::AlignLeading);
        chips->addStretch(1);
        column->addLayout(chips);
        column->addStretch(1);
        nav->pushPage(page);
    }, {QSize(300, 420)});
}

TEST_F(ProjectsScreenshotTest, Dialogs) {
    shoot(QStringLiteral("project_name_dialog"), [this] {
        ProjectScreen *page = openProject();
        // The dialog's task finishes only when it is answered, so it is started and left running;
        // waiting for it here would block before the picture is taken.
        hubtest::start(showProjectNameDialog(page, AppStrings::current().renameProject(), QStringLiteral("Launch plan")));
    });
    shoot(QStringLiteral("project_move_dialog"), [this] {
        ProjectScreen *page = openProject();
        hubtest::start(showMoveToProjectDialog(page, QStringLiteral("1"), projects->items()));
    });
    shoot(QStringLiteral("project_delete_dialog"), [this] {
        openProject();
        // Goes through the page's own delete button, so the picture shows the confirmation as the
        // page words it.
        QTest::mouseClick(nav->currentPage()->findChild<QAbstractButton *>("project-delete"), Qt::LeftButton);
    }, {QSize(1000, 800)});
}

} // namespace
