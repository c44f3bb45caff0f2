// The projects list and one project's page state against the local fake service.
#include "projects_fixture.h"

#include <QFile>
#include <QTemporaryDir>

using namespace projecttest;

namespace {

// Sets just the two fields that idsOf() prints; the others keep their defaults.
Project named(const char *id, const char *name) {
    Project p;
    p.id = QString::fromLatin1(id);
    p.name = QString::fromLatin1(name);
    return p;
}

// ---- The list

TEST_F(ProjectsTest, PutAndRemovedReplaceTheListAndKeepOrder) {
    // One change of a list with its state before and after. An entry is split at its colon, so a
    // name in this table cannot contain one.
    struct Case {
        const char *name;
        QStringList before; // "id:name"
        std::function<void(ProjectsController &)> change;
        QStringList after;
    };
    const QList<Case> cases{
        {"put of a listed id keeps its place", {"1:A", "2:B", "3:C"},
         [](ProjectsController &c) { c.put(named("2", "B2")); }, {"1:A", "2:B2", "3:C"}},
        {"put of a new id heads the list", {"1:A", "2:B"},
         [](ProjectsController &c) { c.put(named("9", "N")); }, {"9:N", "1:A", "2:B"}},
        {"put into an empty list", {}, [](ProjectsController &c) { c.put(named("1", "A")); }, {"1:A"}},
        {"put replaces only the first of repeated ids", {"1:A", "2:B", "1:A again"},
         [](ProjectsController &c) { c.put(named("1", "Z")); }, {"1:Z", "2:B", "1:A again"}},
        {"removed drops every project with the id", {"1:A", "2:B", "1:A again"},
         [](ProjectsController &c) { c.removed("1"); }, {"2:B"}},
        {"removed of an unknown id keeps the list", {"1:A"}, [](ProjectsController &c) { c.removed("7"); }, {"1:A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own controller and is filled through a refresh, so no state passes
        // from one case to the next.
        ProjectsController list(env.api());
        service.projects = Json::array();
        for (const QString &entry : c.before) {
            const QStringList parts = entry.split(':');
            service.projects.push_back(Json{{"id", parts[0].toStdString()}, {"name", parts[1].toStdString()}});
        }
        testutil::run(list.refresh());
        // Repeated ids come through a refresh unchanged, which the two cases with "1:A again" need
        // as their starting point.
        ASSERT_EQ(idsOf(list.items()), c.before);
        // QList shares its data between copies until one of them is changed. The check below shows
        // that a change in the controller does not reach into a copy somebody already holds.
        const QList<Project> handedOut = list.items();
        int changes = 0;
        // Connected after the refresh, so the count covers the change alone.
        QObject::connect(&list, &ProjectsController::changed, [&] { ++changes; });
        c.change(list);
        EXPECT_EQ(idsOf(list.items()), c.after);
        EXPECT_EQ(idsOf(handedOut), c.before) << "a list handed out earlier never changes";
        // A removal that finds nothing still notifies once, as the last case shows.
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(ProjectsTest, ByIdAndNameOf) {
    seed({project(1, "Launch"), project(2, "")});
    ProjectsController &list = makeProjects();
    testutil::run(list.refresh());
    EXPECT_EQ(list.nameOf(QStringLiteral("1")), std::optional<QString>("Launch"));
    // An empty name and an unknown project are different answers: the first is a value holding "",
    // the second is no value.
    EXPECT_EQ(list.nameOf(QStringLiteral("2")), std::optional<QString>(""));
    EXPECT_EQ(list.nameOf(QStringLiteral("3")), std::nullopt);
    EXPECT_EQ(list.nameOf(std::nullopt), std::nullopt);
    EXPECT_FALSE(list.byId(std::nullopt));
    ASSERT_TRUE(list.byId(QStringLiteral("1")));
    EXPECT_EQ(list.byId(QStringLiteral("1"))->name, "Launch");
}

TEST_F(ProjectsTest, RefreshReplacesTheListAndAFailureKeepsIt) {
    seed({project(1, "Launch"), project(2, "Thesis")});
    ProjectsController &list = makeProjects();
    EXPECT_TRUE(list.expanded());
    env.hold("GET", "/assistant/projects");
    // start() lets the task run on while the test looks at the state in between; run() would wait
    // for the end, and here the held answer would keep it waiting.
    auto first = start(list.refresh());
    // Already true when the call returns, before the event loop has had a turn.
    EXPECT_TRUE(list.loading());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done; }));
    EXPECT_FALSE(list.loading());
    EXPECT_FALSE(list.error());
    EXPECT_EQ(idsOf(list.items()), (QStringList{"1:Launch", "2:Thesis"}));

    env.script("GET", "/assistant/projects", 503);
    testutil::run(list.refresh()); // never fails
    EXPECT_TRUE(list.error());
    EXPECT_FALSE(list.loading());
    // The failure is reported beside the list and does not empty it, so what was loaded before can
    // still be shown.
    EXPECT_EQ(idsOf(list.items()), (QStringList{"1:Launch", "2:Thesis"}));

    seed({project(3, "Only")});
    testutil::run(list.refresh());
    EXPECT_FALSE(list.error()) << "a new refresh clears the failure";
    EXPECT_EQ(idsOf(list.items()), (QStringList{"3:Only"}));
}

TEST_F(ProjectsTest, CreateSendsTheTrimmedNameAndHeadsTheList) {
    seed({project(1, "Launch")});
    ProjectsController &list = makeProjects();
    testutil::run(list.refresh());
    // Spaces and the line break are cut on both sides before the request is built, so the service
    // and the list get the same name.
    const Project created = testutil::run(list.create(QStringLiteral("  Thesis \n")));
    EXPECT_EQ(created.name, "Thesis");
    const auto posts = env.requests("POST", "/assistant/projects");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(toolkit::json::parse(posts[0].body)->value("name", ""), "Thesis");
    EXPECT_EQ(idsOf(list.items()), (QStringList{created.id + ":Thesis", "1:Launch"}));

    env.script("POST", "/assistant/projects", 422);
    // Run through start() because this failure does reach the caller, unlike one from refresh().
    // The handle keeps the error, and failedStatus() gives its HTTP status.
    auto failed = start(list.create(QStringLiteral("Other")));
    ASSERT_TRUE(testutil::waitUntil([&] { return failed->done; }));
    EXPECT_EQ(failed->failedStatus(), 422);
    EXPECT_EQ(list.items().size(), 2);
}

TEST_F(ProjectsTest, AfterDisposeLateAnswersChangeFieldsWithoutNotifying) {
    seed({project(1, "Launch")});
    ProjectsController &list = makeProjects();
    env.hold("GET", "/assistant/projects");
    auto refresh = start(list.refresh());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    list.dispose();
    // Taken after dispose() and before the answer is let go, so a later notification can only come
    // from the late answer or from the toggle.
    const int before = notifications;
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return refresh->done; }));
    EXPECT_EQ(idsOf(list.items()), QStringList{"1:Launch"});
    // The list starts out expanded, so one toggle gives false. The field changes although the
    // controller has been disposed.
    list.toggleExpanded();
    EXPECT_FALSE(list.expanded());
    EXPECT_EQ(notifications, before);
}

// ---- One project's page

class ProjectControllerTest : public ProjectsTest {
protected:
    std::unique_ptr<ProjectController> page;
    int pageNotifications = 0;

    // The page goes first, since it may still point at the list that the base class cleans up.
    void TearDown() override {
        if (page) page->dispose();
        page.reset();
        ProjectsTest::TearDown();
    }

    // Opening again destroys the earlier controller, so a reference from a previous call must not
    // be used after this one. Without a list the page has no copy to start from and nowhere to put
    // its changes.
    ProjectController &open(const QString &id, bool withList = true) {
        page = std::make_unique<ProjectController>(env.api(), id, withList ? projects.get() : nullptr);
        QObject::connect(page.get(), &ProjectController::changed, [this] { ++pageNotifications; });
        return *page;
    }
};

TEST_F(ProjectControllerTest, LoadShowsTheListCopyUntilItsOwnArrives) {
    seed({project(1, "Launch", {"f1:a.txt:10"})});
    seedConversations({conversation(11, "Plan", 1), conversation(12, "Elsewhere"), conversation(13, "", 1)});
    testutil::run(makeProjects().refresh());
    // Changed on the service behind the list's back. The two copies now differ, and each check
    // below can tell which one the page shows.
    service.projects[0]["name"] = "Launch renamed";
    ProjectController &p = open("1");
    // Holds the project's own request and leaves the one for conversations free, so the test can
    // see that neither waits for the other.
    env.hold("GET", "/assistant/projects/1");
    auto load = start(p.load());
    EXPECT_TRUE(p.loading());
    ASSERT_TRUE(p.project());
    EXPECT_EQ(p.project()->name, "Launch") << "the list's copy while the load runs";
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1 && !p.loadingConversations(); }));
    // Conversation 12 belongs to no project and is left out; 13 belongs to this one and counts
    // although its title is empty.
    EXPECT_EQ(conversationIdsOf(p.conversations()), (QStringList{"11", "13"}))
        << "the conversations arrive without waiting for the project";
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return load->done; }));
    EXPECT_EQ(p.project()->name, "Launch renamed");
    EXPECT_EQ(projects->nameOf(QStringLiteral("1")), std::optional<QString>("Launch renamed"))
        << "the loaded project goes into the list";
    const auto listed = env.requests("GET", "/assistant/conversations");
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].queryValue("project_id"), QStringLiteral("1"));
    EXPECT_FALSE(listed[0].queryValue("archived"));
}

TEST_F(ProjectControllerTest, AFailedLoadKeepsWhatIsKnown) {
    seed({project(1, "Launch")});
    testutil::run(makeProjects().refresh());
    env.script("GET", "/assistant/projects/1", 500);
    // The list knows project 1, so its copy survives the failed load. Project 9 below is in no
    // list, so after its failure there is nothing to show.
    ProjectController &p = open("1");
    testutil::run(p.load());
    EXPECT_TRUE(p.error());
    ASSERT_TRUE(p.project());
    EXPECT_EQ(p.project()->name, "Launch");

    env.script("GET", "/assistant/projects/9", 404);
    ProjectController &gone = open("9");
    testutil::run(gone.load());
    EXPECT_TRUE(gone.error());
    EXPECT_FALSE(gone.project());
}

TEST_F(ProjectControllerTest, ConversationPagesKeepEachIdOnce) {
    // A first page, perhaps a second one, and what the controller should hold afterwards.
    struct Case {
        const char *name;
        Json firstPage;
        std::optional<Json> secondPage; // none: loadConversations(more) must send nothing
        QStringList expected;
        std::optional<QString> cursorAfter;
    };
    const auto c = [](int id) { return conversation(id, "t", 1); };
    // In the second case the first page gives 1 and 2. The next page brings 2, 3 and 3: the 2 is
    // already loaded, the first 3 is added and the second 3 is dropped, which leaves 1, 2, 3 in
    // order of arrival.
    const QList<Case> cases{
        {"an id repeated within a page counts once", pageOf(Json::array({c(1), c(2), c(1)})), std::nullopt, {"1", "2"},
         std::nullopt},
        {"a next page that repeats loaded ids adds only the new ones", pageOf(Json::array({c(1), c(2)}), "p2"),
         pageOf(Json::array({c(2), c(3), c(3)})), {"1", "2", "3"}, std::nullopt},
        {"more without a cursor sends nothing", pageOf(Json::array({c(1)})), std::nullopt, {"1"}, std::nullopt},
        {"the cursor of the last page loaded stays", pageOf(Json::array({c(1)}), "p2"), pageOf(Json::array({c(4)}), "p3"),
         {"1", "4"}, QStringLiteral("p3")},
    };
    seed({project(1, "Launch")});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ProjectController &p = open("1", false);
        env.script("GET", "/assistant/conversations", 200, k.firstPage);
        testutil::run(p.loadConversations(false));
        const int before = env.count("GET", "/assistant/conversations");
        // Scripted only when a request is expected. An unused answer would stay queued and be
        // given to the first load of the next case.
        if (k.secondPage) env.script("GET", "/assistant/conversations", 200, *k.secondPage);
        testutil::run(p.loadConversations(true));
        EXPECT_EQ(env.count("GET", "/assistant/conversations"), before + (k.secondPage ? 1 : 0));
        if (k.secondPage) {
            const auto sent = env.requests("GET", "/assistant/conversations");
            // The cursor sent is the one that came with the page before, not one the controller
            // works out.
            EXPECT_EQ(sent.last().queryValue("cursor"), k.firstPage["next_cursor"].get<std::string>().c_str());
        }
        EXPECT_EQ(conversationIdsOf(p.conversations()), k.expected);
        EXPECT_EQ(p.nextCursor(), k.cursorAfter);
        EXPECT_FALSE(p.conversationsError());
    }

    // A first-page reload starts afresh; a second load while one runs sends nothing.
    ProjectController &p = open("1", false);
    env.script("GET", "/assistant/conversations", 200, pageOf(Json::array({c(1), c(2)})));
    testutil::run(p.loadConversations(false));
    // Held, so the two calls below meet a load that is still running.
    env.script("GET", "/assistant/conversations", 200, pageOf(Json::array({c(5)})), true);
    auto reload = start(p.loadConversations(false));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    const int sent = env.count("GET", "/assistant/conversations");
    // Both kinds of load are turned away, the first page and the next one. They end at once; had
    // they waited for the running load, this run() could not finish while its answer is held.
    testutil::run(p.loadConversations(false));
    testutil::run(p.loadConversations(true));
    EXPECT_EQ(env.count("GET", "/assistant/conversations"), sent);
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return reload->done; }));
    // The reload replaces 1 and 2 instead of adding 5 to them.
    EXPECT_EQ(conversationIdsOf(p.conversations()), QStringList{"5"});

    // A failed page keeps the list and the cursor.
    env.script("GET", "/assistant/conversations", 500);
    testutil::run(p.loadConversations(false));
    EXPECT_TRUE(p.conversationsError());
    EXPECT_EQ(conversationIdsOf(p.conversations()), QStringList{"5"});
}

TEST_F(ProjectControllerTest, AFailedFileDeleteGoesBackToItsClampedPlace) {
    struct Case {
        const char *name;
        // Done while the failing delete of "b" waits: other changes of the file list.
        std::function<void(ProjectController &)> meanwhile;
        QStringList expected;
    };
    // File b stood at index 1. With a and c left it goes back between them. With only a left,
    // index 1 is the end, giving a, b. With nothing left the index is cut to 0 and b stands alone.
    // In the last case the reload has already brought b back, because the service still has it, so
    // the failure must not insert it again.
    const QList<Case> cases{
        {"nothing else happens: back in second place", [](ProjectController &) {}, {"a", "b", "c"}},
        {"the list became shorter: back at its end",
         [](ProjectController &p) { testutil::run(p.deleteFile("c")); }, {"a", "b"}},
        {"the list is empty: back alone", [](ProjectController &p) {
             testutil::run(p.deleteFile("a"));
             testutil::run(p.deleteFile("c"));
         }, {"b"}},
        {"already back from a reload: not twice", [](ProjectController &p) { testutil::run(p.load()); },
         {"a", "b", "c"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Seeded anew in each round, because some rounds really delete a and c on the service.
        seed({project(1, "Launch", {"a:a.txt:1", "b:b.txt:2", "c:c.txt:3"})});
        makeProjects();
        testutil::run(projects->refresh());
        ProjectController &p = open("1");
        testutil::run(p.load());
        env.script("DELETE", "/assistant/projects/1/files/b", 500, Json(), true);
        auto removal = start(p.deleteFile("b"));
        // Checked without a turn of the event loop: the file leaves before deleteFile() first
        // waits.
        EXPECT_EQ(fileIdsOf(p.project()), (QStringList{"a", "c"})) << "gone at once";
        // The list's copy follows at each step, both when the file leaves and when it comes back.
        EXPECT_EQ(fileIdsOf(projects->byId(QStringLiteral("1"))), (QStringList{"a", "c"}));
        ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
        // The scripted failure is for b alone, so deletes of other files and reloads run to their
        // end here while b still waits.
        k.meanwhile(p);
        service.releaseHeld();
        ASSERT_TRUE(testutil::waitUntil([&] { return removal->done; }));
        EXPECT_EQ(removal->failedStatus(), 500);
        EXPECT_EQ(fileIdsOf(p.project()), k.expected);
        EXPECT_EQ(fileIdsOf(projects->byId(QStringLiteral("1"))), k.expected);
    }

    // Unknown files and an unknown project send nothing.
    const int deletes = env.count("DELETE", "/assistant/projects/");
    // Uses the page left over from the last round, which is loaded but has no such file.
    testutil::run(page->deleteFile("zzz"));
    // Here 404 is a project id and not a status. The page was neither loaded nor given a list, so
    // it knows no files to delete.
    ProjectController &unknown = open("404", false);
    testutil::run(unknown.deleteFile("a"));
    EXPECT_EQ(env.count("DELETE", "/assistant/projects/"), deletes);
}

TEST_F(ProjectControllerTest, InstructionsAreSavedOnceAtATimeAndKeepTheFilesShown) {
    seed({project(1, "Launch", {"a:a.txt:1"}, "Be brief")});
    makeProjects();
    testutil::run(projects->refresh());
    ProjectController &p = open("1");
    testutil::run(p.load());

    // The answer carries no files: the ones shown stay.
    Json answer = project(1, "Launch", {}, "Cite sources");
    // Takes the key out altogether. An empty list would mean that the project has no files, while
    // a missing one says nothing about them.
    answer.erase("files");
    env.script("PATCH", "/assistant/projects/1", 200, answer, true);
    auto save = start(p.saveInstructions(QStringLiteral("Cite sources")));
    EXPECT_TRUE(p.savingInstructions());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    // Returns without sending and without an error. The text is dropped, not queued, as the single
    // request and the final instructions show.
    testutil::run(p.saveInstructions(QStringLiteral("ignored while one runs")));
    EXPECT_EQ(env.count("PATCH", "/assistant/projects/1"), 1);
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return save->done; }));
    EXPECT_FALSE(save->error);
    EXPECT_FALSE(p.savingInstructions());
    EXPECT_EQ(p.project()->instructions, std::optional<QString>("Cite sources"));
    EXPECT_EQ(fileIdsOf(p.project()), QStringList{"a"});

    // Only spaces clear them on the service.
    testutil::run(p.saveInstructions(QStringLiteral("   ")));
    // Blank text is sent as an explicit null and not as an empty string or a missing key, so the
    // service knows that it should clear the field.
    EXPECT_TRUE(toolkit::json::parse(env.requests("PATCH", "/assistant/projects/1").last().body)->at("instructions").is_null());
    EXPECT_TRUE(service.projects[0]["instructions"].is_null());

    // A refusal resets the flag and reaches the caller.
    env.script("PATCH", "/assistant/projects/1", 500);
    auto refused = start(p.saveInstructions(QStringLiteral("x")));
    ASSERT_TRUE(testutil::waitUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->failedStatus(), 500);
    // Were the flag to stay set after a failure, each later save would be turned away as if one
    // were still running.
    EXPECT_FALSE(p.savingInstructions());
}

TEST_F(ProjectControllerTest, RenameSendsOnlyARealChange) {
    seed({project(1, "Launch")});
    makeProjects();
    testutil::run(projects->refresh());
    ProjectController &p = open("1");
    testutil::run(p.load());
    // Names are compared after trimming: two of these are then empty and two equal the present
    // name, so none leads to a request.
    for (const char *unchanged : {"", "   ", "Launch", "  Launch \t"}) {
        SCOPED_TRACE(unchanged);
        testutil::run(p.rename(QString::fromUtf8(unchanged)));
        EXPECT_EQ(env.count("PATCH", "/assistant/projects/1"), 0);
    }
    testutil::run(p.rename(QStringLiteral("  Launch 2 ")));
    ASSERT_EQ(env.count("PATCH", "/assistant/projects/1"), 1);
    EXPECT_EQ(toolkit::json::parse(env.requests("PATCH", "/assistant/projects/1")[0].body)->value("name", ""), "Launch 2");
    EXPECT_EQ(projects->nameOf(QStringLiteral("1")), std::optional<QString>("Launch 2"));

    env.script("PATCH", "/assistant/projects/1", 409);
    auto refused = start(p.rename(QStringLiteral("Other")));
    ASSERT_TRUE(testutil::waitUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->failedStatus(), 409);
    // The new name is taken over after the service agrees, so a refusal has nothing to undo.
    EXPECT_EQ(p.project()->name, "Launch 2");
}

TEST_F(ProjectControllerTest, UploadsAreCheckedBeforeSendingAndAppended) {
    seed({project(1, "Launch", {"a:a.txt:1"})});
    makeProjects();
    testutil::run(projects->refresh());
    ProjectController &p = open("1");
    testutil::run(p.load());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char *name, qint64 size) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size)); // sparse: nothing is written
        return file.fileName();
    };

    // The name shown and the path read are separate arguments; the size comes from the file
    // itself.
    testutil::run(p.upload(QStringLiteral("notes.md"), write("notes.md", 1234)));
    EXPECT_EQ(fileIdsOf(p.project()).size(), 2);
    EXPECT_EQ(p.project()->files.last().name, "notes.md");
    EXPECT_EQ(p.project()->files.last().size, 1234);
    EXPECT_EQ(projects->byId(QStringLiteral("1"))->files.size(), 2);
    EXPECT_FALSE(p.uploading());

    struct Refused {
        const char *name;
        QString path;
        bool tooLarge;
    };
    // The limit itself is still allowed, so the smallest refused size is one byte more. A folder
    // and a missing file fail for another reason and must not be reported as too large.
    const QList<Refused> refused{
        {"one byte over the limit", write("big.pdf", ProjectController::maxFileBytes + 1), true},
        {"a folder", dir.path(), false},
        {"a missing file", dir.filePath("gone.txt"), false},
    };
    const int posts = env.count("POST", "/assistant/projects/1/files");
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        auto upload = start(p.upload(QStringLiteral("x"), r.path));
        ASSERT_TRUE(testutil::waitUntil([&] { return upload->done; }));
        ASSERT_TRUE(upload->error);
        bool tooLarge = false;
        try {
            // The handle stores the exception, and throwing it again is the way to learn its type.
            // The last handler takes the other types, for which it is enough that they are not
            // ProjectFileTooLarge.
            std::rethrow_exception(upload->error);
        } catch (const ProjectFileTooLarge &e) {
            tooLarge = true;
            EXPECT_EQ(e.size, ProjectController::maxFileBytes + 1);
        } catch (...) {
        }
        EXPECT_EQ(tooLarge, r.tooLarge);
        // A refused file must not leave the page looking busy, or the next upload could not be
        // told from this one.
        EXPECT_FALSE(p.uploading());
        EXPECT_EQ(p.project()->files.size(), 2);
    }
    EXPECT_EQ(env.count("POST", "/assistant/projects/1/files"), posts) << "nothing was sent";

    // Exactly the limit goes.
    testutil::run(p.upload(QStringLiteral("edge.csv"), write("edge.csv", ProjectController::maxFileBytes)));
    EXPECT_EQ(p.project()->files.size(), 3);
}

TEST_F(ProjectControllerTest, DeleteDropsTheProjectFromTheListOnlyAfterSuccess) {
    seed({project(1, "Launch"), project(2, "Thesis")});
    seedConversations({conversation(11, "Plan", 1)});
    makeProjects();
    testutil::run(projects->refresh());
    // The page is not loaded here: deleting needs the project's id and nothing else from it.
    ProjectController &p = open("1");
    env.script("DELETE", "/assistant/projects/1", 500);
    auto refused = start(p.deleteProject());
    ASSERT_TRUE(testutil::waitUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->failedStatus(), 500);
    EXPECT_EQ(projects->items().size(), 2);

    // The scripted refusal is used up, so this second try reaches the service and succeeds.
    testutil::run(p.deleteProject());
    EXPECT_EQ(idsOf(projects->items()), QStringList{"2:Thesis"});
    EXPECT_TRUE(service.conversations[0]["project_id"].is_null()) << "its conversations stay, outside any project";
}

TEST_F(ProjectControllerTest, AfterDisposeNothingNotifies) {
    seed({project(1, "Launch")});
    // Works without a list, so what the page knows at the end can only come from its own late
    // answer.
    ProjectController &p = open("1", false);
    env.hold("GET", "/assistant/projects/1");
    auto load = start(p.load());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    p.dispose();
    // Taken after dispose(), so notifications from the start of the load do not count.
    const int before = pageNotifications;
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return load->done; }));
    // The answer is still stored after dispose(); what stops is the signal that tells others about
    // it.
    ASSERT_TRUE(p.project());
    EXPECT_EQ(p.project()->name, "Launch");
    EXPECT_EQ(pageNotifications, before);
}

} // namespace
