// One project's page against the local fake service: what it shows, its edits, uploads, the delete
// confirmation, and a project that goes away while the page is open.
#include "projects_fixture.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/projects/project_screen.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "support/file_dialog_user.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/elided_label.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>

using namespace projecttest;

namespace {

// The unit follows the byte count before rounding: 1048575 is still below 1048576, so it reads
// 1024 KB and not 1.0 MB. The value then goes to the nearest step: 1535 bytes are about 1.499 KB
// and give 1 KB, while 1536 are exactly 1.5 KB and give 2 KB. In the same way 1101004 bytes lie
// just under 1.05 MB and give 1.0, and one byte more gives 1.1. The largest qint64 shows that
// rounding does not overflow.
TEST(FormatFileSize, WholeKilobytesBelowAMegabyteAndTenthsAbove) {
    const QList<std::pair<qint64, const char *>> cases{
        {0, "0 B"},          {1, "1 B"},           {1023, "1023 B"},      {1024, "1 KB"},
        {1535, "1 KB"},      {1536, "2 KB"},       {1048575, "1024 KB"},  {1048576, "1.0 MB"},
        {1572864, "1.5 MB"}, {1101004, "1.0 MB"},  {1101005, "1.1 MB"},   {10485760, "10.0 MB"},
        {std::numeric_limits<qint64>::max(), "8796093022208.0 MB"},
    };
    for (const auto &[bytes, text] : cases) EXPECT_EQ(formatFileSize(bytes), QString::fromLatin1(text)) << bytes;
}

// A task that is over as soon as it is called. back() hands it out when no promise is set, so a
// page that awaits its callback goes on without a wait.
QCoro::Task<> finished() {
    co_return;
}

// Holds what a page needs around it: a window to push it on, callbacks that record the ids they
// are given, and a file picker the test can replace. A test seeds the service, creates the
// controllers, opens the page and then looks its widgets up by object name.
class ProjectScreenTest : public ProjectsTest {
protected:
    Window w;
    // Null unless a test creates it. The page takes the raw pointer when it is opened, so a test
    // that wants a conversation list has to create it first.
    std::unique_ptr<ConversationListController> conversationList;
    QStringList openedConversations;
    QStringList newChats;
    // While set, the callbacks end only when the test finishes it: the user is away.
    std::shared_ptr<QPromise<void>> away;
    // Becomes null by itself when the page is destroyed, so find() gives null then instead of
    // reaching into a deleted widget.
    QPointer<ProjectScreen> screen;
    // Copied while the fixture is built, before a test body can replace the global picker, so
    // TearDown() can put the real one back for the tests that follow.
    ProjectFilePicker savedPicker = pickProjectFiles;

    // The order matters: the page holds raw pointers to both controllers, so it is popped before
    // the conversation list is disposed and before the base class cleans up its own part.
    void TearDown() override {
        pickProjectFiles = savedPicker;
        w.nav->popUntilFirst();
        if (conversationList) conversationList->dispose();
        conversationList.reset();
        ProjectsTest::TearDown();
    }

    // Not a coroutine itself: it picks one of two tasks at the moment of the call. A test must
    // therefore set away before it presses the button; setting it later does not delay a callback
    // that has already returned.
    QCoro::Task<> back() {
        if (!away) return finished();
        return toolkit::awaitShared(away->future());
    }

    // The projects list is read here as a raw pointer too, so makeProjects() has to come before
    // this call. Both callbacks note their id before they return the task, which lets a test see
    // the call while the user is still away.
    ProjectScreen *openPage(const QString &id) {
        screen = new ProjectScreen(
            id, env.api(), projects.get(), conversationList.get(),
            [this](QWidget *, QString conversationId) {
                openedConversations << conversationId;
                return back();
            },
            [this](QWidget *, QString projectId) {
                newChats << projectId;
                return back();
            });
        w.nav->pushPage(screen);
        return screen;
    }
    // Opens the page and waits for its load.
    ProjectScreen *openLoaded(const QString &id) {
        ProjectScreen *page = openPage(id);
        // The project and its conversations load separately, so both flags have to drop. This is
        // an EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(testutil::waitUntil(
            [&] { return !page->controller()->loading() && !page->controller()->loadingConversations(); }));
        // The flags belong to the controller, not to the widgets. A short turn of the event loop
        // gives the page time to catch up before a test looks at it.
        testutil::pump(5ms);
        return page;
    }

    template <typename T = QWidget>
    T *find(const QString &key) const {
        // The key is the widget's object name. The result is also null when a widget has that name
        // but is not a T. The helpers below use the result unchecked, so they need an open page
        // that has the widget.
        return screen ? screen->findChild<T *>(key) : nullptr;
    }
    QString titleText() const { return find<toolkit::ElidedLabel>("project-title")->text(); }
    QPlainTextEdit *editor() const { return find<QPlainTextEdit>("project-instructions"); }
    QPushButton *saveButton() const { return find<QPushButton>("project-instructions-save"); }
    int conversationLoads() const { return env.count("GET", "/assistant/conversations"); }

    // Files in a private folder, picked in this order.
    QTemporaryDir dir;
    QList<PickedProjectFile> files(std::initializer_list<std::pair<const char *, qint64>> named) {
        QList<PickedProjectFile> picked;
        for (const auto &[name, size] : named) {
            QFile file(dir.filePath(QString::fromUtf8(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // Gives the file its length without writing any content, which keeps even a file just
            // over the upload limit cheap to make.
            EXPECT_TRUE(file.resize(size));
            picked.append({QString::fromUtf8(name), file.fileName()});
        }
        return picked;
    }
    // Replaces the global picker with one that answers at once; std::nullopt stands for a
    // cancelled dialog. The answer is copied out of the capture on each call, so the picker can be
    // used again and gives the same files.
    void pickWillYield(std::optional<QList<PickedProjectFile>> picked) {
        pickProjectFiles = [picked]() -> QCoro::Task<std::optional<QList<PickedProjectFile>>> {
            std::optional<QList<PickedProjectFile>> result = picked;
            co_return result;
        };
    }
};

TEST_F(ProjectScreenTest, ItShowsTheProjectFilesAndConversationsAsPlainText) {
    seed({project(1, "<i>Launch</i>", {"a:<b>notes</b>.txt:1536", "b:big.pdf:1572864:t"}, "Be brief")});
    testutil::run(makeProjects().refresh());
    // Has to be in place before the page opens, because opening it starts the load. The cursor
    // "p2" tells the page that more conversations follow.
    env.script("GET", "/assistant/conversations", 200,
               pageOf(Json::array({conversation(11, "Plan <script>", 1), conversation(12, "", 1)}), "p2"));
    openLoaded("1");

    EXPECT_EQ(titleText(), "<i>Launch</i>");
    EXPECT_TRUE(find("project-rename")->isVisible());
    EXPECT_TRUE(find("project-delete")->isVisible());
    ASSERT_TRUE(find("project-file-a"));
    EXPECT_EQ(find("project-file-a")->findChild<toolkit::ElidedLabel *>("project-file-name")->text(), "<b>notes</b>.txt");
    QStringList sizes;
    for (const QString key : {"project-file-a", "project-file-b"}) {
        sizes << find(key)->findChild<toolkit::ElidedLabel *>("project-file-size")->text();
        // A QLabel guesses its format by default and would show a name such as <b>notes</b>.txt in
        // bold, without its tags. Plain text has to be set on each label of the row, not just on
        // the name.
        for (QLabel *label : find(key)->findChildren<QLabel *>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // From the seeded sizes: 1536 bytes are 1.5 KB and round up to 2 KB, and 1572864 bytes are
    // exactly 1.5 MB.
    EXPECT_EQ(sizes, (QStringList{"2 KB", "1.5 MB"}));
    EXPECT_FALSE(find("project-file-truncated-a"));
    ASSERT_TRUE(find<QLabel>("project-file-truncated-b"));
    EXPECT_EQ(find<QLabel>("project-file-truncated-b")->text(), texts().fileTruncated());

    EXPECT_EQ(find<ProjectRow>("project-conversation-11")->label(), "Plan <script>");
    EXPECT_EQ(find<ProjectRow>("project-conversation-12")->label(), texts().untitled());
    EXPECT_FALSE(find("project-conversations-empty"));

    // This page has no cursor, so after it there is nothing more to load and the button has to go.
    env.script("GET", "/assistant/conversations", 200, pageOf(Json::array({conversation(13, "Later", 1)})));
    ASSERT_TRUE(press(w, "project-conversations-more"));
    ASSERT_TRUE(testutil::waitUntil([&] { return find("project-conversation-13") != nullptr; }));
    EXPECT_EQ(env.requests("GET", "/assistant/conversations").last().queryValue("cursor"), QStringLiteral("p2"));
    testutil::pump(5ms);
    EXPECT_FALSE(find("project-conversations-more")) << "the last page is loaded";
}

TEST_F(ProjectScreenTest, TheInstructionsEditorIsFilledOnceWhenTheLoadEnds) {
    seed({project(1, "Launch", {}, "Be brief")});
    testutil::run(makeProjects().refresh());
    env.hold("GET", "/assistant/projects/1");
    openPage("1");
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    EXPECT_FALSE(editor()->isEnabled()) << "off until the load ends";
    // The list was refreshed from the same seed before the page opened, yet the editor waits for
    // the project's own answer and stays empty until then.
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    EXPECT_FALSE(saveButton()->isEnabled());

    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->loading(); }));
    EXPECT_TRUE(editor()->isEnabled());
    EXPECT_EQ(editor()->toPlainText(), "Be brief");
    EXPECT_FALSE(saveButton()->isEnabled()) << "nothing edited yet";

    editor()->setPlainText("Cite sources");
    EXPECT_TRUE(saveButton()->isEnabled());
    // A later change of the project never overwrites what the user typed.
    testutil::run(screen->controller()->rename(QStringLiteral("Launch 2")));
    // The service still holds "Be brief" at this point, so a page that filled the editor again
    // after each load would lose "Cite sources" here. The title does follow the change, which
    // shows that the update reached the page.
    testutil::run(screen->controller()->load());
    EXPECT_EQ(editor()->toPlainText(), "Cite sources");
    EXPECT_EQ(titleText(), "Launch 2");

    // Saving only spaces clears them on the service and says so.
    editor()->setPlainText("   ");
    ASSERT_TRUE(press(w, "project-instructions-save"));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.snackText() == texts().instructionsSaved(); }));
    EXPECT_TRUE(service.projects[0]["instructions"].is_null());
    // The service stores null, while the page remembers an empty text: a value that is present and
    // empty, not a missing one.
    EXPECT_EQ(screen->savedInstructions(), std::optional<QString>(""));

    // A refusal keeps the text and the button.
    editor()->setPlainText("Keep me");
    env.script("PATCH", "/assistant/projects/1", 500);
    ASSERT_TRUE(press(w, "project-instructions-save"));
    // The bar of the earlier successful save may still be up, so waiting for just any text could
    // end before the refusal has been answered.
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty() && w.snackText() != texts().instructionsSaved(); }));
    EXPECT_EQ(editor()->toPlainText(), "Keep me");
    EXPECT_TRUE(saveButton()->isEnabled());

    // The editor refuses text past its limit.
    editor()->setPlainText(QString(8005, QLatin1Char('x')));
    // The text is cut at the limit, not refused as a whole: of 8005 characters the first 8000
    // stay.
    EXPECT_EQ(editor()->toPlainText().size(), 8000);
}

TEST_F(ProjectScreenTest, ThreeUploadsWithTheMiddleOneFailingSendTheOthersAndSayOneError) {
    seed({project(1, "Launch", {"a:a.txt:1"})});
    testutil::run(makeProjects().refresh());
    openLoaded("1");
    pickWillYield(files({{"one.txt", 10}, {"two.md", 20}, {"three.csv", 30}}));
    // The last argument lets one upload through before the failure, so the 500 meets two.md, and
    // three.csv gets the service's normal answer.
    env.script("POST", "/assistant/projects/1/files", 500, Json(), false, 1);

    // Collects the different bars seen while polling, so a second error that replaced the first
    // bar would be counted too. A QPointer is cleared when its bar is deleted, so a new bar at the
    // same address is not taken for the old one.
    QList<QPointer<QWidget>> bars;
    ASSERT_TRUE(press(w, "project-upload"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        QWidget *bar = toolkit::SnackBarHost::of(&w.window)->currentBar();
        if (bar && !bars.contains(bar)) bars << bar;
        // Both conditions are needed: the third request is counted while it may still be running,
        // and the uploading flag by itself says nothing about how many files have been sent.
        return env.count("POST", "/assistant/projects/1/files") == 3 && !screen->controller()->uploading();
    }));
    testutil::pump(10ms);
    QStringList stored;
    for (const auto &upload : service.uploads) stored << upload.first;
    EXPECT_EQ(stored, (QStringList{"one.txt", "three.csv"}));
    // One file from the seed plus the two that got through.
    EXPECT_EQ(fileIdsOf(screen->controller()->project()).size(), 3);
    EXPECT_TRUE(find("project-file-" + screen->controller()->project()->files.last().id));
    EXPECT_EQ(bars.size(), 1) << "one error, one snack bar";
    EXPECT_FALSE(w.snackText().isEmpty());
    EXPECT_TRUE(find("project-upload")->isVisible());

    // A file over the limit is not sent; the bar names the limit.
    pickWillYield(files({{"huge.pdf", ProjectController::maxFileBytes + 1}}));
    ASSERT_TRUE(press(w, "project-upload"));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.snackText() == texts().projectFilesHint(); }));
    EXPECT_EQ(env.count("POST", "/assistant/projects/1/files"), 3);

    // Cancelling the picker does nothing.
    pickWillYield(std::nullopt);
    ASSERT_TRUE(press(w, "project-upload"));
    // There is no event to wait for when nothing should happen, so the test gives a wrong request
    // some time to show up.
    testutil::pump(20ms);
    EXPECT_EQ(env.count("POST", "/assistant/projects/1/files"), 3);
}

// The upload button's own picker: the file dialog that opens, where the user picks two files;
// both reach the service. Cancelling the dialog sends nothing.
TEST_F(ProjectScreenTest, FilesPickedInTheUploadDialogReachTheService) {
    // A native dialog is not made of Qt widgets, so the test could neither find it nor type into
    // it. The attribute holds for the whole application, and it must be set before the dialog
    // opens.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    seed({project(1, "Launch")});
    testutil::run(makeProjects().refresh());
    openLoaded("1");
    const QList<PickedProjectFile> onDisk = files({{"notes.md", 12}, {"table.csv", 34}});

    ASSERT_TRUE(press(w, "project-upload"));
    QFileDialog *dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog);
    // Several names in one file dialog are typed in quotes with spaces between them. This test
    // leaves pickProjectFiles alone, so the answer passes through the real picker.
    ASSERT_TRUE(testutil::answerFileDialog(dialog, dir.path(), QStringLiteral("\"notes.md\" \"table.csv\"")));
    ASSERT_TRUE(testutil::waitUntil([&] {
        return env.count("POST", "/assistant/projects/1/files") == 2 && !screen->controller()->uploading();
    }));
    QStringList stored;
    for (const auto &upload : service.uploads) stored << upload.first;
    // The order in which the dialog hands over its files is not part of what is checked here.
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"notes.md", "table.csv"}));
    EXPECT_EQ(fileIdsOf(screen->controller()->project()).size(), 2);

    ASSERT_TRUE(press(w, "project-upload"));
    dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(testutil::cancelButton(dialog), Qt::LeftButton);
    testutil::pump(20ms);
    EXPECT_EQ(env.count("POST", "/assistant/projects/1/files"), 2);
    EXPECT_TRUE(find<QPushButton>("project-upload")->isEnabled()) << "the page is ready for the next upload";
}

TEST_F(ProjectScreenTest, DeletingTheProjectAsksFirstAndOnlyTrueGoesOn) {
    seed({project(1, "Launch"), project(2, "Thesis")});
    seedConversations({conversation(11, "Plan", 1)});
    testutil::run(makeProjects().refresh());
    conversationList = std::make_unique<ConversationListController>(env.api(), env.store, env.hub->session());
    openLoaded("1");

    struct Dismissal {
        const char *name;
        std::function<void()> act;
    };
    // Each action asks for the dialog when it runs and not when the list is built, because every
    // round opens a new one. The point (3, 3) lies in the corner of the dialog widget, away from
    // its panel.
    const QList<Dismissal> dismissals{
        {"Escape", [this] { QTest::keyClick(w.dialog(), Qt::Key_Escape); }},
        {"a click outside", [this] { QTest::mouseClick(w.dialog(), Qt::LeftButton, {}, QPoint(3, 3)); }},
        {"cancel", [this] {
             for (QPushButton *b : w.dialog()->findChildren<QPushButton *>())
                 if (b->text() == texts().cancel()) QTest::mouseClick(b, Qt::LeftButton);
         }},
    };
    for (const Dismissal &d : dismissals) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(press(w, "project-delete"));
        ASSERT_TRUE(w.dialog());
        EXPECT_TRUE(w.inDialog("project-delete-confirm"));
        d.act();
        ASSERT_TRUE(testutil::waitUntil([&] { return !w.dialog(); }));
        testutil::pump(10ms);
        EXPECT_EQ(env.count("DELETE", "/assistant/projects/"), 0);
        EXPECT_EQ(w.nav->currentPage(), screen.data());
    }

    // A refusal is said; the page stays.
    env.script("DELETE", "/assistant/projects/1", 500);
    ASSERT_TRUE(press(w, "project-delete"));
    ASSERT_TRUE(press(w, "project-delete-confirm"));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
    EXPECT_EQ(w.nav->currentPage(), screen.data());
    EXPECT_EQ(projects->items().size(), 2);

    // The page's own requests carry a project_id and the conversation list's do not. Counting
    // those without it tells the two apart on the same path.
    const auto listRefreshes = [&] {
        int n = 0;
        for (const TestHttpRequest &r : env.requests("GET", "/assistant/conversations"))
            if (!r.queryValue("project_id")) ++n;
        return n;
    };
    ASSERT_TRUE(press(w, "project-delete"));
    ASSERT_TRUE(press(w, "project-delete-confirm"));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.nav->depth() == 1; }));
    // One refused delete and one that succeeded. The three dismissed dialogs add nothing.
    EXPECT_EQ(env.count("DELETE", "/assistant/projects/1"), 2);
    EXPECT_EQ(idsOf(projects->items()), QStringList{"2:Thesis"});
    // A count of exactly one also shows that neither the dismissals nor the refused delete
    // refreshed the list.
    ASSERT_TRUE(testutil::waitUntil([&] { return listRefreshes() == 1; })) << "the conversation list is refreshed";
}

TEST_F(ProjectScreenTest, RenamingGoesThroughTheNameDialog) {
    seed({project(1, "Launch")});
    testutil::run(makeProjects().refresh());
    openLoaded("1");
    ASSERT_TRUE(press(w, "project-rename"));
    auto *edit = w.inDialog<QLineEdit>("project-name");
    ASSERT_TRUE(edit);
    // The old name starts out selected, so typing replaces it. Without the selection the keys
    // below would add to "Launch" instead.
    EXPECT_EQ(edit->selectedText(), "Launch");
    QTest::keyClicks(edit, " Launch plan ");
    ASSERT_TRUE(press(w, "project-name-save"));
    ASSERT_TRUE(testutil::waitUntil([&] { return titleText() == "Launch plan"; }));
    EXPECT_EQ(projects->nameOf(QStringLiteral("1")), std::optional<QString>("Launch plan"));

    env.script("PATCH", "/assistant/projects/1", 500);
    ASSERT_TRUE(press(w, "project-rename"));
    QTest::keyClicks(w.inDialog<QLineEdit>("project-name"), "Other");
    ASSERT_TRUE(press(w, "project-name-save"));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
    EXPECT_EQ(titleText(), "Launch plan");
}

TEST_F(ProjectScreenTest, AFileDeleteShowsAtOnceAndAFailureBringsItBack) {
    seed({project(1, "Launch", {"a:a.txt:1", "b:b.txt:2"})});
    testutil::run(makeProjects().refresh());
    openLoaded("1");
    // The true at the end holds the answer back, which leaves time to see the page between the
    // press and the refusal.
    env.script("DELETE", "/assistant/projects/1/files/a", 500, Json(), true);
    ASSERT_TRUE(press(w, "project-file-delete-a"));
    testutil::pump(5ms);
    EXPECT_FALSE(find("project-file-a")) << "gone before the service answers";
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
    // The file returns to its old first place and is not appended after b.
    EXPECT_EQ(fileIdsOf(screen->controller()->project()), (QStringList{"a", "b"}));
    EXPECT_TRUE(find("project-file-a"));

    ASSERT_TRUE(press(w, "project-file-delete-b"));
    ASSERT_TRUE(testutil::waitUntil([&] { return env.count("DELETE", "/assistant/projects/1/files/b") == 1; }));
    // The request is counted when it arrives, before its answer is handled. The extra time would
    // let a row that wrongly comes back show up.
    testutil::pump(20ms);
    EXPECT_EQ(fileIdsOf(screen->controller()->project()), QStringList{"a"});
}

TEST_F(ProjectScreenTest, ComingBackFromAChatReloadsTheFirstPage) {
    seed({project(1, "Launch")});
    seedConversations({conversation(11, "Plan", 1)});
    testutil::run(makeProjects().refresh());
    openLoaded("1");
    struct Case {
        const char *name;
        const char *key;
        // Points at the fixture's list that the pressed button should add to, so one loop can
        // check both callbacks.
        QStringList *calls;
        QString expected;
    };
    const QList<Case> cases{
        {"a new chat", "project-new-chat", &newChats, "1"},
        {"a conversation", "project-conversation-11", &openedConversations, "11"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets a new promise, since a finished one would let the page go on at once. It
        // has to be started before finish() can complete its future.
        away = std::make_shared<QPromise<void>>();
        away->start();
        const int loads = conversationLoads();
        ASSERT_TRUE(press(w, QString::fromLatin1(c.key)));
        EXPECT_EQ(c.calls->last(), c.expected);
        testutil::pump(20ms);
        EXPECT_EQ(conversationLoads(), loads) << "nothing while the user is away";
        service.conversations.push_back(conversation(20 + int(c.calls->size()), "", 1));
        away->finish();
        ASSERT_TRUE(testutil::waitUntil([&] { return conversationLoads() == loads + 1; }));
        ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->loadingConversations(); }));
        EXPECT_EQ(screen->controller()->conversations().first().title, "");
        // Callbacks after this round end at once again, as they do when no promise is set.
        away.reset();
    }
}

TEST_F(ProjectScreenTest, AFailedFirstPageOffersARetryInItsSection) {
    seed({project(1, "Launch")});
    testutil::run(makeProjects().refresh());
    env.script("GET", "/assistant/conversations", 500);
    openLoaded("1");
    ASSERT_TRUE(find<ErrorRetry>("project-conversations-error"));
    EXPECT_EQ(titleText(), "Launch") << "the rest of the page is there";
    // The scripted 500 covers one request, so the retry reaches the service itself and finds this
    // conversation.
    seedConversations({conversation(11, "Plan", 1)});
    ASSERT_TRUE(press(w, "error-retry-button"));
    ASSERT_TRUE(testutil::waitUntil([&] { return find("project-conversation-11") != nullptr; }));
    EXPECT_FALSE(find("project-conversations-error"));

    seedConversations({});
    testutil::run(screen->controller()->loadConversations(false));
    testutil::pump(5ms);
    ASSERT_TRUE(find<QLabel>("project-conversations-empty"));
    EXPECT_EQ(find<QLabel>("project-conversations-empty")->text(), texts().noProjectConversations());
}

TEST_F(ProjectScreenTest, AProjectGoneElsewhereEndsInTheListStates) {
    // Never listed and gone on the service: the load's failure with a retry in place of the page.
    makeProjects();
    // Not openLoaded(): the test waits for the error widget itself, which is the end state of this
    // load.
    openPage("7");
    ASSERT_TRUE(testutil::waitUntil([&] { return find<ErrorRetry>("project-load-error") != nullptr; }));
    EXPECT_EQ(titleText(), "");
    EXPECT_FALSE(find("project-rename")->isVisible());
    const int gets = env.count("GET", "/assistant/projects/7");
    ASSERT_TRUE(press(w, "error-retry-button"));
    ASSERT_TRUE(testutil::waitUntil([&] { return env.count("GET", "/assistant/projects/7") == gets + 1; }));
    // The request is counted before its answer is handled, so the error is checked again only
    // after the load has ended.
    ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->loading(); }));
    testutil::pump(5ms);
    EXPECT_TRUE(find<ErrorRetry>("project-load-error")->isVisible());
    w.nav->popUntilFirst();

    // Open, then deleted elsewhere: what was loaded stays, actions say their failure, and the
    // conversations reload to the empty text.
    seed({project(1, "Launch", {"a:a.txt:1"})});
    seedConversations({conversation(11, "Plan", 1)});
    testutil::run(projects->refresh());
    openLoaded("1");
    service.projects = Json::array();
    service.conversations[0]["project_id"] = nullptr;

    pickWillYield(files({{"late.txt", 5}}));
    ASSERT_TRUE(press(w, "project-upload"));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.snackText().isEmpty(); }));
    EXPECT_EQ(titleText(), "Launch");
    EXPECT_TRUE(find("project-file-a"));

    // No promise is set, so the chat callback ends at once and the page reloads its conversations
    // as if the user had come straight back.
    ASSERT_TRUE(press(w, "project-new-chat"));
    ASSERT_TRUE(testutil::waitUntil([&] { return find("project-conversations-empty") != nullptr; }));
    EXPECT_FALSE(find("project-conversation-11"));
    EXPECT_EQ(w.nav->currentPage(), screen.data());
}

} // namespace
