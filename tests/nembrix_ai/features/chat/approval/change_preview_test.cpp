/*
 * Checks how a requested file change becomes a ChangePreview, and how arguments and other outside
 * text are made readable. Each preview case runs loadChangePreview to its end against a fake file
 * system and compares path, diff, new-file flag and note. If the file can be read and the change
 * applied, the diff compares whole file texts; otherwise it shows just the request, with a note
 * giving the reason. The remaining tests call prettyArguments and withVisibleControls directly,
 * without any file system.
 */
#include "nembrix_ai/features/chat/approval/change_preview.h"
#include "nembrix_ai/features/chat/approval/pretty_arguments.h"

#include "nembrix_ai/bridge/fake_windows_file_system.h"
#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Turns the lines into plain strings, so that a failed comparison prints the diff as a reader
// would see it.
QStringList rendered(const QList<DiffLine> &diff) {
    QStringList lines;
    for (const DiffLine &line : diff) lines << line.rendered();
    return lines;
}

// The first fields are the request and the rest is the expected preview. An empty note means that
// the change can be shown without a warning.
struct PreviewCase {
    const char *name;
    QString tool;
    Json arguments;
    QString path;
    QStringList diff;
    bool newFile = false;
    std::optional<ChangeNote> note;
};

class LoadChangePreview : public ::testing::Test {
protected:
    void SetUp() override {
        fs->addFolder("C:\\Work\\src");
        fs->addFile("C:\\Work\\src\\main.txt", "one\ntwo\nthree\n");
        fs->addFile("C:\\Work\\twice.txt", "x = 1\nx = 1\n");
        fs->addFile("C:\\Work\\crlf.txt", "a\r\nb\r\nc\r\n");
        // The byte E9 would have to be followed by continuation bytes in UTF-8, and a line break
        // is none, so the file is not valid text.
        fs->addFile("C:\\Work\\latin1.txt", QByteArray("caf\xe9\n"));
        // One byte over the limit, the smallest size that must be refused.
        fs->addFile("C:\\Work\\huge.txt", QByteArray(int(maxPreviewFileBytes) + 1, 'a'));
        fs->addFolder("C:\\Secret");
        fs->addFile("C:\\Secret\\keys.txt", "secret\n");
        // The link sits inside the workspace but leads out of it, so checking only the start of
        // the path would let it through.
        fs->addLink("C:\\Work\\out", "C:\\Secret");
    }

    // Works on copies, because the task takes its inputs by move while the case tables are const
    // and used again for the checks.
    ChangePreview load(const QString &tool, const Json &arguments, const QStringList &roots = {"C:\\Work"}) {
        QString t = tool;
        Json a = arguments;
        WorkspaceGuard guard(roots, fs);
        return testutil::run(loadChangePreview(std::move(t), std::move(a), std::move(guard)));
    }

    std::shared_ptr<FakeWindowsFileSystem> fs = std::make_shared<FakeWindowsFileSystem>();
};

Json write(const char *path, const char *content) { return Json{{"path", path}, {"content", content}}; }
Json edit(const char *path, const char *oldText, const char *newText) {
    return Json{{"path", path}, {"old_text", oldText}, {"new_text", newText}};
}

TEST_F(LoadChangePreview, ShowsTheChangeOrTheRequestWithItsNote) {
    const QString kWrite = QStringLiteral("write_file");
    const QString kEdit = QStringLiteral("edit_file");
    // Expected both for content that ends in a line break and for content that does not: either
    // way alpha and beta are two lines.
    const QStringList twoAdded{"@@ -0,0 +1,2 @@", "+alpha", "+beta"};
    const QStringList oneForOne{"@@ -1,1 +1,1 @@", "-x = 1", "+x = 2"};
    // An accepted path is shown as the file system spells it, so MAIN.TXT comes back as main.txt
    // and src/new.txt becomes a full path. Line ends are not counted as changes: the write without
    // a final break gives no diff, and the old text a, LF, b is found in a file with CR LF. A
    // wrong type counts as empty, so old_text 7 is an empty search text and the edit fails.
    const QList<PreviewCase> cases = {
        {"new file inside", kWrite, write("src/new.txt", "alpha\nbeta\n"), "C:\\Work\\src\\new.txt", twoAdded, true,
         std::nullopt},
        {"new file in new folders", kWrite, write("c:/work/a/b/n.txt", "alpha\nbeta"), "C:\\Work\\a\\b\\n.txt",
         twoAdded, true, std::nullopt},
        {"overwrite", kWrite, write("C:\\Work\\src\\main.txt", "one\n2\nthree\n"), "C:\\Work\\src\\main.txt",
         {"@@ -1,3 +1,3 @@", " one", "-two", "+2", " three"}, false, std::nullopt},
        {"unchanged write", kWrite, write("C:\\Work\\src\\MAIN.TXT", "one\ntwo\nthree"), "C:\\Work\\src\\main.txt",
         {}, false, std::nullopt},
        {"edit", kEdit, edit("C:\\Work\\src\\main.txt", "two", "zwei"), "C:\\Work\\src\\main.txt",
         {"@@ -1,3 +1,3 @@", " one", "-two", "+zwei", " three"}, false, std::nullopt},
        {"edit of a CR LF file", kEdit, edit("C:\\Work\\crlf.txt", "a\nb", "a\nB"), "C:\\Work\\crlf.txt",
         {"@@ -1,3 +1,3 @@", " a", "-b", "+B", " c"}, false, std::nullopt},
        {"old text twice", kEdit, edit("C:\\Work\\twice.txt", "x = 1", "x = 2"), "C:\\Work\\twice.txt", oneForOne,
         false, ChangeNote::editFails},
        {"old text absent", kEdit, edit("C:\\Work\\twice.txt", "y = 1", "y = 2"), "C:\\Work\\twice.txt",
         {"@@ -1,1 +1,1 @@", "-y = 1", "+y = 2"}, false, ChangeNote::editFails},
        {"edit of a missing file", kEdit, edit("C:\\Work\\gone.txt", "x = 1", "x = 2"), "C:\\Work\\gone.txt",
         oneForOne, false, ChangeNote::missing},
        {"invalid UTF-8", kEdit, edit("C:\\Work\\latin1.txt", "x = 1", "x = 2"), "C:\\Work\\latin1.txt", oneForOne,
         false, ChangeNote::unreadable},
        {"too large to read", kWrite, write("C:\\Work\\huge.txt", "alpha\nbeta"), "C:\\Work\\huge.txt", twoAdded,
         false, ChangeNote::unreadable},
        {"a folder", kWrite, write("C:\\Work\\src", "alpha\nbeta"), "C:\\Work\\src", twoAdded, false,
         ChangeNote::unreadable},
        // Refused paths show the path as requested, never where it would lead.
        {"outside", kWrite, write("C:\\Secret\\keys.txt", "alpha\nbeta"), "C:\\Secret\\keys.txt", twoAdded, false,
         ChangeNote::outside},
        {"through a link out", kEdit, edit("C:\\Work\\out\\keys.txt", "x = 1", "x = 2"), "C:\\Work\\out\\keys.txt",
         oneForOne, false, ChangeNote::outside},
        {"network path", kWrite, write("\\\\server\\share\\f.txt", "alpha\nbeta"), "\\\\server\\share\\f.txt",
         twoAdded, false, ChangeNote::outside},
        // Arguments of the wrong shape read as empty texts.
        {"no path", kWrite, Json{{"content", "alpha\nbeta"}}, "", twoAdded, false, ChangeNote::outside},
        {"arguments not a map", kEdit, Json("C:\\Work\\src\\main.txt"), "", {}, false, ChangeNote::outside},
        {"empty old text on an existing file", kEdit, Json{{"path", "C:\\Work\\src\\main.txt"}, {"old_text", 7}},
         "C:\\Work\\src\\main.txt", {}, false, ChangeNote::editFails},
        {"write without content", kWrite, Json{{"path", "C:\\Work\\empty.txt"}}, "C:\\Work\\empty.txt", {}, true,
         std::nullopt},
    };
    for (const PreviewCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ChangePreview preview = load(c.tool, c.arguments);
        EXPECT_EQ(preview.path, c.path);
        EXPECT_EQ(rendered(preview.diff), c.diff);
        EXPECT_EQ(preview.newFile, c.newFile);
        EXPECT_EQ(preview.note, c.note);
    }
}

TEST_F(LoadChangePreview, WithoutWorkspacesTheFileIsOnAnotherDevice) {
    // Nothing is looked at: even a file that exists here is shown as the request alone.
    const ChangePreview written = load("write_file", write("C:\\Work\\src\\main.txt", "alpha\nbeta\n"), {});
    EXPECT_EQ(written.path, "C:\\Work\\src\\main.txt");
    EXPECT_EQ(rendered(written.diff), QStringList({"@@ -0,0 +1,2 @@", "+alpha", "+beta"}));
    // The diff starts from nothing as for a new file, but whether the file exists is unknown here,
    // so the flag stays false.
    EXPECT_FALSE(written.newFile);
    EXPECT_EQ(written.note, ChangeNote::otherDevice);

    const ChangePreview edited = load("edit_file", edit("src/main.txt", "two", "zwei"), {});
    // With no folder to resolve it against, the relative path stays as it was requested.
    EXPECT_EQ(edited.path, "src/main.txt");
    EXPECT_EQ(rendered(edited.diff), QStringList({"@@ -1,1 +1,1 @@", "-two", "+zwei"}));
    EXPECT_EQ(edited.note, ChangeNote::otherDevice);
}

TEST_F(LoadChangePreview, WorkspaceFoldersThatAreGoneRefuseEveryPath) {
    const ChangePreview preview = load("write_file", write("C:\\Gone\\a.txt", "alpha\nbeta"), {"C:\\Gone"});
    EXPECT_EQ(preview.path, "C:\\Gone\\a.txt");
    // The folder list is not empty, so the note is outside and not otherDevice, even though its
    // only folder does not exist.
    EXPECT_EQ(preview.note, ChangeNote::outside);
}

TEST(PrettyArguments, IndentsJsonInTheServiceOrderAndLeavesOtherTextAlone) {
    // Keys stay in the order received, zeta before alpha. A string is reformatted only if it holds
    // a JSON object or array; the quoted word is valid JSON too, yet it keeps its quotes and stays
    // as it is.
    const QList<std::pair<Json, QString>> cases = {
        {Json::parse(R"({"zeta":1,"alpha":{"b":[1,2],"a":null}})"),
         "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"b\": [\n      1,\n      2\n    ],\n    \"a\": null\n  }\n}"},
        {Json(R"({"path":"a.txt","n":2})"), "{\n  \"path\": \"a.txt\",\n  \"n\": 2\n}"},
        {Json(R"(["x"])"), "[\n  \"x\"\n]"},
        {Json("ls -la /tmp"), "ls -la /tmp"},
        {Json("{not json"), "{not json"},
        {Json(""), ""},
        {Json(nullptr), "null"},
        {Json(42), "42"},
        {Json::object(), "{}"},
        {Json("\"quoted\""), "\"quoted\""},
    };
    for (const auto &[arguments, expected] : cases) {
        SCOPED_TRACE(arguments.dump());
        EXPECT_EQ(prettyArguments(arguments), expected);
    }
}

TEST(PrettyArguments, InvalidUtf8InsideStillGivesText) {
    Json arguments = Json::object();
    arguments["name"] = std::string("caf\xe9");
    // Only the start is compared, so the test does not fix what is shown in place of the bad byte.
    EXPECT_TRUE(prettyArguments(arguments).startsWith("{\n  \"name\": \"caf"));
}

TEST(WithVisibleControls, WritesInvisibleAndDirectionCharactersAsEscapes) {
    // With keep, line feeds and tabs stay but a carriage return is still escaped. Code points
    // above U+FFFF do not fit four digits and are written in braces, as with U+E0041. Half of a
    // surrogate pair, such as D800 alone, is escaped too.
    const QList<std::tuple<QString, LineBreaks, QString>> cases = {
        {QStringLiteral("rm -rf /tmp/x\u202E"), LineBreaks::escape, QStringLiteral("rm -rf /tmp/x\\u202E")},
        {QStringLiteral("a\u200Bb\u2066c\u2069"), LineBreaks::escape, QStringLiteral("a\\u200Bb\\u2066c\\u2069")},
        {QStringLiteral("one\ntwo\tthree"), LineBreaks::escape, QStringLiteral("one\\u000Atwo\\u0009three")},
        {QStringLiteral("one\ntwo\tthree\r"), LineBreaks::keep, QStringLiteral("one\ntwo\tthree\\u000D")},
        {QStringLiteral("bell\x07 del\x7f"), LineBreaks::keep, QStringLiteral("bell\\u0007 del\\u007F")},
        {QStringLiteral("line\u2028para\u2029"), LineBreaks::keep, QStringLiteral("line\\u2028para\\u2029")},
        {QString::fromUcs4(U"tag\U000E0041"), LineBreaks::keep, QStringLiteral("tag\\u{E0041}")},
        {QString(QChar(0xD800)) + "x", LineBreaks::keep, QStringLiteral("\\uD800x")},
        // Visible text, right-to-left scripts and emoji stay as they are.
        {QStringLiteral("مرحبا café 😀"), LineBreaks::escape, QStringLiteral("مرحبا café 😀")},
    };
    for (const auto &[text, breaks, expected] : cases) {
        // The trace uses the expected text because the raw input holds characters that would be
        // invisible in the test output.
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(withVisibleControls(text, breaks), expected);
    }
}

} // namespace
