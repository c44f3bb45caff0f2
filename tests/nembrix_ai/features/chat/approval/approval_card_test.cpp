/*
 * Builds the approval widgets, finds their children by object name and compares the texts, colours
 * and button states they show. Card tests go from JSON through Approval::fromJson into an
 * ApprovalCard, so they cover parsing as well as display. Previews of local file changes load
 * asynchronously, so tests that read one first wait with testutil::waitUntil or the fixture's
 * loaded(). Files come from a fake file system, reached through a WorkspaceBridge for whole cards
 * and through a WorkspaceGuard when the details view is built alone. The tests at the end cover
 * how long arguments fold and how their colour follows the theme, which is shared state.
 */
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/approval/arguments_view.h"
#include "nembrix_ai/features/chat/approval/diff_view.h"
#include "nembrix_ai/features/chat/approval/local_files_approval_details.h"
#include "nembrix_ai/features/side_panel/code_text_view.h"
#include "nembrix_ai/app/app_theme.h"

#include "nembrix_ai/bridge/fake_windows_file_system.h"
#include "toolkit/scope.h"
#include "workspace_bridge.h"
#include "support/async_test_util.h"
#include "support/qt_printers.h"
#include "toolkit/theme.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <stdexcept>

namespace {

Approval approvalOf(const Json &json) { return Approval::fromJson(json); }

// The id is fixed, and the object name local-details-ap-1 checked further down ends in it. There
// is no expires_at here; a test that needs one adds it to the returned JSON.
Json request(const char *server, const char *tool, const char *risk, Json arguments) {
    return Json{{"id", "ap-1"}, {"server", server}, {"tool", tool}, {"risk", risk}, {"arguments", arguments}};
}

// Tries a label, then an ArgumentsView, then a MonoTextView or a class derived from it, so callers
// need only the object name. Hidden children are found too, so a matching text does not prove that
// it is visible. A missing child gives a placeholder text, which makes the comparison fail instead
// of crashing.
QString textOf(const QWidget *root, const char *key) {
    const auto *label = root->findChild<QLabel *>(QString::fromLatin1(key));
    if (label) return label->text();
    if (const auto *arguments = root->findChild<ArgumentsView *>(QString::fromLatin1(key))) return arguments->shownText();
    const auto *mono = root->findChild<MonoTextView *>(QString::fromLatin1(key));
    return mono ? mono->text() : QStringLiteral("<none>");
}

// The key must name an existing QLabel, since the result of findChild is used unchecked.
QColor colorOf(const QWidget *root, const char *key) {
    return root->findChild<QLabel *>(QString::fromLatin1(key))->palette().color(QPalette::WindowText);
}

const toolkit::ColorScheme &colors() { return toolkit::Theme::current().colorScheme; }

// The card owns both buttons, so the pointers hold only while it lives. Either is null if no child
// has that name.
struct Buttons {
    QPushButton *reject;
    QPushButton *approve;
};
Buttons buttonsOf(const ApprovalCard &card) {
    return {card.findChild<QPushButton *>("approval-reject"), card.findChild<QPushButton *>("approval-approve")};
}

TEST(ApprovalCard, ShowsTheRequestAndCallsItsOwnerBack) {
    int approved = 0, rejected = 0;
    Json arguments = Json::parse(R"({"query":"sales","limit":5})");
    ApprovalCard card(approvalOf(request("ledger", "export_rows", "write", arguments)), [&] { ++approved; },
                      [&] { ++rejected; });
    EXPECT_EQ(textOf(&card, "approval-title"), "Approval needed");
    EXPECT_EQ(textOf(&card, "approval-server"), "ledger");
    EXPECT_EQ(textOf(&card, "approval-tool"), "export_rows");
    EXPECT_EQ(textOf(&card, "approval-risk"), "write — Changes data");
    EXPECT_EQ(textOf(&card, "approval-arguments-label"), "Arguments");
    // The keys keep the order of the parsed text, query before limit; sorted by name, limit would
    // come first.
    EXPECT_EQ(textOf(&card, "approval-arguments"), "{\n  \"query\": \"sales\",\n  \"limit\": 5\n}");
    EXPECT_FALSE(card.showsLocalDetails());
    // No expiry set: no expiry line.
    EXPECT_FALSE(card.findChild<QLabel *>("approval-expires")->isVisibleTo(&card));

    const Buttons buttons = buttonsOf(card);
    EXPECT_EQ(buttons.reject->text(), "Reject");
    EXPECT_EQ(buttons.approve->text(), "Approve");
    // A click on a disabled button does nothing, so the count of one rejection also shows that
    // approving did not turn the buttons off. That is left to the owner, through setDeciding.
    buttons.approve->click();
    buttons.reject->click();
    EXPECT_EQ(approved, 1);
    EXPECT_EQ(rejected, 1);
}

TEST(ApprovalCard, RiskNamesAndColours) {
    struct Case {
        const char *wire;
        QString text;
        QColor color;
    };
    const QList<Case> cases = {
        {"write", "write — Changes data", colors().primary},
        {"destructive", "destructive — Deletes or cannot be undone", colors().error},
        // Anything the client does not know is treated as the worst.
        {"catastrophic", "destructive — Deletes or cannot be undone", colors().error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire);
        // Empty callbacks are enough, as no button is clicked here.
        ApprovalCard card(approvalOf(request("ledger", "t", c.wire, Json::object())), {}, {});
        EXPECT_EQ(textOf(&card, "approval-risk"), c.text);
        EXPECT_EQ(colorOf(&card, "approval-risk"), c.color);
    }
}

TEST(ApprovalCard, ExpiryAndDecidingTurnTheButtonsOff) {
    Json json = request("ledger", "t", "write", Json::object());
    // An hour leaves ample time for the test to finish before the approval expires.
    json["expires_at"] = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate).toStdString();
    ApprovalCard card(approvalOf(json), {}, {});
    const Buttons buttons = buttonsOf(card);
    EXPECT_TRUE(textOf(&card, "approval-expires").startsWith("Expires "));
    EXPECT_TRUE(buttons.approve->isEnabled());
    EXPECT_TRUE(buttons.reject->isEnabled());

    card.setDeciding(true);
    EXPECT_FALSE(buttons.approve->isEnabled());
    EXPECT_FALSE(buttons.reject->isEnabled());
    // Ending the decision brings the buttons back only because the approval has not expired; the
    // last checks below show expiry turning them off by itself.
    card.setDeciding(false);
    EXPECT_TRUE(buttons.approve->isEnabled());

    // The owner hands in the same approval again once it has expired.
    json["expires_at"] = QDateTime::currentDateTimeUtc().addSecs(-1).toString(Qt::ISODate).toStdString();
    // The button pointers fetched earlier are used again after this call, so the card has to
    // update its buttons in place and not replace them.
    card.setApproval(approvalOf(json));
    EXPECT_EQ(textOf(&card, "approval-expired"), "This approval expired. The task continues without it.");
    EXPECT_EQ(colorOf(&card, "approval-expired"), colors().error);
    EXPECT_FALSE(buttons.approve->isEnabled());
    EXPECT_FALSE(buttons.reject->isEnabled());
}

TEST(ApprovalCard, CraftedTextsCannotDisguiseThemselves) {
    // U+202E makes the text after it run from right to left: drawn as it is, x, U+202E, txt.exe
    // would look like xexe.txt. U+200B has no width, so a name holding it looks the same as one
    // without it.
    Json json = request("led\u202Eger", "export\u200B", "write",
                        Json{{"note", "x\u202Etxt.exe"}});
    ApprovalCard card(approvalOf(json), {}, {});
    EXPECT_EQ(textOf(&card, "approval-server"), "led\\u202Eger");
    EXPECT_EQ(textOf(&card, "approval-tool"), "export\\u200B");
    // One backslash is shown, so the escape goes into the text after the JSON is formatted.
    // Escaped before that, the backslash would itself be doubled by the JSON quoting.
    EXPECT_EQ(textOf(&card, "approval-arguments"), "{\n  \"note\": \"x\\u202Etxt.exe\"\n}");
}

TEST(ApprovalCard, LocalFilesLabelsAndDetails) {
    struct Case {
        const char *tool;
        bool local;
    };
    // The button labels depend on the server, so list_folder gets them as well. The details view
    // depends on the tool, and list_folder falls back to the plain arguments.
    for (const Case &c : {Case{"write_file", true}, Case{"edit_file", true}, Case{"run_command", true},
                          Case{"list_folder", false}}) {
        SCOPED_TRACE(c.tool);
        ApprovalCard card(approvalOf(request("local-files", c.tool, "write", Json{{"path", "C:\\Work\\a.txt"}})),
                          {}, {});
        const Buttons buttons = buttonsOf(card);
        EXPECT_EQ(buttons.reject->text(), "Deny");
        EXPECT_EQ(buttons.approve->text(), "Allow once");
        EXPECT_EQ(card.showsLocalDetails(), c.local);
        // The arguments view must not exist at all beside the details view; a hidden one would
        // fail this check.
        EXPECT_EQ(card.findChild<QWidget *>("approval-arguments") != nullptr, !c.local);
    }
    // Without a desktop bridge there are no workspace folders here.
    ApprovalCard card(approvalOf(request("local-files", "write_file", "write",
                                         Json{{"path", "C:\\Work\\a.txt"}, {"content", "hi\n"}})),
                      {}, {});
    ASSERT_TRUE(card.localDetails());
    EXPECT_EQ(card.localDetails()->objectName(), "local-details-ap-1");
    // The preview is empty until the load ends, so the note and the diff can be read only after
    // this wait.
    ASSERT_TRUE(testutil::waitUntil([&] { return card.localDetails()->preview().has_value(); }));
    EXPECT_EQ(textOf(&card, "local-note"), "The file is on another computer; only the requested change is shown.");
    EXPECT_EQ(colorOf(&card, "local-note"), colors().onSurfaceVariant);
    // With no file to compare, the whole content counts as added: zero old lines, one new line.
    // The line break that ends hi does not start a second line.
    EXPECT_EQ(textOf(&card, "local-diff"), "@@ -0,0 +1,1 @@\n+hi");
}

TEST(ApprovalCard, PreviewsThroughTheBridgesFoldersAndFollowsThem) {
    WorkspaceBridge bridge;
    bridge.addWorkspace("C:\\Work");
    bridge.fs->addFile("C:\\Work\\a.txt", "one\ntwo\n");
    // Declared after the bridge, so that host and the card it owns are destroyed first, while the
    // service they use still exists.
    QWidget host;
    // The service is provided on host, and the card gets host as its parent, which is how it comes
    // to see the bridge's folders.
    toolkit::Scope<DeviceService>::provide(&host, bridge.service.get());
    auto *card = new ApprovalCard(approvalOf(request("local-files", "edit_file", "write",
                                                     Json{{"path", "C:\\Work\\a.txt"},
                                                          {"old_text", "two"},
                                                          {"new_text", "2"}})),
                                  {}, {}, false, &host);
    ASSERT_TRUE(testutil::waitUntil([&] { return card->localDetails()->preview().has_value(); }));
    EXPECT_FALSE(card->localDetails()->preview()->note);
    EXPECT_EQ(textOf(card, "local-diff"), "@@ -1,2 +1,2 @@\n one\n-two\n+2");

    // The folder is removed in the bridge's settings: the file is now on no workspace here.
    testutil::run(bridge.service->removeWorkspace("C:\\Work"));
    // The card learns of the removal by itself, without a new setApproval. The condition reads
    // preview() unchecked, which relies on the old preview staying in place until the new one
    // arrives.
    ASSERT_TRUE(testutil::waitUntil([&] {
        return card->localDetails()->preview()->note == ChangeNote::otherDevice;
    }));
}

// Builds the details view without a card around it. Each test gets its own fixture object and so
// its own file system, and files or failures added by one test do not reach another.
class LocalDetails : public ::testing::Test {
protected:
    void SetUp() override {
        fs->addFolder("C:\\Work");
        fs->addFile("C:\\Work\\a.txt", "one\ntwo\n");
        fs->addFile("C:\\Work\\twice.txt", "x\nx\n");
    }
    // Each call makes a new guard over the same folder and the same shared file system, so two
    // results describe equal access although they are separate objects.
    WorkspaceGuard guard() const { return WorkspaceGuard({"C:\\Work"}, fs); }
    // Waits only for loading to end, which does not promise a preview: run_command ends up with
    // none.
    static bool loaded(LocalFilesApprovalDetails &details) {
        return testutil::waitUntil([&] { return !details.isLoading(); });
    }

    std::shared_ptr<FakeWindowsFileSystem> fs = std::make_shared<FakeWindowsFileSystem>();
};

TEST_F(LocalDetails, CommandAndFolderAreShownAndNothingIsRead) {
    // Set up so that looking at the folder would run into a failure, which the checks below would
    // then not match.
    fs->failAt("C:\\Work", "must not be touched");
    LocalFilesApprovalDetails details("run_command", Json{{"command", "del /q *\u202E.txt"}, {"cwd", "C:\\Work"}},
                                      guard());
    // Checked straight after construction, without waiting: a command starts no load at all.
    EXPECT_FALSE(details.isLoading());
    EXPECT_FALSE(details.preview());
    EXPECT_EQ(textOf(&details, "local-command-label"), "Command");
    EXPECT_EQ(textOf(&details, "local-command"), "del /q *\\u202E.txt");
    EXPECT_EQ(textOf(&details, "local-folder-label"), "Folder");
    EXPECT_EQ(textOf(&details, "local-cwd"), "C:\\Work");
}

TEST_F(LocalDetails, NotesBadgeAndEmptyChanges) {
    struct Case {
        const char *name;
        QString tool;
        Json arguments;
        QString note; // empty: none shown
        QColor noteColor;
        bool newFile;
        bool noChanges;
    };
    const QList<Case> cases = {
        {"new file", "write_file", Json{{"path", "new.txt"}, {"content", "a\nb\n"}}, {}, {}, true, false},
        {"unchanged", "write_file", Json{{"path", "a.txt"}, {"content", "one\ntwo\n"}}, {}, {}, false, true},
        {"twice", "edit_file", Json{{"path", "twice.txt"}, {"old_text", "x"}, {"new_text", "y"}},
         "The text to replace does not occur exactly once in the file. The edit will fail.", colors().error, false,
         false},
        {"missing", "edit_file", Json{{"path", "gone.txt"}, {"old_text", "x"}, {"new_text", "y"}},
         "The file does not exist. The edit will fail.", colors().error, false, false},
        {"outside", "write_file", Json{{"path", "D:\\x.txt"}, {"content", "x"}},
         "This path is outside your workspace folders. The app will refuse it.", colors().error, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalFilesApprovalDetails details(c.tool, c.arguments, guard());
        ASSERT_TRUE(loaded(details));
        // The details are never shown on a screen, so isVisible() would be false for every child.
        // isVisibleTo() tells whether the child would appear once the details did.
        EXPECT_EQ(details.findChild<QLabel *>("local-new-file")->isVisibleTo(&details), c.newFile);
        if (c.newFile) {
            EXPECT_EQ(textOf(&details, "local-new-file"), "New file");
        }
        const auto *note = details.findChild<QLabel *>("local-note");
        // The note label exists in each case and is only hidden when there is nothing to say, so
        // its visibility is tested and not its presence.
        EXPECT_EQ(note->isVisibleTo(&details), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(note->text(), c.note);
            EXPECT_EQ(note->palette().color(QPalette::WindowText), c.noteColor);
        }
        EXPECT_EQ(details.findChild<QLabel *>("local-no-changes")->isVisibleTo(&details), c.noChanges);
        // The widget around the diff is checked, so an unchanged file must not leave an empty
        // frame behind.
        EXPECT_EQ(details.findChild<DiffView *>("local-diff")->parentWidget()->isVisibleTo(&details), !c.noChanges);
        EXPECT_FALSE(details.findChild<QWidget *>("local-progress")->isVisibleTo(&details));
    }
}

TEST_F(LocalDetails, ReloadsOnlyForAnotherRequestAndKeepsTheOldPreviewMeanwhile) {
    LocalFilesApprovalDetails details("edit_file", Json{{"path", "a.txt"}, {"old_text", "two"}, {"new_text", "2"}},
                                      guard());
    ASSERT_TRUE(loaded(details));
    int previews = 0;
    // Connected after the first load has ended, so the counter sees only what the setRequest calls
    // below cause.
    QObject::connect(&details, &LocalFilesApprovalDetails::previewChanged, [&] { ++previews; });

    // Tool and arguments are equal and the guard covers the same folder, so no load may start even
    // though all three are new objects.
    details.setRequest("edit_file", Json{{"path", "a.txt"}, {"old_text", "two"}, {"new_text", "2"}}, guard());
    EXPECT_FALSE(details.isLoading());

    details.setRequest("edit_file", Json{{"path", "a.txt"}, {"old_text", "one"}, {"new_text", "1"}}, guard());
    EXPECT_TRUE(details.preview()); // the previous one stays on screen, without a spinner
    EXPECT_FALSE(details.findChild<QWidget *>("local-progress")->isVisibleTo(&details));
    ASSERT_TRUE(loaded(details));
    // One signal in all: the repeated request gave none, and the changed one gave a single signal
    // when its preview was ready.
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(textOf(&details, "local-diff"), "@@ -1,2 +1,2 @@\n-one\n+1\n two");

    // Other workspace folders are another request too.
    details.setRequest("edit_file", Json{{"path", "a.txt"}, {"old_text", "one"}, {"new_text", "1"}},
                       WorkspaceGuard({}, fs));
    ASSERT_TRUE(loaded(details));
    // An empty folder list means that the file is elsewhere, which is a different note from a path
    // outside existing folders.
    EXPECT_EQ(details.preview()->note, ChangeNote::otherDevice);
}

// A file system that fails in a way the guard does not expect.
class BrokenProbe : public FileProbe {
public:
    // Each override throws, so the test does not depend on which of them the guard calls first.
    FileEntryType typeOf(const std::u16string &, bool) const override { throw std::runtime_error("broken"); }
    std::u16string finalPath(const std::u16string &) const override { throw std::runtime_error("broken"); }
    std::string readRegularFile(const std::u16string &, std::size_t) const override {
        throw std::runtime_error("broken");
    }
};

TEST_F(LocalDetails, AnUnexpectedFailureShowsANoteNotASpinnerForever) {
    LocalFilesApprovalDetails details("write_file", Json{{"path", "C:\\Work\\a.txt"}, {"content", "x\n"}},
                                      WorkspaceGuard({"C:\\Work"}, std::make_shared<BrokenProbe>()));
    // Waiting ends only if the load catches the exception and still marks itself as finished.
    ASSERT_TRUE(loaded(details));
    ASSERT_TRUE(details.preview());
    EXPECT_EQ(details.preview()->path, "C:\\Work\\a.txt");
    EXPECT_EQ(details.preview()->note, ChangeNote::unreadable);
    EXPECT_FALSE(details.findChild<QWidget *>("local-progress")->isVisibleTo(&details));
    // Nothing could be read, so the requested content is shown as added to an empty file, next to
    // the note.
    EXPECT_EQ(textOf(&details, "local-diff"), "@@ -0,0 +1,1 @@\n+x");
}

} // namespace

namespace {

// What the folded arguments show of a text: its first lines, each cut, never half a character.
TEST(ArgumentsView, FoldsLongTextToItsFirstLinesEachCut) {
    // One line more than the eight that are shown folded.
    const QString lines9 = QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni");
    const QString longLine = QString(5000, QLatin1Char('x'));
    // A character beyond U+FFFF across the place where a line is cut.
    const QString pairAtTheCut = QString(999, QLatin1Char('y')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    // In the last case the emoji takes two QChars, at 999 and 1000. A plain cut after 1000 would
    // keep only its first half, so the cut moves back to 999 and the ellipsis follows the last y.
    const struct Case {
        const char *name;
        QString text;
        QString folded;
        bool unfolds;
    } cases[] = {
        {"short", QStringLiteral("{\n  \"a\": 1\n}"), QStringLiteral("{\n  \"a\": 1\n}"), false},
        {"eight lines", QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"), QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"), false},
        {"nine lines", lines9, QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"), true},
        {"a long line", longLine, QString(1000, QLatin1Char('x')) + QChar(0x2026), true},
        {"a pair at the cut", pairAtTheCut, QString(999, QLatin1Char('y')) + QChar(0x2026), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArgumentsView view;
        view.setText(c.text);
        EXPECT_EQ(view.shownText(), c.folded);
        EXPECT_EQ(view.canUnfold(), c.unfolds);
        EXPECT_EQ(view.findChild<QPushButton *>("approval-unfold")->isVisibleTo(&view), c.unfolds);
        view.setUnfolded(true);
        EXPECT_EQ(view.shownText(), c.text);
        // The same text again (a poll) leaves it as the reader left it; another one starts folded.
        view.setText(QString(c.text));
        // For a text that fits, isUnfolded() is false even after setUnfolded(true), so the
        // expected value is c.unfolds and not simply true.
        EXPECT_EQ(view.isUnfolded(), c.unfolds);
        view.setText(c.text + QStringLiteral("\nmore"));
        EXPECT_FALSE(view.isUnfolded());
    }
}

} // namespace

namespace {

// The arguments take the text colour of the theme shown, also after a switch while on screen.
TEST(ArgumentsView, FollowsALiveThemeSwitch) {
    // The theme is shared by the whole process, so a known one is set first, and light is applied
    // again at the end to keep dark from leaking into later tests.
    toolkit::Theme::apply(AppTheme::light());
    ArgumentsView view;
    view.setText(QStringLiteral("{\n  \"a\": 1\n}"));
    view.show();
    // Position 0 is the opening brace, so this reads the colour of the text as drawn in the view
    // and not just a palette entry.
    EXPECT_EQ(view.view()->colorAt(0), AppTheme::light().colorScheme.onSurface);
    toolkit::Theme::apply(AppTheme::dark());
    // Read directly after apply() without running the event loop, so the view has to recolour its
    // text within that call.
    EXPECT_EQ(view.view()->colorAt(0), AppTheme::dark().colorScheme.onSurface);
    toolkit::Theme::apply(AppTheme::light());
}

} // namespace
