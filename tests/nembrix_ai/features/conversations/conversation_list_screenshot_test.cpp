// Renders the conversation list (sections, a selected row, a hovered row, a rename, the row menu),
// its empty and search states and the archive page against the local fake service, light and dark,
// English and Arabic, to build/screenshots/ for people to look at.
#include "conversation_list_view_fixture.h"

#include "nembrix_ai/features/conversations/archived_conversations_controller.h"
#include "nembrix_ai/features/conversations/archived_conversations_screen.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/theme_switch.h"
#include "toolkit/theme.h"

#include <QScopeGuard>
#include <QVBoxLayout>

using namespace convtest;

namespace {

// Times relative to now keep the seeded rows spread over the list's age sections; fixed dates
// would in time all fall under "Older".
std::string ago(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate).toStdString();
}

class ConversationListScreenshotTest : public ConversationListTest {
protected:
    std::unique_ptr<QWidget> host;
    // Neither this pointer nor listView owns its widget: both widgets go with host, so the
    // pointers must not be used between a reset of host and the next makeHost.
    toolkit::Navigator *nav = nullptr;
    ConversationListView *listView = nullptr;
    std::unique_ptr<ProjectsController> projects;

    void SetUp() override {
        ConversationListTest::SetUp();
        const qint64 hour = 3600, day = 24 * hour;
        // The temporary string from ago only has to last for this call, because the text is copied
        // into the JSON value.
        auto at = [](int id, const char *title, const std::string &when, bool pinned = false) {
            return conversation(id, title, when.c_str(), pinned);
        };
        // The titles cover the awkward cases for a row: too long for the width, empty, markup with
        // a line break, right-to-left script and accented letters. The ages run from one hour to
        // 40 days.
        seed({at(1, "Weekly plan", ago(2 * day), true), at(2, "Draft the announcement e-mail for the product launch", ago(hour)),
              at(3, "", ago(2 * hour)), at(4, "<b>Not bold</b> and a\nsecond line", ago(3 * hour)),
              at(5, "مراجعة الميزانية الفصلية", ago(day + hour)), at(6, "Blender: lighting the kitchen scene", ago(3 * day)),
              at(7, "Straße names in München", ago(20 * day)), at(8, "SQL query for the invoices", ago(40 * day))});
        // Added after seed, which replaces the whole array. It gives the archive page its one row.
        Json archived = conversation(20, "Old trip itinerary", ago(50 * day).c_str());
        archived["archived"] = true;
        service.conversations.push_back(archived);
    }
    void TearDown() override {
        // The view in this window refers to the list controller that the base TearDown disposes,
        // so the window goes first.
        host.reset();
        // The current strings are shared by the whole process and would otherwise carry the last
        // picture's language into the next test.
        AppStrings::clearCurrent();
        ConversationListTest::TearDown();
    }

    void shoot(const QString &stem, const std::function<void()> &setUp, QList<QSize> sizes = {QSize(300, 640)}) {
        screenshots::Loop loop = loopFor(setUp);
        loop.sizes = std::move(sizes);
        screenshots::shootEach(stem, loop);
    }

    screenshots::Loop loopFor(const std::function<void()> &setUp) {
        screenshots::Loop loop;
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            // Theme and strings are process-wide, so both are set before any widget is built and
            // the widgets start out in them.
            toolkit::Theme::apply(theme);
            AppStrings::setCurrent(AppStrings(language));
            host = std::make_unique<QWidget>();
            host->setLayoutDirection(toolkit::layoutDirectionFor(language));
            NembrixAuthLocalizations::install(host.get(), std::make_shared<NembrixAuthLocalizations>(
                                                              NembrixAuthLocalizations::forLanguage(language)));
            host->setAutoFillBackground(true);
            // The host paints its own background from the palette, so the colour must be set again
            // when the theme changes while it is shown. The lambda takes the plain pointer because
            // the host member later holds another window.
            toolkit::Theme::follow(host.get(), [w = host.get()] {
                QPalette p = w->palette();
                p.setColor(QPalette::Window, toolkit::Theme::current().colorScheme.surfaceContainerLow);
                w->setPalette(p);
            });
            host->resize(size);
            auto *column = new QVBoxLayout(host.get());
            column->setContentsMargins(0, 0, 0, 0);
            nav = new toolkit::Navigator(host.get());
            column->addWidget(nav);
            make();
            // Loaded before the view exists, so that the picture shows the rows and not the
            // progress state.
            testutil::run(list->refresh());
            projects = std::make_unique<ProjectsController>(hub->api());
            listView = new ConversationListView(*list, {});
            listView->setProjects(projects.get());
            nav->setFirstPage(listView);
        };
        // Keeps the caller's function by reference: it must live as long as the loop is run. A
        // temporary passed within the same full expression lives long enough.
        loop.setUp = [&] {
            host->show();
            setUp();
            // Runs the pending rebuild at once, so the picture includes what setUp changed.
            listView->rebuildNow();
        };
        loop.target = [this] { return host.get(); };
        loop.resetHost = [this] {
            // The view holds on to both controllers, so the window is destroyed before they are
            // disposed.
            host.reset();
            projects->dispose();
            projects.reset();
            list->dispose();
            list.reset();
        };
        return loop;
    }

    void openArchive() {
        auto *page = new ArchivedConversationsScreen(*list, {});
        nav->pushPage(page);
        // The archive page loads through its own controller. A timeout marks the test as failed,
        // yet the picture is still taken.
        EXPECT_TRUE(testutil::waitUntil([&] { return !page->controller()->loading(); }));
    }
};

TEST_F(ConversationListScreenshotTest, List) {
    shoot(QStringLiteral("conversation_list"), [this] {
        list->select(QStringLiteral("2"));
        listView->rebuildNow();
        // Only rows on screen have widgets, so the row may be missing; the picture is then taken
        // without a hovered row.
        if (ConversationRow *hovered = listView->rowFor(QStringLiteral("6"))) {
            QTest::mouseMove(hovered, hovered->rect().center());
            QCoreApplication::processEvents();
        }
    });
    shoot(QStringLiteral("conversation_list_rename"), [this] {
        listView->startRename(QStringLiteral("7"));
        QCoreApplication::processEvents();
    });
    shoot(QStringLiteral("conversation_list_search"), [this] {
        // Matches "Straße names in München" (row 7), since the search ignores case and accents.
        listView->searchField()->setText(QStringLiteral("munchen"));
        listView->rebuildNow();
    });
    shoot(QStringLiteral("conversation_list_no_match"), [this] {
        // All the rows fit on the first page, so the no-match text needs no further page to load.
        listView->searchField()->setText(QStringLiteral("zzz"));
        listView->rebuildNow();
    });
    shoot(QStringLiteral("conversation_list_empty"), [this] {
        // The service stays empty for the rest of the test, and every later makeHost would load an
        // empty list, so this picture has to come last.
        service.conversations = Json::array();
        testutil::run(list->refresh());
    });
}

TEST_F(ConversationListScreenshotTest, RowMenuAndArchive) {
    // The row menu is a window of its own: it is grabbed by itself.
    screenshots::Loop loop;
    loop.sizes = {QSize(300, 640)};
    QPointer<QMenu> menu;
    // Builds the window much as loopFor does, but without the background palette, since only the
    // menu is in the picture.
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        toolkit::Theme::apply(theme);
        AppStrings::setCurrent(AppStrings(language));
        host = std::make_unique<QWidget>();
        host->setLayoutDirection(toolkit::layoutDirectionFor(language));
        host->resize(size);
        auto *column = new QVBoxLayout(host.get());
        column->setContentsMargins(0, 0, 0, 0);
        nav = new toolkit::Navigator(host.get());
        column->addWidget(nav);
        make();
        testutil::run(list->refresh());
        projects = std::make_unique<ProjectsController>(hub->api());
        listView = new ConversationListView(*list, {});
        // With projects set, the row menu also has its move entry.
        listView->setProjects(projects.get());
        nav->setFirstPage(listView);
    };
    loop.setUp = [&] {
        host->show();
        listView->rebuildNow();
        listView->openRowMenu(QStringLiteral("1"));
        menu = listView->openMenu();
        // On failure this leaves only the lambda, not the test, so the loop goes on with a null
        // target.
        ASSERT_NE(menu, nullptr);
    };
    loop.target = [&] { return menu.data(); };
    loop.resetHost = [&] {
        // The menu is closed and the events pumped while the view still exists, so that whatever
        // waits for the menu can finish before the window goes. The QPointer is null if the menu
        // is already gone.
        if (menu) menu->close();
        testutil::pump(std::chrono::milliseconds(10));
        host.reset();
        projects->dispose();
        projects.reset();
        list->dispose();
        list.reset();
    };
    screenshots::shootEach(QStringLiteral("conversation_row_menu"), loop);

    shoot(QStringLiteral("archived_conversations"), [this] { openArchive(); }, {QSize(300, 640), QSize(1000, 700)});
}

// The list and the archive page shown while the theme switches look as they do opened in that theme.
TEST_F(ConversationListScreenshotTest, TheListAndTheArchiveFollowAThemeSwitchWhileShown) {
    // The theme outlives the test, so light is put back however the test ends.
    const auto restore = qScopeGuard([] { toolkit::Theme::apply(AppTheme::light()); });
    const QList<std::pair<QString, std::function<void()>>> pages = {
        {QStringLiteral("conversation_list"), [] {}},
        {QStringLiteral("archived_conversations"), [this] { openArchive(); }},
    };
    // loopFor keeps a reference to open, which lives in pages and so outlasts the call.
    for (const auto &[name, open] : pages) {
        SCOPED_TRACE(name.toStdString());
        const testutil::ThemeSwitchPictures pictures =
            testutil::switchWhileShown(name, loopFor(open), QSize(300, 640));
        // Zero differing pixels are accepted: one widget left in the old colours is enough to
        // fail.
        EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
        EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
    }
}

// A list that failed to load shows its error in the new colours after a switch, at the size it has
// when opened in that theme (the view it replaced does not linger in the layout below it).
TEST_F(ConversationListScreenshotTest, AFailedListFollowsAThemeSwitchWhileShown) {
    const auto restore = qScopeGuard([] { toolkit::Theme::apply(AppTheme::light()); });
    // Added before any host is built, so the very first refresh fails. Once rows have loaded, a
    // failed reload keeps them and the error view would not appear.
    service.addFailure({.method = "GET", .path = "/assistant/conversations*", .status = 500, .times = -1});
    // The setUp function changes nothing; it checks that the error view is up, so that matching
    // pictures of some other state do not pass.
    const testutil::ThemeSwitchPictures pictures = testutil::switchWhileShown(
        QStringLiteral("conversation_list_failed"),
        loopFor([this] { ASSERT_TRUE(listView->statusView() && listView->statusView()->objectName() == "list-error"); }),
        QSize(300, 640));
    EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
    EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
}

} // namespace
