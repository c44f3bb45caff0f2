#include "nembrix_ai/bridge/workspace_guard.h"

#include "support/async_test_util.h"
#include "fake_windows_file_system.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// The message of the refusal, or none when the path was accepted.
std::optional<QString> refusalOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const PathRefused &e) {
        return e.message;
    }
    return std::nullopt;
}

struct NormalizeCase {
    QString path;
    QString result;  // when accepted
    QString refusal; // when refused
};

TEST(WorkspaceGuardNormalize, GivesTheLexicalFormOrTheExactRefusal) {
    const QString kFull = QStringLiteral("use a full path such as C:\\folder\\file.txt.");
    const QString kDrops = QStringLiteral(" ends with a dot or a space, which Windows drops; use the real name.");
    const QString kDevice = QStringLiteral(" is a reserved device name on Windows.");
    const QList<NormalizeCase> cases = {
        {"c:/Work/./notes//a.txt", "C:\\Work\\notes\\a.txt", {}},
        {"C:\\Work\\a\\..\\b", "C:\\Work\\b", {}},
        {"C:\\", "C:\\", {}},
        {"d:\\Work\\.\\.", "D:\\Work", {}},
        {"  C:\\Work\\file.txt \t", "C:\\Work\\file.txt", {}},
        {"C:\\com10\\console\\nul-not\\aux1", "C:\\com10\\console\\nul-not\\aux1", {}},
        {"", {}, "The path is empty."},
        {" \t ", {}, "The path is empty."},
        {"C:\\..", {}, "\"C:\\..\" goes above the drive root."},
        {"C:\\a\\..\\..\\b", {}, "\"C:\\a\\..\\..\\b\" goes above the drive root."},
        {"C:", {}, "\"C:\" is relative to the current folder of a drive; " + kFull},
        {"C:notes", {}, "\"C:notes\" is relative to the current folder of a drive; " + kFull},
        {"c:notes\\a.txt", {}, "\"c:notes\\a.txt\" is relative to the current folder of a drive; " + kFull},
        {"\\notes", {}, "\"\\notes\" has no drive letter; " + kFull},
        {"\\\\server\\share\\x", {},
         "\"\\\\server\\share\\x\" is a network or device path; only folders on this PC inside the workspaces can be used."},
        {"//server/share", {},
         "\"//server/share\" is a network or device path; only folders on this PC inside the workspaces can be used."},
        {"\\\\?\\C:\\Work", {},
         "\"\\\\?\\C:\\Work\" is a network or device path; only folders on this PC inside the workspaces can be used."},
        {"notes\\a.txt", {}, "\"notes\\a.txt\" is not an absolute path."},
        {"C:\\Work\\a.txt:stream", {},
         "\"C:\\Work\\a.txt:stream\" contains \":\" (alternate data streams are not allowed)."},
        {"C:\\Work\\what?.txt", {},
         "\"C:\\Work\\what?.txt\" contains characters Windows does not allow in file names."},
        {QStringLiteral("C:\\Work\\a") + QChar(u'\0') + QStringLiteral(".txt"), {},
         QStringLiteral("\"C:\\Work\\a") + QChar(u'\0') +
             QStringLiteral(".txt\" contains characters Windows does not allow in file names.")},
        {"  C:\\a|b", {}, "\"  C:\\a|b\" contains characters Windows does not allow in file names."},
        {"C:\\Work\\con.txt", {}, "\"C:\\Work\\con.txt\": \"con.txt\"" + kDevice},
        {"C:\\COM1", {}, "\"C:\\COM1\": \"COM1\"" + kDevice},
        {QStringLiteral("C:\\x\\lpt\u00b2"), {}, QStringLiteral("\"C:\\x\\lpt\u00b2\": \"lpt\u00b2\"") + kDevice},
        {"C:\\CONOUT$", {}, "\"C:\\CONOUT$\": \"CONOUT$\"" + kDevice},
        {"C:\\x\\Conin$.log", {}, "\"C:\\x\\Conin$.log\": \"Conin$.log\"" + kDevice},
        {"C:\\x\\nul.tar.gz", {}, "\"C:\\x\\nul.tar.gz\": \"nul.tar.gz\"" + kDevice},
        {"C:\\x\\nul .txt", {}, "\"C:\\x\\nul .txt\": \"nul .txt\"" + kDevice},
        {"C:\\x\\Aux  .c\\y", {}, "\"C:\\x\\Aux  .c\\y\": \"Aux  .c\"" + kDevice},
        {"C:\\name.\\x", {}, "\"C:\\name.\\x\": \"name.\"" + kDrops},
        {"C:\\name \\x", {}, "\"C:\\name \\x\": \"name \"" + kDrops},
        {"C:\\a\\...", {}, "\"C:\\a\\...\": \"...\"" + kDrops},
        // The dot test comes before the device test.
        {"C:\\con.\\x", {}, "\"C:\\con.\\x\": \"con.\"" + kDrops},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString result;
        const auto refusal = refusalOf([&] { result = WorkspaceGuard::normalize(c.path); });
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(refusal, std::nullopt);
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_EQ(refusal, c.refusal);
        }
    }
}

TEST(WorkspaceGuardNormalize, HugePathIsHandledLexically) {
    QString path = QStringLiteral("C:\\");
    for (int i = 0; i < 50000; ++i) path += QStringLiteral("ab\\.\\");
    const QString normalized = WorkspaceGuard::normalize(path);
    EXPECT_EQ(normalized.size(), 3 + 50000 * 3 - 1);
    EXPECT_EQ(refusalOf([&] { WorkspaceGuard::normalize(path + QStringLiteral("..\\") .repeated(50001)); }),
              u'"' + path + QStringLiteral("..\\").repeated(50001) + QStringLiteral("\" goes above the drive root."));
}

TEST(WorkspaceGuard, RefusalTextForm) {
    const PathRefused refused(QStringLiteral("The path is empty."));
    EXPECT_EQ(refused.toString(), "PathRefused(The path is empty.)");
    EXPECT_STREQ(refused.what(), "PathRefused(The path is empty.)");
}

TEST(WorkspaceGuard, IsInsideComparesWholeComponentsWithoutCase) {
    struct Case {
        QString path, root;
        bool inside;
    };
    const QList<Case> cases = {
        {"C:\\Work", "C:\\Work", true},
        {"C:\\Work\\a.txt", "C:\\Work", true},
        {"c:\\WORK\\A.txt", "C:\\Work\\", true},
        {"C:/Work/a", "C:\\Work", true},
        {"C:\\Workshop\\a.txt", "C:\\Work", false},
        {"C:\\Workshop", "C:\\Work", false},
        {"C:\\Wor", "C:\\Work", false},
        {"C:\\anything\\at\\all", "C:\\", true},
        {"D:\\Work", "C:\\", false},
        // The Kelvin sign lower-cases to "k" but is another name on disk.
        {QStringLiteral("C:\\Wor\u212A\\a"), "C:\\Work", false},
        // "ß" is not the same name as "SS".
        {QStringLiteral("C:\\Stra\u00dfe"), "C:\\STRASSE", false},
        {QStringLiteral("C:\\\u00c9t\u00e9\\a"), QStringLiteral("c:\\\u00e9t\u00c9"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.path + " in " + c.root).toStdString());
        EXPECT_EQ(WorkspaceGuard::isInside(c.path, c.root), c.inside);
    }
}

class WorkspaceGuardResolve : public ::testing::Test {
protected:
    void SetUp() override {
        fs->addFolder("C:\\Work\\notes");
        fs->addFile("C:\\Work\\notes\\a.txt");
        fs->addFolder("C:\\Workshop");
        fs->addFolder("C:\\Secret");
        fs->addFolder("D:\\Real");
        fs->addLink("C:\\Work\\out", "C:\\Secret");          // junction out of the root
        fs->addLink("C:\\Work\\alias", "C:\\Work\\notes");   // link that stays inside
        fs->addLink("C:\\Work\\net", "\\\\server\\share");  // link to a network share
        fs->addLink("C:\\Work\\pipe", "\\\\.\\pipe\\x");
        fs->addLink("C:\\Work\\odd", "\\\\?\\\\\\server\\x");
        fs->addLink("C:\\Work\\dangling", "C:\\Gone\\x");
        fs->addLink("C:\\Work\\loop", "C:\\Work\\loop");
        fs->addLink("C:\\Link", "D:\\Real");
        fs->addFolder("C:\\Work\\locked");
        fs->failAt("C:\\Work\\locked", "Access is denied");
    }

    QString resolve(const QString &path, const QStringList &roots = {"C:\\Work"}) {
        return testutil::run(WorkspaceGuard(roots, fs).resolve(path));
    }
    std::optional<QString> refusal(const QString &path, const QStringList &roots = {"C:\\Work"}) {
        return refusalOf([&] { resolve(path, roots); });
    }
    static QString outside(const QString &path, const QString &roots = "C:\\Work") {
        return u'"' + path + "\" is outside the workspace folders (" + roots +
               "). Only paths inside them can be used.";
    }

    std::shared_ptr<FakeWindowsFileSystem> fs = std::make_shared<FakeWindowsFileSystem>();
};

TEST_F(WorkspaceGuardResolve, AcceptsPathsInsideTheRootInTheirRealForm) {
    const QList<std::pair<QString, QString>> cases = {
        {"C:\\Work\\notes\\a.txt", "C:\\Work\\notes\\a.txt"},
        {"c:\\WORK\\NOTES\\A.TXT", "C:\\Work\\notes\\a.txt"},
        {"  c:/Work/./notes//a.txt ", "C:\\Work\\notes\\a.txt"},
        {"notes/a.txt", "C:\\Work\\notes\\a.txt"},
        {"C:\\Work", "C:\\Work"},
        {"C:\\Work\\alias\\a.txt", "C:\\Work\\notes\\a.txt"},
        // A file to be created keeps its missing tail as written.
        {"C:\\Work\\new\\sub\\f.txt", "C:\\Work\\new\\sub\\f.txt"},
        {"c:\\work\\New\\F.txt", "C:\\Work\\New\\F.txt"},
        {"C:\\Work\\notes\\a.txt\\below", "C:\\Work\\notes\\a.txt\\below"},
        {"..\\Work\\b.txt", "C:\\Work\\b.txt"},
    };
    for (const auto &[path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(resolve(path), expected);
    }
    // Through a root that is itself a link, and on a drive root.
    EXPECT_EQ(resolve("C:\\Link\\new.txt", {"C:\\Link"}), "D:\\Real\\new.txt");
    EXPECT_EQ(resolve("C:\\Secret\\x", {"c:/"}), "C:\\Secret\\x");
}

TEST_F(WorkspaceGuardResolve, RefusesWhatLeavesTheWorkspace) {
    const QString kNetOrDevice = QStringLiteral(" leads to a network or device path, which is not allowed.");
    const QList<std::pair<QString, QString>> cases = {
        {"C:\\Workshop\\x.txt", outside("C:\\Workshop\\x.txt")},
        {"C:\\Work\\..\\Workshop\\x", outside("C:\\Work\\..\\Workshop\\x")},
        {"..\\Windows\\x", outside("..\\Windows\\x")},
        {"C:\\Work\\out\\x.txt", outside("C:\\Work\\out\\x.txt")},
        {"C:\\Work\\out\\new\\f.txt", outside("C:\\Work\\out\\new\\f.txt")},
        {"C:\\Work\\out", outside("C:\\Work\\out")},
        {"D:\\Real\\x", outside("D:\\Real\\x")},
        // A missing folder whose name only folds to the root's is another folder.
        {QStringLiteral("C:\\Wor\u212A\\f.txt"), outside(QStringLiteral("C:\\Wor\u212A\\f.txt"))},
        // _canonical quotes the normalized path.
        {"C:/Work/net/a.txt", "\"C:\\Work\\net\\a.txt\"" + kNetOrDevice},
        {"C:\\Work\\net", "\"C:\\Work\\net\"" + kNetOrDevice},
        {"C:\\Work\\pipe\\x", "\"C:\\Work\\pipe\\x\"" + kNetOrDevice},
        {"C:\\Work\\odd", "\"C:\\Work\\odd\" leads to a network path, which is not allowed."},
        {"\\\\server\\share\\x",
         "\"\\\\server\\share\\x\" is a network or device path; only folders on this PC inside the workspaces can be used."},
        {" ", "The path is empty."},
        {"..\\..\\..\\x", "\"C:\\Work\\..\\..\\..\\x\" goes above the drive root."},
        {"notes\\con", "\"C:\\Work\\notes\\con\": \"con\" is a reserved device name on Windows."},
        {"C:\\Work\\dangling\\f.txt",
         "Could not resolve \"C:\\Work\\dangling\\f.txt\": The system cannot find the file specified."},
        {"C:\\Work\\locked\\f.txt", "Could not resolve \"C:\\Work\\locked\\f.txt\": Access is denied."},
        {"C:\\Work\\loop\\f.txt",
         "Could not resolve \"C:\\Work\\loop\\f.txt\": The name of the file cannot be resolved by the system."},
    };
    for (const auto &[path, message] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(refusal(path), message);
    }
}

TEST_F(WorkspaceGuardResolve, HugePathIsRefusedNotCrashed) {
    const QString huge = QStringLiteral("C:\\Work\\") + QString(40000, u'a');
    EXPECT_EQ(refusal(huge),
              "Could not resolve \"" + huge + "\": The filename or extension is too long.");
}

TEST_F(WorkspaceGuardResolve, CaseSensitiveFolderDoesNotLetAnotherNamePassForTheRoot) {
    fs->setCaseSensitive("D:\\cs");
    fs->addFolder("D:\\cs\\Proj");
    EXPECT_EQ(resolve("D:\\cs\\Proj\\f.txt", {"D:\\cs\\Proj"}), "D:\\cs\\Proj\\f.txt");
    EXPECT_EQ(refusal("D:\\cs\\proj\\f.txt", {"D:\\cs\\Proj"}),
              outside("D:\\cs\\proj\\f.txt", "D:\\cs\\Proj"));
}

TEST_F(WorkspaceGuardResolve, CanonicalRootsDropMissingDuplicateAndUnusableRoots) {
    fs->addLink("C:\\NetLink", "\\\\server\\share");
    fs->addFolder("C:\\Locked");
    fs->failAt("C:\\Locked", "Access is denied");
    const WorkspaceGuard guard({"C:\\Missing", "C:\\Work", "c:\\work\\", "C:/Work", "C:\\Work\\notes\\a.txt",
                                "D:\\Real", "C:\\Link", "\\\\server\\share", "C:\\NetLink", "C:\\Locked",
                                "relative", "C:\\Work\\dangling", ""},
                               fs);
    EXPECT_EQ(testutil::run(guard.canonicalRoots()), QStringList({"C:\\Work", "D:\\Real"}));
    // A relative path joins the first canonical root, and a refusal names them all.
    EXPECT_EQ(testutil::run(guard.resolve("x.txt")), "C:\\Work\\x.txt");
    EXPECT_EQ(refusalOf([&] { testutil::run(guard.resolve("C:\\Secret\\x")); }),
              outside("C:\\Secret\\x", "C:\\Work, D:\\Real"));
}

TEST_F(WorkspaceGuardResolve, ReadsTheFileSystemAgainOnEveryCall) {
    const WorkspaceGuard guard({"C:\\Work"}, fs);
    EXPECT_EQ(testutil::run(guard.resolve("C:\\Work\\a")), "C:\\Work\\a");
    fs->remove("C:\\Work");
    const QString none = QStringLiteral(
        "No workspace folder is available on this PC. The person can add one in Loomdesk → Settings → "
        "Desktop bridge → Local files and terminal.");
    EXPECT_EQ(refusalOf([&] { testutil::run(guard.resolve("C:\\Work\\a")); }), none);
    EXPECT_EQ(refusalOf([&] { testutil::run(guard.resolve("")); }), none);
    EXPECT_TRUE(testutil::run(guard.canonicalRoots()).isEmpty());
    fs->addFolder("C:\\Work");
    EXPECT_EQ(testutil::run(guard.resolve("C:\\Work\\a")), "C:\\Work\\a");
}

TEST_F(WorkspaceGuardResolve, TaskOutlivesItsGuard) {
    auto guard = std::make_unique<WorkspaceGuard>(QStringList{"C:\\Work"}, fs);
    auto task = guard->resolve("notes\\a.txt");
    guard.reset();
    EXPECT_EQ(testutil::run(std::move(task)), "C:\\Work\\notes\\a.txt");
}

TEST_F(WorkspaceGuardResolve, ReadsOnlyRegularFilesInsideTheWorkspace) {
    fs->addFile("C:\\Work\\notes\\b.txt", "hello\n");
    fs->addFile("C:\\Work\\big.bin", QByteArray(11, 'x'));
    fs->addFile("C:\\Secret\\s.txt", "secret");
    const WorkspaceGuard guard({"C:\\Work"}, fs);
    const auto read = [&](const QString &path) { return testutil::run(guard.read(path, 10)); };

    const GuardedFile found = read("c:/work/alias/B.TXT"); // through a link that stays inside
    EXPECT_EQ(found.path, "C:\\Work\\notes\\b.txt");
    EXPECT_TRUE(found.exists);
    EXPECT_EQ(found.bytes, QByteArray("hello\n"));
    EXPECT_TRUE(found.error.isEmpty());

    const GuardedFile missing = read("notes\\new.txt");
    EXPECT_EQ(missing.path, "C:\\Work\\notes\\new.txt");
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.bytes);

    // Something is there, but it is not read.
    for (const QString &path : {QStringLiteral("C:\\Work\\notes"), QStringLiteral("C:\\Work\\big.bin")}) {
        SCOPED_TRACE(path.toStdString());
        const GuardedFile file = read(path);
        EXPECT_TRUE(file.exists);
        EXPECT_FALSE(file.bytes);
        EXPECT_FALSE(file.error.isEmpty());
    }
    // The guard's refusals stay refusals: nothing outside is opened.
    EXPECT_EQ(refusalOf([&] { read("C:\\Work\\out\\s.txt"); }), outside("C:\\Work\\out\\s.txt"));
    EXPECT_TRUE(refusalOf([&] { read("C:\\Work\\net"); }).has_value());
}

TEST(WorkspaceGuardSystem, WithoutWindowsNoWorkspaceIsAvailable) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has a real file system";
#else
    const WorkspaceGuard guard({"C:\\Work", "/tmp"});
    EXPECT_TRUE(testutil::run(guard.canonicalRoots()).isEmpty());
    EXPECT_EQ(refusalOf([&] { testutil::run(guard.resolve("C:\\Work\\a")); }),
              QStringLiteral("No workspace folder is available on this PC. The person can add one in Loomdesk "
                             "→ Settings → Desktop bridge → Local files and terminal."));
#endif
}

} // namespace
