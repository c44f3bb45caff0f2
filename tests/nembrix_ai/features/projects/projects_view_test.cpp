// The projects page, the sidebar block, the project chip and the two dialogs.
#include "projects_fixture.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "toolkit/collapsible_section.h"
#include "toolkit/elided_label.h"
#include "toolkit/list_state_view.h"

#include <QLineEdit>
#include <QPushButton>

using namespace projecttest;

namespace {

class ProjectsViewTest : public ProjectsTest {
protected:
    Window w;
    // Ids handed to the callbacks that open a project, in the order they came.
    QStringList openedIds;

    // Starts the name dialog over the window and answers it through `act`.
    std::optional<QString> nameDialog(const QString &initial, const std::function<void(QLineEdit *)> &act) {
        // The task runs on while the dialog is open, which lets the code below find the field and
        // act on it.
        auto result = start(showProjectNameDialog(w.nav, QStringLiteral("Rename project"), initial));
        auto *edit = w.inDialog<QLineEdit>(QStringLiteral("project-name"));
        EXPECT_TRUE(edit);
        // EXPECT does not leave the function, so a missing field has to be caught here before it
        // is used.
        if (!edit) return std::nullopt;
        EXPECT_TRUE(edit->hasFocus());
        // The selection still has its outer spaces: "  Old " is selected in full and trimmed only
        // in the result. At most 120 characters are compared, the limit the last case of the name
        // test checks.
        EXPECT_EQ(edit->selectedText(), initial.left(120)) << "the whole text is selected";
        act(edit);
        EXPECT_TRUE(testutil::waitUntil([&] { return result->done; }));
        // The outer optional says whether the task produced a value, the inner one whether the
        // dialog gave a name; both kinds of none come back as no name.
        if (!result->value) return std::nullopt;
        return *result->value;
    }
};

TEST_F(ProjectsViewTest, TheNameDialogYieldsTheTrimmedNameOrNone) {
    struct Case {
        const char *name;
        QString initial;
        std::function<void(QLineEdit *)> act;
        std::optional<QString> expected;
    };
    // Returns an action that types the text and then ends the dialog: "enter" and "escape" are
    // keys, anything else is the object name of a button to press. The values are captured by copy
    // because the action runs after this call has returned.
    const auto typeAnd = [this](QString typed, const char *key) {
        return [this, typed, key](QLineEdit *edit) {
            QTest::keyClicks(edit, typed);
            if (QString(key) == "enter") QTest::keyClick(edit, Qt::Key_Return);
            else if (QString(key) == "escape") QTest::keyClick(edit, Qt::Key_Escape);
            else press(w, QString::fromLatin1(key));
        };
    };
    // Typing replaces the selected text, so "  New name  " over "Old" gives "New name" and not a
    // mixture. Saving "  Old " untouched gives "Old", while three spaces trim to nothing and count
    // as no name, just like Escape, the cancel button or a click outside. Of 130 typed characters
    // 120 are kept.
    const QList<Case> cases{
        {"typed over the selection and saved", "Old", typeAnd("  New name  ", "project-name-save"), "New name"},
        {"Enter saves", "", typeAnd("Thesis", "enter"), "Thesis"},
        {"only spaces", "Old", typeAnd("   ", "project-name-save"), std::nullopt},
        {"kept as it was", "  Old ", [this](QLineEdit *) { press(w, "project-name-save"); }, "Old"},
        {"Escape", "Old", typeAnd("New", "escape"), std::nullopt},
        {"cancelled", "Old", [this](QLineEdit *) {
             const auto buttons = w.dialog()->findChildren<QPushButton *>();
             for (QPushButton *b : buttons)
                 if (b->text() == texts().cancel()) QTest::mouseClick(b, Qt::LeftButton);
         }, std::nullopt},
        {"a click outside", "Old", [this](QLineEdit *) { QTest::mouseClick(w.dialog(), Qt::LeftButton, {}, QPoint(3, 3)); },
         std::nullopt},
        {"cut at 120 characters", "", typeAnd(QString(130, 'x'), "project-name-save"),
         QString(120, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameDialog(c.initial, c.act), c.expected);
        // The dialog must be gone before the next case, or the lookup by object name could find
        // the old field.
        EXPECT_FALSE(w.dialog());
    }
}

// A dismissal must leave a conversation where it is, while choosing no project takes it out of its
// project, so the two results may not look alike.
TEST_F(ProjectsViewTest, TheMoveDialogTellsDismissalFromNoProject) {
    seed({project(1, "Launch"), project(2, "<b>Thesis</b>")});
    testutil::run(makeProjects().refresh());
    struct Case {
        const char *name;
        // None means the conversation is in no project yet, and then "move-to-none" starts out
        // checked.
        std::optional<QString> current;
        QString click; // empty: dismiss with Escape
        QString checked;
        std::optional<std::optional<QString>> expected; // outer none: no choice at all
    };
    // For "no project chosen" the dialog opens with "move-to-1" checked and the click yields a
    // choice whose id is none: the outer optional is set and the inner one empty. Escape in the
    // first case leaves the outer one empty. Choosing the current project again still counts as a
    // choice.
    const QList<Case> cases{
        {"dismissed", QStringLiteral("1"), QString(), "move-to-1", std::nullopt},
        {"no project chosen", QStringLiteral("1"), "move-to-none", "move-to-1", std::optional<QString>()},
        {"a project chosen", std::nullopt, "move-to-2", "move-to-none", std::optional<QString>("2")},
        {"the current one chosen again", QStringLiteral("2"), "move-to-2", "move-to-2", std::optional<QString>("2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = start(showMoveToProjectDialog(w.nav, c.current, projects->items()));
        ASSERT_TRUE(w.dialog());
        QStringList checked;
        // Gathers every checked option, so the comparison fails both when the wrong one is checked
        // and when more than one is.
        for (const QString key : {"move-to-1", "move-to-2", "move-to-none"}) {
            auto *option = w.inDialog<QAbstractButton>(key);
            ASSERT_TRUE(option) << key.toStdString();
            if (option->isChecked()) checked << key;
        }
        EXPECT_EQ(checked, QStringList{c.checked});
        // The name reaches the button with its angle brackets intact.
        EXPECT_EQ(w.inDialog<QAbstractButton>("move-to-2")->text(), "<b>Thesis</b>");
        if (c.click.isEmpty()) QTest::keyClick(w.dialog(), Qt::Key_Escape);
        else EXPECT_TRUE(press(w, c.click));
        ASSERT_TRUE(testutil::waitUntil([&] { return result->done; }));
        // The task is done, so its value can be read; what it holds is still none after a
        // dismissal.
        const std::optional<ProjectChoice> choice = *result->value;
        // Has to stop the test on a mismatch, because the next line reads the expected value
        // whenever there is a choice.
        ASSERT_EQ(choice.has_value(), c.expected.has_value());
        if (choice) { EXPECT_EQ(choice->id, *c.expected); }
    }
}

// Walks the page through loading, failure, an empty list and a filled one, with a new controller
// and screen each time.
TEST_F(ProjectsViewTest, TheProjectsPageShowsOneListState) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *state; // "progress", "error", "empty", "rows"
    };
    const QList<Case> cases{
        {"loading with nothing listed", [this] { env.hold("GET", "/assistant/projects"); }, "progress"},
        {"failed with nothing listed", [this] { env.script("GET", "/assistant/projects", 500); }, "error"},
        {"nothing listed", [this] { seed({}); }, "empty"},
        {"listed", [this] { seed({project(1, "Launch"), project(2, "Thesis")}); }, "rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case stored; the error case, for one, leaves project 3 behind.
        service.projects = Json::array();
        c.arrange();
        ProjectsController &list = makeProjects();
        // Started and not awaited: in the loading case the reply is held back, so waiting here
        // would never end.
        auto refresh = start(list.refresh());
        auto *screen = new ProjectsScreen(list, [](QWidget *, const QString &) {});
        w.nav->pushPage(screen);
        // The loading case is ready once its request is being held, the others once the refresh
        // has finished.
        if (QString(c.state) == "progress") ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
        else ASSERT_TRUE(testutil::waitUntil([&] { return refresh->done; }));
        auto *states = screen->findChild<toolkit::ListStateView *>();
        ASSERT_TRUE(states);
        const QString state = QString::fromLatin1(c.state);
        // The state view gives way to the rows, so it is visible in every case but the last.
        EXPECT_EQ(states->isVisibleTo(screen), state != "rows");
        if (state == "progress") { EXPECT_EQ(states->state(), toolkit::ListState::progress); }
        if (state == "error") {
            EXPECT_EQ(states->state(), toolkit::ListState::error);
            ASSERT_TRUE(screen->findChild<ErrorRetry *>());
            // The retry refreshes the list.
            seed({project(3, "Back")});
            // The scripted 500 was used up by the first request, so the retry gets the newly
            // seeded list. Only that reply contains project 3, which proves that a new request was
            // made.
            press(w, "error-retry-button");
            ASSERT_TRUE(testutil::waitUntil([&] { return !list.items().isEmpty(); }));
            EXPECT_TRUE(screen->findChild<QAbstractButton *>("project-3"));
        }
        if (state == "empty") { EXPECT_EQ(states->emptyLabel()->text(), texts().noProjects()); }
        if (state == "rows") {
            EXPECT_TRUE(screen->findChild<QAbstractButton *>("project-1"));
            EXPECT_TRUE(screen->findChild<QAbstractButton *>("project-2"));
        }
        // Without the release, the refresh of the loading case could not finish and the wait below
        // would time out.
        if (service.heldCount()) service.releaseHeld();
        // Closes the screen before the next case replaces the controller it was built on.
        w.nav->popUntilFirst();
        ASSERT_TRUE(testutil::waitUntil([&] { return refresh->done; }));
    }
}

TEST_F(ProjectsViewTest, CreatingFromThePageOpensTheNewProjectOrSaysWhyNot) {
    seed({project(1, "Launch")});
    ProjectsController &list = makeProjects();
    testutil::run(list.refresh());
    auto *screen = new ProjectsScreen(list, [this](QWidget *, const QString &id) { openedIds << id; });
    w.nav->pushPage(screen);

    ASSERT_TRUE(press(w, "projects-new"));
    QTest::keyClicks(w.inDialog<QLineEdit>("project-name"), "  Thesis ");
    ASSERT_TRUE(press(w, "project-name-save"));
    // The callback runs only after the service has answered, so the id is waited for and not read
    // straight after the press.
    ASSERT_TRUE(testutil::waitUntil([&] { return !openedIds.isEmpty(); }));
    // The new project goes to the head of the list, before "Launch", and its name has lost the
    // outer spaces.
    EXPECT_EQ(list.items().first().name, "Thesis");
    EXPECT_EQ(openedIds, QStringList{list.items().first().id});
    EXPECT_TRUE(screen->findChild<QAbstractButton *>("project-" + openedIds[0]));

    // A refusal is said in a snack bar and opens nothing.
    env.script("POST", "/assistant/projects", 500);
    ASSERT_TRUE(press(w, "projects-new"));
    QTest::keyClicks(w.inDialog<QLineEdit>("project-name"), "Other");
    ASSERT_TRUE(press(w, "project-name-save"));
    // The message is the sign that the refusal has been handled; only then do the checks that
    // nothing was opened or added mean anything.
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
    EXPECT_EQ(openedIds.size(), 1);
    // "Launch" and "Thesis"; the refused "Other" was not added.
    EXPECT_EQ(list.items().size(), 2);

    // A blank name sends nothing.
    const int posts = env.count("POST", "/assistant/projects");
    ASSERT_TRUE(press(w, "projects-new"));
    QTest::keyClicks(w.inDialog<QLineEdit>("project-name"), "   ");
    ASSERT_TRUE(press(w, "project-name-save"));
    // There is no event to wait for when nothing is sent, so the loop runs for a moment to let an
    // unwanted request show itself.
    testutil::pump(30ms);
    EXPECT_EQ(env.count("POST", "/assistant/projects"), posts);

    // Rows open their project.
    ASSERT_TRUE(press(w, "project-1"));
    EXPECT_EQ(openedIds.last(), "1");
}

// One section stays on screen throughout, so each step also checks that it follows changes in the
// controller without being rebuilt.
TEST_F(ProjectsViewTest, TheSidebarBlockOpensClosesAndCreates) {
    ProjectsController &list = makeProjects();
    testutil::run(list.refresh());
    QStringList created;
    auto *section = new ProjectsSection(list, [this](const QString &id) { openedIds << id; },
                                        [&created](const QString &id) { created << id; });
    w.nav->pushPage(section);
    const auto rowKeys = [&] {
        testutil::pump(5ms); // rows added to a shown list show on the next turn of the loop
        QStringList keys;
        // Keeps the project rows and the create row. "projects-new" needs its own test because it
        // does not start with "project-"; for the same reason "projects-toggle" stays out of the
        // list. Visibility is taken relative to the section, so hidden rows drop out.
        for (QAbstractButton *b : section->findChildren<QAbstractButton *>())
            if (b->isVisibleTo(section) && (b->objectName().startsWith("project-") || b->objectName() == "projects-new"))
                keys << b->objectName();
        return keys;
    };
    EXPECT_EQ(rowKeys(), QStringList{"projects-new"}) << "an empty list shows only the create row";
    EXPECT_FALSE(section->findChild<ErrorRetry *>());

    seed({project(1, "Launch"), project(2, "Thesis")});
    testutil::run(list.refresh());
    EXPECT_EQ(rowKeys(), (QStringList{"project-1", "project-2", "projects-new"}));
    ASSERT_TRUE(press(w, "project-2"));
    EXPECT_EQ(openedIds, QStringList{"2"});

    // Closing hides the rows; the state is the controller's.
    ASSERT_TRUE(press(w, "projects-toggle"));
    EXPECT_FALSE(list.expanded());
    EXPECT_TRUE(rowKeys().isEmpty());
    // Reopened through the controller and not by a click, which shows that the section listens to
    // the controller's state.
    list.toggleExpanded();
    EXPECT_EQ(rowKeys().size(), 3);

    // A failed refresh shows nothing here.
    env.script("GET", "/assistant/projects", 500);
    testutil::run(list.refresh());
    // The two projects and the create row from before: a failed refresh keeps the rows already
    // loaded.
    EXPECT_EQ(rowKeys().size(), 3);
    EXPECT_FALSE(section->findChild<ErrorRetry *>());

    ASSERT_TRUE(press(w, "projects-new"));
    QTest::keyClicks(w.inDialog<QLineEdit>("project-name"), "Fresh");
    ASSERT_TRUE(press(w, "project-name-save"));
    ASSERT_TRUE(testutil::waitUntil([&] { return !created.isEmpty(); }));
    // As on the projects page, the new project comes first, and the id passed to the callback is
    // the one its row carries.
    EXPECT_EQ(rowKeys().first(), "project-" + created[0]);

    // A new sign-in's controller starts open.
    ProjectsController next(env.api());
    EXPECT_TRUE(next.expanded());
}

// The chip shows a name only if it has a controller, a project id, a listed project with that id
// and a name that is not empty. When one of these is lacking it hides and asks for no room.
TEST_F(ProjectsViewTest, TheChipTakesNoSpaceWithoutAName) {
    seed({project(1, "Launch"), project(2, "")});
    ProjectsController &list = makeProjects();
    testutil::run(list.refresh());
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    // isVisible() is true only if the parents are shown too, so the host is on screen before a
    // chip is checked.
    w.nav->pushPage(host);
    struct Case {
        const char *name;
        ProjectsController *controller;
        std::optional<QString> projectId;
        QString shown;
    };
    // Each case after the first lacks one thing: the name, the listing, the id or the controller.
    const QList<Case> cases{
        {"a listed project", &list, QStringLiteral("1"), "Launch"},
        {"an empty name", &list, QStringLiteral("2"), ""},
        {"not listed", &list, QStringLiteral("9"), ""},
        {"no project", &list, std::nullopt, ""},
        {"no controller", nullptr, QStringLiteral("1"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *chip = new ProjectLabel(c.controller, c.projectId, host);
        row->addWidget(chip);
        testutil::pump(5ms);
        EXPECT_EQ(chip->name(), c.shown);
        EXPECT_EQ(chip->isVisible(), !c.shown.isEmpty());
        // A zero size hint matters besides being hidden, as it tells a layout that the chip wants
        // no room.
        if (c.shown.isEmpty()) EXPECT_EQ(chip->sizeHint(), QSize(0, 0));
        else EXPECT_LE(chip->sizeHint().width(), ProjectLabel::maxWidth);
        // Leaves the row empty for the next case; deleting the chip also takes it out of the
        // layout.
        delete chip;
    }

    // It follows renames and removals, and shows again when the name comes back.
    auto *chip = new ProjectLabel(&list, QStringLiteral("1"), host);
    row->addWidget(chip);
    EXPECT_EQ(chip->objectName(), "chat-project");
    // A copy, so the edit reaches the list and the chip only through put().
    Project renamed = *list.byId(QStringLiteral("1"));
    renamed.name = QString(300, QLatin1Char('w'));
    list.put(renamed);
    // name() gives all 300 characters; only the width is limited, so a long name is cut in display
    // and not in the data.
    EXPECT_EQ(chip->name(), renamed.name);
    EXPECT_LE(chip->sizeHint().width(), ProjectLabel::maxWidth);
    list.removed(QStringLiteral("1"));
    EXPECT_FALSE(chip->isVisible());
    // put() adds a project that is no longer listed as well as replacing one that is. The chip has
    // kept its id "1", so it finds the name again.
    list.put(renamed);
    EXPECT_TRUE(chip->isVisible());
}

} // namespace
