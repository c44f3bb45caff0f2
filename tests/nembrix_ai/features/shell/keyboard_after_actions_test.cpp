// Where the keyboard goes after an action in the real shell: the keys typed next land where they
// belong (the message being written), not on whatever control Qt's focus chain found when the
// one that had the keyboard went away.
#include "shell_fixture.h"
#include "support/file_dialog_user.h"

#include "nembrix_ai/features/conversations/conversation_list_view.h"
#include "nembrix_ai/features/conversations/conversation_row_actions.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "platform/file_selector_channel.h"
#include "platform/native_plugins.h"
#include "toolkit/modal.h"
#include "toolkit/snack_bar.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// A real PNG encoded in memory, so the picture in the answer can be decoded and shown without a
// file on disk.
QByteArray drawnPicture() {
    QImage image(64, 40, QImage::Format_RGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Adds a filled conversation and blind typing to the shell fixture. A test calls
// openConversation() first, since the composer, the list and the open chat all come from it;
// typeOn() then shows where the keyboard really is.
class KeyboardAfterActions : public ShellFixture {
protected:
    // Holds the picture picked in the file dialog and is deleted with the fixture.
    QTemporaryDir dir;

    // Conversation 7, a question and an answer with a generated picture, open in the wide pane.
    void openConversation() {
        // Only Qt's own file dialog is made of widgets that the test can find and answer; a native
        // one would be out of reach.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ASSERT_TRUE(dir.isValid());
        // The key has to equal the id in the answer's `files` below, which also returns in the
        // button name "image-img-1".
        fake.service.files.insert(QStringLiteral("img-1"), drawnPicture());
        Json answer{{"id", 2}, {"role", "assistant"}, {"content", "The coast, as drawn."}, {"status", "complete"},
                    {"created_at", "2026-03-01T10:00:00Z"}};
        answer["files"] = Json::array(
            {Json{{"id", "img-1"}, {"name", "coast.png"}, {"mime", "image/png"}, {"kind", "image"}}});
        Json question{{"id", 1}, {"role", "user"}, {"content", "Where to?"}, {"status", "complete"},
                      {"created_at", "2026-03-01T10:00:00Z"}};
        // Conversation 7 is the one opened; 8 stays in the list as the row to archive or rename.
        // The service is filled before the window opens and the list refreshes.
        fake.service.conversations = Json::array(
            {Json{{"id", 7}, {"title", "Trip"}, {"pinned", false}, {"archived", false}, {"project_id", nullptr},
                  {"model", "auto"}, {"last_message_at", "2026-03-01T10:00:00Z"},
                  {"messages", Json::array({question, answer})}},
             Json{{"id", 8}, {"title", "Kitchen"}, {"pinned", false}, {"archived", false}, {"project_id", nullptr},
                  {"model", "auto"}, {"last_message_at", "2026-03-01T09:00:00Z"}, {"messages", Json::array()}}});
        open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
        testutil::run(list->refresh());
        shell->open(QStringLiteral("7"));
        // The chat may not exist at first and is then still loading, so the test goes on only when
        // both messages are in.
        ASSERT_TRUE(testutil::waitUntil(
            [&] { return shell->chat() && !shell->chat()->loading() && shell->chat()->messageCount() == 2; }, 5s));
        testutil::pump(30ms);
    }
    ComposerField *composerField() const { return find<ComposerField>(QStringLiteral("composer-input")); }
    // Types `text` wherever the keyboard is now.
    void typeOn(const QString &text) {
        // Asks Qt for the focus instead of aiming at the composer: keys sent straight to the
        // composer would arrive even if the keyboard were elsewhere.
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "the keyboard went nowhere";
        QTest::keyClicks(focus, text);
    }
};

} // namespace

// After each action the letters typed next are in the composer.
TEST_F(KeyboardAfterActions, TheNextKeysGoToTheMessageAfterEachAction) {
    openConversation();
    struct Case {
        const char *action;
        // Returns void because the ASSERT macros inside the actions leave by a plain return.
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a picture attached through the file dialog",
         [&] {
             // The program's own file dialog, answered as a user would.
             auto &registry = platform::NativePluginRegistry::instance();
             // The key is freed before Qt's selector takes it, and the last step of this action
             // takes that selector out again.
             registry.unregisterPlugin(platform::fileSelectorPluginKey);
             registry.registerPlugin(platform::fileSelectorPluginKey, platform::registerQtFileSelectorPlugin);
             QImage(8, 8, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("shot.png")));
             QAbstractButton *clip = find<QAbstractButton>(QStringLiteral("composer-attach"));
             ASSERT_TRUE(clip);
             // Moves the keyboard off the composer first; otherwise the letters could land there
             // without anything having brought it back.
             clip->setFocus();
             clip->click();
             QFileDialog *dialog = testutil::activeFileDialog();
             ASSERT_TRUE(dialog) << "the open dialog comes";
             ASSERT_TRUE(testutil::answerFileDialog(dialog, dir.path(), QStringLiteral("shot.png")));
             // The window is made active only after the modal dialog is gone, as a modal dialog
             // keeps input from the windows behind it.
             ASSERT_TRUE(testutil::waitUntil([&] { return !QApplication::activeModalWidget(); }, 5s));
             QApplication::setActiveWindow(window.get()); // as the desktop gives the window back
             ASSERT_TRUE(testutil::waitUntil([&] { return shell->chat()->attachments().size() == 1; }, 5s));
             registry.unregisterPlugin(platform::fileSelectorPluginKey);
         }},
        {"the side panel closed with Escape after its Copy was pressed",
         [&] {
             shell->sidePanel()->open(QStringLiteral("main.py"), QStringLiteral("python"), QStringLiteral("print(1)"));
             QAbstractButton *copy = nullptr;
             ASSERT_TRUE(testutil::waitUntil([&] { return (copy = find<QAbstractButton>(QStringLiteral("panel-copy"))); }));
             copy->setFocus();
             // Space presses the focused button. Escape then goes to whatever has the keyboard
             // after the press, which need not be the button.
             QTest::keyClick(copy, Qt::Key_Space);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
             ASSERT_FALSE(shell->sidePanel()->content());
         }},
        {"an archive undone from its bar by the keyboard",
         [&] {
             // The keyboard starts in the composer, so this case checks that it comes back from
             // the bar to where it was.
             composerField()->setFocus();
             // Started without waiting, because Undo has to be pressed from this same function
             // while the bar is up.
             toolkit::fireAndForget(archiveConversationWithUndo(shell, QStringLiteral("8")));
             QWidget *bar = nullptr;
             ASSERT_TRUE(testutil::waitUntil([&] { return (bar = toolkit::SnackBarHost::of(window.get())->currentBar()); }));
             auto *undo = bar->findChild<QPushButton *>(QStringLiteral("snack-bar-action"));
             ASSERT_TRUE(undo);
             undo->setFocus(Qt::TabFocusReason); // reached by Tab
             QTest::keyClick(undo, Qt::Key_Space);
             // The undo counts as done when the list has a row for conversation 8.
             ASSERT_TRUE(testutil::waitUntil([&] { return list->rowOf(QStringLiteral("8")).has_value(); }, 5s));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        // All cases share one window, so the composer is emptied each time; otherwise the second
        // case could read "nextnext".
        composerField()->replaceText(QString(), 0);
        c.act();
        // A failed ASSERT leaves only the lambda it stands in. Without this check the loop would
        // go on typing after an action that never finished.
        if (::testing::Test::HasFatalFailure()) return;
        testutil::pump(30ms);
        typeOn(QStringLiteral("next"));
        // Compares the whole text, so a letter lost to another widget fails the case as well; the
        // message then names the widget that has the keyboard.
        EXPECT_EQ(composerField()->toPlainText(), QStringLiteral("next"))
            << "the keyboard is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }
}

// Enter on a focused button of the picture viewer presses it, as in a dialog: Enter on Close
// closes the viewer.
TEST_F(KeyboardAfterActions, EnterPressesTheViewersFocusedButton) {
    // The picture comes from the answer in conversation 7; its button opens the viewer.
    openConversation();
    QAbstractButton *image = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (image = find<QAbstractButton>(QStringLiteral("image-img-1"))); }, 5s));
    image->click();
    QPushButton *close = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (close = find<QPushButton>(QStringLiteral("image-close"))); }, 5s));
    close->setFocus(Qt::TabFocusReason);
    // Return and not Space: a QPushButton answers Space by itself, but outside a QDialog it
    // ignores Return by default, so the viewer has to provide for it.
    QTest::keyClick(close, Qt::Key_Return);
    // The viewer is a modal overlay, so it is closed when the window has no top overlay left.
    EXPECT_TRUE(testutil::waitUntil([&] { return !toolkit::ModalOverlay::topOf(window.get()); }, 2s))
        << "Enter closed the viewer";
}

// A conversation renamed in place in the sidebar with Enter keeps the keyboard on its row, also
// once the new title is in and the list is drawn again: Space then opens it.
TEST_F(KeyboardAfterActions, ARenameWithEnterLeavesTheKeyboardOnTheRow) {
    openConversation();
    auto *view = find<ConversationListView>(QStringLiteral("conversation-list"));
    ASSERT_TRUE(view);
    // Row 8 is renamed while 7 is open, so the chat changing to 8 at the end can only come from
    // the Space key.
    view->startRename(QStringLiteral("8"));
    QLineEdit *field = view->renameField();
    // The keys below are meant for the field, so the test waits until it really has the keyboard.
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }, 2s));
    // With the old title selected, typing replaces "Kitchen" instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Galley"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return list->titleOf(QStringLiteral("8")) == QStringLiteral("Galley"); }, 5s));
    // The new title is in the list's data by now; this gives the view time to draw its rows again.
    testutil::pump(50ms);
    // Asked only after the redraw, since that is when a rebuilt row could lose the keyboard.
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "the keyboard went nowhere";
    // A row carries its conversation's id as object name.
    EXPECT_EQ(focus->objectName(), QStringLiteral("8"));
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_TRUE(testutil::waitUntil(
        [&] { return shell->chat() && shell->chat()->conversationId() == std::optional<QString>("8"); }, 5s));
}
