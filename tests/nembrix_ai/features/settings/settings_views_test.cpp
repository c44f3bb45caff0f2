// The assistant settings card and the memory card against the local fake service: their
// states, switches that follow the service, editing in place, and deletes with their undo bar.
#include "memory_json.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_section.h"
#include "nembrix_ai/features/settings/memory_section.h"
#include "nembrix_ai/features/settings/memory_text_field.h"

#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"
#include "toolkit/list_state_view.h"
#include "toolkit/model_switch.h"
#include "toolkit/snack_bar.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QSet>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using settingstest::memoriesOf;

// False means either that there is no such child or that it is hidden below root. isVisibleTo
// leaves root's own state out, so the answer does not depend on the window being on screen.
bool shown(const QWidget *root, const QString &key) {
    const auto *w = root->findChild<QWidget *>(key);
    return w && w->isVisibleTo(root);
}

// Gives each test a signed-in fake service and a shown window to place cards in. The window is
// declared after the service, so the cards left in it are destroyed while the service still
// exists.
class SettingsViewsTest : public ::testing::Test {
protected:
    FakeServiceHub fake;
    QWidget window;
    QVBoxLayout *column = new QVBoxLayout(&window);

    void SetUp() override {
        fake.signIn();
        window.resize(700, 900);
        window.show();
    }
    void TearDown() override {
        // An undo bar may still be open when a test ends; it is closed and its events are run
        // while the service is there to answer.
        if (auto *host = toolkit::SnackBarHost::of(&window)) host->clear();
        testutil::pump(5ms);
    }
    // Adds to the shown window and shows at once (a layout would show it only from the event loop).
    void place(QWidget *widget) {
        column->addWidget(widget);
        widget->show();
    }
    template <typename T = QWidget>
    T *find(const QString &key) {
        return window.findChild<T *>(key);
    }
    // Empty when no bar is open, which lets tests wait for a bar by waiting for text.
    QString snackText() {
        QWidget *bar = toolkit::SnackBarHost::of(&window)->currentBar();
        return bar ? bar->findChild<QLabel *>("snack-bar-text")->text() : QString();
    }
    int requests(const QByteArray &method, const QByteArray &path) {
        return int(fake.requests(method, path).size());
    }
};

// ---- The assistant settings card.

TEST_F(SettingsViewsTest, SettingsCardShowsProgressThenFailureThenSwitches) {
    AssistantSettingsController settings(fake.api());
    auto *section = new AssistantSettingsSection(&settings, nullptr, &window);
    place(section);
    EXPECT_FALSE(shown(section, "setting-eu-only")) << "nothing before the first load";

    // The delay keeps the request open long enough for the progress state to be seen, and the
    // failure applies to one request only.
    fake.service.addFailure({.path = "/assistant/settings", .status = 500, .delay = 50ms});
    // A QCoro task starts running when it is called, so the card is already loading before run
    // waits for the rest.
    QCoro::Task<> load = settings.load();
    EXPECT_TRUE(shown(section, "assistant-settings-progress"));
    testutil::run(std::move(load));
    EXPECT_FALSE(shown(section, "assistant-settings-progress"));
    ASSERT_TRUE(shown(section, "assistant-settings-retry"));

    // The failure was used up by the first load, so this retry succeeds.
    QTest::mouseClick(section->findChild<QPushButton *>("error-retry-button"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return settings.settings().has_value(); }));
    EXPECT_FALSE(shown(section, "assistant-settings-retry"));
    EXPECT_TRUE(shown(section, "setting-eu-only"));
    EXPECT_TRUE(shown(section, "setting-content-learning")) << "shown while there is no account summary";
    EXPECT_FALSE(shown(section, "assistant-settings-error"));
}

TEST_F(SettingsViewsTest, SwitchesMoveOnlyWithTheServicesAnswer) {
    AssistantSettingsController settings(fake.api());
    testutil::run(settings.load());
    auto *section = new AssistantSettingsSection(&settings, nullptr, &window);
    place(section);
    auto *euOnly = section->findChild<toolkit::ModelSwitch *>("setting-eu-only");
    ASSERT_TRUE(euOnly);

    fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .status = 403, .delay = 50ms});
    QTest::mouseClick(euOnly, Qt::LeftButton);
    // Read before the event loop has run again, so no answer can have arrived yet.
    EXPECT_FALSE(euOnly->isChecked()) << "no move before the answer";
    EXPECT_FALSE(euOnly->isEnabled()) << "disabled while saving";
    ASSERT_TRUE(testutil::waitUntil([&] { return !settings.saving(); }));
    EXPECT_FALSE(euOnly->isChecked());
    EXPECT_TRUE(euOnly->isEnabled());
    ASSERT_TRUE(shown(section, "assistant-settings-error"));
    EXPECT_FALSE(section->findChild<QLabel *>("assistant-settings-error")->text().isEmpty());

    QTest::mouseClick(euOnly, Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return euOnly->isChecked(); }));
    // The body names only the switch that was clicked; the other settings are not sent along.
    EXPECT_EQ(fake.requests("PATCH", "/assistant/settings").last().body, R"({"eu_only":true})");
    // A save that succeeds also removes the message left by the refused one.
    EXPECT_FALSE(shown(section, "assistant-settings-error"));
}

TEST_F(SettingsViewsTest, ContentLearningFollowsTheRecipesFeature) {
    AssistantSettingsController settings(fake.api());
    testutil::run(settings.load());
    MeController me(fake.api());
    auto *section = new AssistantSettingsSection(&settings, &me, &window);
    place(section);
    // Only a recipes entry other than true hides the switch: false and "yes" both do. A features
    // object without that entry, or null features, leaves it shown.
    const struct {
        Json features;
        bool shown;
    } cases[] = {
        {Json{{"recipes", false}}, false},
        {Json{{"recipes", true}}, true},
        {Json{{"recipes", "yes"}}, false},
        {Json{{"triggers", true}}, true},
        {nullptr, true},
    };
    EXPECT_TRUE(shown(section, "setting-content-learning")) << "no summary yet";
    // One card lives through all the cases, so the switch has to disappear and come back with each
    // refresh, as it does between the first two rows.
    for (const auto &c : cases) {
        fake.service.me["features"] = c.features;
        testutil::run(me.refresh());
        EXPECT_EQ(shown(section, "setting-content-learning"), c.shown) << c.features.dump();
    }
}

// ---- The memory card.

class MemorySectionTest : public SettingsViewsTest {
protected:
    std::shared_ptr<MemoryController> memories;
    MemorySection *section = nullptr;

    // Builds the card before the load, so the rows appear through the controller's changes. The
    // short undo time lets a delete run out within a test's wait; tests that need the bar to stay
    // set a longer one. Null settings mean a card without the memory switch.
    void open(Json list = memoriesOf(3), AssistantSettingsController *settings = nullptr) {
        fake.service.memories = std::move(list);
        memories = MemoryController::create(fake.api(), &fake.hub->session());
        section = new MemorySection(memories, settings, &window);
        section->undoDuration = 150ms;
        place(section);
        testutil::run(memories->load());
    }
    // Takes the order from the controller and checks that each note has a visible row. It uses
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    QStringList rowIds() {
        QStringList out;
        for (const Memory &m : memories->memories()) {
            EXPECT_TRUE(shown(section, "memory-" + m.id)) << m.id.toStdString();
            out << m.id;
        }
        return out;
    }
    void typeInto(const QString &key, const QString &text) {
        auto *field = find<MemoryTextField>(key);
        ASSERT_TRUE(field) << key.toStdString();
        field->setText(text);
    }
    // Waits for the bar to go by itself, so it suits the short undo time set in open, not the 60
    // seconds some tests choose.
    bool barClosed() {
        return testutil::waitUntil([&] { return toolkit::SnackBarHost::of(&window)->currentBar() == nullptr; });
    }
};

TEST_F(MemorySectionTest, ShowsProgressFailureEmptyAndRows) {
    fake.service.addFailure({.path = "/assistant/memories", .status = 500, .delay = 50ms});
    fake.service.memories = Json::array();
    // Set up by hand because open waits for the load to finish, and the progress state would be
    // over before it could be checked.
    memories = MemoryController::create(fake.api());
    section = new MemorySection(memories, nullptr, &window);
    place(section);
    QCoro::Task<> load = memories->load();
    EXPECT_TRUE(shown(section, "list-progress"));
    EXPECT_FALSE(shown(section, "memory-add-field"));
    testutil::run(std::move(load));
    ASSERT_TRUE(shown(section, "error-retry-button"));
    // The add field stays away after a failed load too; it comes with the first list that arrives,
    // even an empty one.
    EXPECT_FALSE(shown(section, "memory-add-field"));

    QTest::mouseClick(section->findChild<QPushButton *>("error-retry-button"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return memories->loaded(); }));
    EXPECT_TRUE(shown(section, "memory-empty"));
    EXPECT_EQ(section->findChild<QLabel *>("memory-empty")->text(), "No saved notes yet.");
    EXPECT_TRUE(shown(section, "memory-add-field"));
    EXPECT_FALSE(shown(section, "setting-memory")) << "no switch without the settings";

    fake.service.memories = Json::array({Json{{"id", 7}, {"text", "<b>not bold</b>"}}});
    testutil::run(memories->load());
    ASSERT_TRUE(shown(section, "memory-7"));
    auto *text = section->findChild<QWidget *>("memory-7")->findChild<QLabel *>("memory-text");
    EXPECT_EQ(text->text(), "<b>not bold</b>");
    // Plain text format is what keeps the tags visible as typed; a label left to detect the format
    // could render them as bold.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_FALSE(shown(section, "memory-empty"));
}

TEST_F(MemorySectionTest, MemorySwitchFollowsTheSettings) {
    AssistantSettingsController settings(fake.api());
    // The settings are passed in unloaded, so the switch has no value to show and stays hidden
    // until the load below.
    open(memoriesOf(1), &settings);
    EXPECT_FALSE(shown(section, "setting-memory"));
    testutil::run(settings.load());
    auto *memory = find<toolkit::ModelSwitch>("setting-memory");
    ASSERT_TRUE(memory && memory->isVisibleTo(section));
    EXPECT_TRUE(memory->isChecked());
    QTest::mouseClick(memory, Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !memory->isChecked(); }));
    EXPECT_EQ(fake.requests("PATCH", "/assistant/settings").last().body, R"({"memory":false})");
}

TEST_F(MemorySectionTest, AddsTrimmedTextAndKeepsItWhenRefused) {
    open();
    auto *add = find<QPushButton>("memory-add");
    EXPECT_FALSE(add->isEnabled()) << "nothing to add";
    // Spaces alone trim to nothing, so they do not enable the button.
    typeInto("memory-add-field", "   ");
    EXPECT_FALSE(add->isEnabled());

    // Spaces at both ends and a trailing newline: the request must carry the trimmed text while
    // the field keeps exactly what was typed.
    typeInto("memory-add-field", "  Answers in British English \n");
    ASSERT_TRUE(add->isEnabled());
    fake.service.addFailure({.method = "POST", .path = "/assistant/memories", .status = 500});
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !snackText().isEmpty(); }));
    // A refused note stays in the field untrimmed, ready to be sent again.
    EXPECT_EQ(find<MemoryTextField>("memory-add-field")->text(), "  Answers in British English \n");
    EXPECT_EQ(memories->memories().size(), 3);

    // Return sends the note instead of starting a new line, and the retry succeeds because the
    // failure covered one request.
    QTest::keyClick(find<MemoryTextField>("memory-add-field")->editor(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return memories->memories().size() == 4; }));
    EXPECT_EQ(fake.requests("POST", "/assistant/memories").last().body, R"({"text":"Answers in British English"})");
    EXPECT_EQ(find<MemoryTextField>("memory-add-field")->text(), "");
    EXPECT_TRUE(shown(section, "memory-" + memories->memories().last().id));
}

// Every note shows its Edit and Delete buttons, whether or not the pointer is over its row: a
// click where a button stands lands on it, not on the row behind it.
TEST_F(MemorySectionTest, EveryRowShowsItsButtonsWithoutThePointer) {
    open();
    // Moves the pointer well outside the window, so no row is hovered.
    QCursor::setPos(window.mapToGlobal(QPoint(-400, -400)));
    testutil::pump(300ms); // longer than any fade
    for (const QString &id : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")})
        for (const QString &button : {QStringLiteral("memory-edit-"), QStringLiteral("memory-delete-")}) {
            SCOPED_TRACE((button + id).toStdString());
            auto *row = find("memory-" + id);
            auto *b = find<QToolButton>(button + id);
            ASSERT_TRUE(row && b && b->isVisible());
            // Converted to the row's coordinates, which childAt expects.
            const QPoint middle = b->mapTo(row, b->rect().center());
            // childAt gives the innermost widget at the point, or null for the bare row. A part
            // inside the button counts as a hit, and null fails because it has no ancestor.
            QWidget *hit = row->childAt(middle);
            EXPECT_TRUE(hit == b || b->isAncestorOf(hit)) << "the pointer would hit "
                                                          << (hit ? hit->objectName().toStdString() : "the row");
            // An opacity effect on the button or its container could make it invisible while
            // isVisible still says true.
            EXPECT_FALSE(b->graphicsEffect() || b->parentWidget()->graphicsEffect()) << "not faded out";
        }
}

// A note deleted from the keyboard takes its buttons along; the keyboard goes to the add field,
// and what is typed next is a new note, not lost on a control elsewhere.
TEST_F(MemorySectionTest, AfterADeleteFromTheKeyboardTheNextKeysGoToTheAddField) {
    open();
    // Keeps the undo bar open throughout, so its closing cannot move the focus during the test.
    section->undoDuration = 60s;
    auto *del = find<QToolButton>("memory-delete-2");
    del->setFocus(Qt::TabFocusReason);
    QTest::keyClick(del, Qt::Key_Space);
    testutil::pump(10ms);
    ASSERT_FALSE(shown(section, "memory-2"));
    ASSERT_TRUE(QApplication::focusWidget());
    // The keys go to whichever widget holds the focus, not to the add field by name; finding them
    // there proves where the focus went.
    QTest::keyClicks(QApplication::focusWidget(), "next");
    EXPECT_EQ(find<MemoryTextField>("memory-add-field")->text(), "next");
}

TEST_F(MemorySectionTest, EditingInPlace) {
    open();
    QTest::mouseClick(find<QToolButton>("memory-edit-2"), Qt::LeftButton);
    ASSERT_EQ(section->editingId(), std::optional<QString>("2"));
    ASSERT_TRUE(find<MemoryTextField>("memory-field-2"));
    EXPECT_EQ(find<MemoryTextField>("memory-field-2")->text(), "note 2");

    // The same text, trimmed, closes the editor without a request.
    typeInto("memory-field-2", "  note 2  ");
    // Trimming gives "note 2" again, equal to the stored text, so saving has nothing to send.
    QTest::mouseClick(find<QPushButton>("memory-save-2"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !section->editingId(); }));
    EXPECT_EQ(requests("PATCH", "/assistant/memories/2"), 0);

    // A tap on another row starts editing it; a refused save keeps the editor and its text.
    QTest::mouseClick(find("memory-3"), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_EQ(section->editingId(), std::optional<QString>("3"));
    typeInto("memory-field-3", "Prefers metric units");
    fake.service.addFailure({.method = "PATCH", .path = "/assistant/memories/3", .status = 500});
    QTest::mouseClick(find<QPushButton>("memory-save-3"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !snackText().isEmpty(); }));
    // Editor and text both survive the refusal, which lets the Return below save without typing
    // again.
    EXPECT_EQ(section->editingId(), std::optional<QString>("3"));
    EXPECT_EQ(find<MemoryTextField>("memory-field-3")->text(), "Prefers metric units");

    QTest::keyClick(find<MemoryTextField>("memory-field-3")->editor(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return !section->editingId(); }));
    // Index 2 is still note 3: saving changes the text and leaves the note in its place.
    EXPECT_EQ(memories->memories()[2].text, "Prefers metric units");
    EXPECT_EQ(find("memory-3")->findChild<QLabel *>("memory-text")->text(), "Prefers metric units");

    // Cancel drops the unsaved text.
    QTest::mouseClick(find<QToolButton>("memory-edit-1"), Qt::LeftButton);
    typeInto("memory-field-1", "draft");
    QTest::mouseClick(find<QPushButton>("memory-cancel-1"), Qt::LeftButton);
    // No wait here, since cancelling needs no answer from the service.
    EXPECT_FALSE(section->editingId());
    EXPECT_EQ(requests("PATCH", "/assistant/memories/1"), 0);
}

// The steps run on one card and build on each other. Of four notes, the first step keeps all, the
// second removes note 2, and the third removes note 1 and restores note 4, leaving 3 and 4.
TEST_F(MemorySectionTest, DeletesWithUndo) {
    open(memoriesOf(4));
    struct Step {
        const char *name;
        std::function<void()> act;
        QStringList ids;
        int deletes;
    };
    const Step steps[] = {
        {"undo within the time puts it back without a request",
         [&] {
             // Set before the click, so that the bar this delete opens gets the new time.
             section->undoDuration = 60s;
             QTest::mouseClick(find<QToolButton>("memory-delete-2"), Qt::LeftButton);
             QTest::mouseClick(find<QPushButton>("snack-bar-action"), Qt::LeftButton);
         },
         {"1", "2", "3", "4"}, 0},
        {"the time running out sends it",
         [&] {
             section->undoDuration = 150ms;
             QTest::mouseClick(find<QToolButton>("memory-delete-2"), Qt::LeftButton);
             EXPECT_EQ(snackText(), "Note deleted");
             EXPECT_TRUE(barClosed());
             testutil::waitUntil([&] { return memories->pendingDeletes().isEmpty(); });
         },
         {"1", "3", "4"}, 1},
        {"a second delete sends the first at once",
         [&] {
             section->undoDuration = 60s; // only the second bar can close the first one
             QTest::mouseClick(find<QToolButton>("memory-delete-1"), Qt::LeftButton);
             QTest::mouseClick(find<QToolButton>("memory-delete-4"), Qt::LeftButton);
             // With a minute still left on the first bar, only the second delete can have sent
             // this request.
             EXPECT_TRUE(testutil::waitUntil([&] { return requests("DELETE", "/assistant/memories/1") == 1; }));
             EXPECT_EQ(requests("DELETE", "/assistant/memories/4"), 0);
             // The open bar now belongs to note 4; note 1 has been sent and can no longer be
             // undone.
             QTest::mouseClick(find<QPushButton>("snack-bar-action"), Qt::LeftButton);
         },
         {"3", "4"}, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        testutil::pump(20ms);
        EXPECT_EQ(rowIds(), s.ids);
        // The count covers the whole test, not one step: 0, then 1, then 2.
        EXPECT_EQ(requests("DELETE", "/assistant/memories/*"), s.deletes);
    }
}

TEST_F(MemorySectionTest, ARefusedDeleteComesBackWithTheAccountsErrorText) {
    open();
    fake.service.addFailure({.method = "DELETE", .path = "/assistant/memories/2", .status = 500});
    QTest::mouseClick(find<QToolButton>("memory-delete-2"), Qt::LeftButton);
    // Closing the bar by anything but its undo action sends the delete, so the test need not wait
    // for the time to run out.
    toolkit::SnackBarHost::of(&window)->hideCurrent(toolkit::SnackBarClosedReason::dismiss);
    // The click has already brought the list down to two, so a size of three means the refused
    // note is back.
    ASSERT_TRUE(testutil::waitUntil([&] { return memories->memories().size() == 3; }));
    // The note returns to its old place between 1 and 3, not to the end.
    EXPECT_EQ(rowIds(), (QStringList{"1", "2", "3"}));
    ASSERT_TRUE(testutil::waitUntil([&] { return !snackText().isEmpty(); }));
    // The deletion message must have given way to another text, the one about the failure.
    EXPECT_NE(snackText(), "Note deleted");
}

TEST_F(MemorySectionTest, TheLimitCountsPendingDeletes) {
    open(memoriesOf(100));
    EXPECT_FALSE(find("memory-add-field")->isEnabled());
    EXPECT_TRUE(shown(section, "memory-full"));
    QTest::mouseClick(find<QToolButton>("memory-delete-50"), Qt::LeftButton);
    // The list shrinks at once, but 99 shown plus one pending still makes 100, so the card stays
    // full. Otherwise an undo could bring the list to 101.
    EXPECT_EQ(memories->memories().size(), 99);
    EXPECT_FALSE(find("memory-add-field")->isEnabled()) << "99 shown and one pending";
    EXPECT_TRUE(shown(section, "memory-full"));
    ASSERT_TRUE(barClosed());
    // The place is freed only when the service has confirmed the delete, which can be later than
    // the bar's closing.
    ASSERT_TRUE(testutil::waitUntil([&] { return find("memory-add-field")->isEnabled(); }));
    EXPECT_FALSE(shown(section, "memory-full"));
    EXPECT_EQ(requests("DELETE", "/assistant/memories/50"), 1);
}

TEST_F(MemorySectionTest, ADeleteIsSentAfterTheCardIsGone) {
    open();
    QTest::mouseClick(find<QToolButton>("memory-delete-1"), Qt::LeftButton);
    // A weak pointer observes the controller without keeping it alive.
    std::weak_ptr<MemoryController> watched = memories;
    memories->dispose();
    memories.reset();
    // The card goes while its undo bar stays: the bar belongs to the window's host, not to the
    // section.
    delete section;
    section = nullptr;
    ASSERT_TRUE(barClosed());
    ASSERT_TRUE(testutil::waitUntil([&] { return requests("DELETE", "/assistant/memories/1") == 1; }));
    // The test and the card have let go by now, so whatever held the controller for the pending
    // delete must release it once that is sent.
    EXPECT_TRUE(testutil::waitUntil([&] { return watched.expired(); })) << "released once committed";
}

} // namespace
