// The composer over a real ChatController: what it shows and does follows the chat's turn and
// uploads.
#include "nembrix_ai/features/chat/composer/controller_composer_chat.h"

#include "nembrix_ai/features/chat/composer/attachment_chip.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/chat_fakes.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"
#include "toolkit/async.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QToolButton>

TEST(ControllerComposerChat, TheComposerSendsStopsAndAttachesThroughTheChat) {
    auto api = std::make_shared<chattest::ScriptedChatApi>();
    ChatController::Options options;
    options.api = api;
    options.conversationId = QStringLiteral("c1");
    ChatController controller(options);
    ControllerComposerChat chat(&controller);

    QWidget window;
    // Declared before it is assigned because the send callback captures it by reference. The
    // callback reads it when a message is sent, by which time the constructor has returned.
    Composer *composer = nullptr;
    composer = new Composer(
        &chat,
        [&] {
            // The text is copied out before the field is cleared, as the send below works from
            // this copy.
            const QString text = composer->field()->toPlainText();
            composer->field()->clear();
            // The coroutine lambda captures nothing and takes the controller and text as
            // parameters. Parameters live in the coroutine's own frame, while captures would go
            // with the temporary lambda at the end of this statement, before the send has
            // finished.
            toolkit::fireAndForget([](ChatController *c, QString t) -> QCoro::Task<> { co_await c->send(t); }(
                &controller, text));
        },
        {}, {}, &window);
    window.show();
    auto *send = composer->findChild<QToolButton *>("send");
    auto *stop = composer->findChild<QToolButton *>("stop");

    // A dropped picture uploads to the conversation; sending waits for it.
    QTemporaryDir dir;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.filePath("red.png")));
    // Set before the drop, so the upload stays unfinished and the spinner and the disabled send
    // button can be seen.
    api->uploads.hold = true;
    testutil::run(attachDropped(&chat, {dir.filePath("red.png")}));
    ASSERT_EQ(composer->chips().size(), 1);
    EXPECT_TRUE(composer->chips().at(0)->showsSpinner());
    composer->field()->setPlainText("look");
    EXPECT_FALSE(send->isEnabled()) << "an upload runs";
    api->uploads.releaseAll();
    ASSERT_TRUE(testutil::waitUntil([&] { return send->isEnabled(); }));
    EXPECT_FALSE(composer->chips().at(0)->showsSpinner());

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(composer->field(), &enter);
    ASSERT_TRUE(testutil::waitUntil([&] { return api->turns.size() == 1; }));
    EXPECT_EQ(api->turn().content, "look");
    EXPECT_EQ(api->turn().attachmentIds, QStringList{"att-1"});
    ASSERT_TRUE(testutil::waitUntil([&] { return stop->isVisible(); }));
    EXPECT_FALSE(send->isVisible());

    stop->click();
    // Both sides are awaited: the API's turn has to be cancelled and the controller has to stop
    // streaming before the send button is checked.
    ASSERT_TRUE(testutil::waitUntil([&] { return api->turn().cancelled && !controller.streaming(); }));
    EXPECT_TRUE(send->isVisible());
    // Disposed by hand while the window, the chat adapter and the fake API are still alive.
    controller.dispose();
}
