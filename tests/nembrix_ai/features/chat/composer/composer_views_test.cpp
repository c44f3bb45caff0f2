/*
 * Checks the composer's smaller views by themselves, without a composer or a chat. Chips are built
 * from prepared attachments, and their picture, spinner, error and name are read back once the
 * background decoding is done. The drop target gets hand-made drag events, and the tests compare
 * what it accepts, when its highlight shows and which paths it hands over.
 */
#include "nembrix_ai/features/chat/composer/attachment_chip.h"
#include "nembrix_ai/features/chat/composer/chat_drop_target.h"
#include "nembrix_ai/features/chat/composer/drop_highlight.h"

#include "nembrix_ai/api/attachment.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/elided_label.h"
#include "toolkit/picture_decode.h"
#include "toolkit/plain_tool_tip.h"

#include "support/async_test_util.h"
#include "support/picture_bombs.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>

namespace {

QByteArray png() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The attachment can be changed only inside the callback; afterwards it is shared as const, the
// form in which a chip takes it.
std::shared_ptr<const PendingAttachment> entry(std::function<void(PendingAttachment &)> change) {
    auto a = std::make_shared<PendingAttachment>();
    change(*a);
    return a;
}

} // namespace

// The spinner belongs only to the first row: an attachment that is deferred, uploaded or failed is
// not on its way. The object name is built from the file name or, without one, from the uploaded
// id, as in "attachment-att-7".
TEST(AttachmentChip, ShowsEachStateOfTheAttachment) {
    const AppStrings texts = AppStrings::current();
    Attachment uploaded;
    uploaded.id = "att-7";
    struct Case {
        const char *name;
        std::shared_ptr<const PendingAttachment> attachment;
        bool picture, spinner;
        QString error;
        QString key;
    } cases[] = {
        {"uploading", entry([](auto &a) { a.name = "cat.png", a.bytes = png(); }), true, true, {}, "attachment-cat.png"},
        {"waiting", entry([](auto &a) { a.name = "cat.png", a.bytes = png(), a.deferred = true; }), true, false, {},
         "attachment-cat.png"},
        {"uploaded", entry([&](auto &a) { a.name = "cat.png", a.bytes = png(), a.uploaded = uploaded; }), true, false,
         {}, "attachment-cat.png"},
        {"rejected", entry([](auto &a) {
             a.name = "notes.pdf", a.error = std::make_exception_ptr(AttachmentRejected(AttachmentProblem::notImage));
         }),
         false, false, texts.attachNotImage(), "attachment-notes.pdf"},
        {"too large, no bytes", entry([](auto &a) {
             a.name = "big.png", a.error = std::make_exception_ptr(AttachmentRejected(AttachmentProblem::tooLarge));
         }),
         false, false, texts.attachTooLarge(), "attachment-big.png"},
        {"undecodable picture", entry([&](auto &a) { a.name = "x.png", a.bytes = QByteArray("junk"), a.uploaded = uploaded; }),
         false, false, {}, "attachment-x.png"},
        {"put back by an undo", entry([&](auto &a) { a.uploaded = uploaded; }), false, false, {}, "attachment-att-7"},
        {"a picture declaring more than its decoding may take", entry([&](auto &a) {
             // The picture declares 20000 x 20000, or 400 million pixels, which at four bytes each
             // would need about 1.6 GB. It has to be turned down by its declared size, before any
             // decoding begins.
             a.name = "bomb.jpg", a.bytes = bombs::jpeg({20000, 20000}, true), a.uploaded = uploaded;
         }),
         false, false, {}, "attachment-bomb.jpg"},
    };
    // The counter runs on through the whole process, so only the difference from here says
    // something about these chips.
    const quint64 begun = toolkit::pictureDecodesBegun();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AttachmentChip chip(c.attachment, {});
        chip.show();
        // The thumbnail is decoded off the window's thread.
        ASSERT_TRUE(toolkit::waitForPictureDecodes(30000));
        // Lets the window's thread take in the finished thumbnail before the chip is asked for it.
        testutil::pump(std::chrono::milliseconds(5));
        EXPECT_EQ(chip.objectName(), c.key);
        EXPECT_EQ(chip.showsPicture(), c.picture);
        EXPECT_EQ(chip.showsSpinner(), c.spinner);
        EXPECT_EQ(chip.findChild<QWidget *>("attachment-uploading")->isVisible(), c.spinner);
        EXPECT_EQ(chip.errorLabel()->isVisible(), !c.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(chip.errorLabel()->text(), c.error);
        }
    }
    // Only uploading, waiting and uploaded begin a decode. The junk bytes and the oversized
    // picture are turned down beforehand, and the other rows have no bytes.
    EXPECT_EQ(toolkit::pictureDecodesBegun() - begun, 3u) << "the three pictures that may be decoded";
    // Row 6 is the one put back by an undo: it has an id but no name, so the chip shows a general
    // text instead of the id.
    AttachmentChip undone(cases[6].attachment, {});
    EXPECT_EQ(undone.shownName(), texts.attachedImage());
}

// File names come from outside and may look like markup. The label has to keep the name as it is,
// entity included.
TEST(AttachmentChip, NamesWithMarkupShowLiterally) {
    const QString name = "<b>bold</b> &amp; <i>x</i>.png";
    int removed = 0;
    AttachmentChip chip(entry([&](auto &a) { a.name = name, a.deferred = true; }), [&] { ++removed; });
    chip.show();
    auto *label = chip.findChild<toolkit::ElidedLabel *>("attachment-name");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), name);
    const QString tip = AppStrings::current().removeAttachment(name);
    EXPECT_TRUE(tip.contains(name));
    // Qt shows a tool tip as rich text when it looks like markup, so the tip is compared in its
    // plainToolTip form and not as the raw string.
    EXPECT_EQ(chip.removeButton()->toolTip(), toolkit::plainToolTip(tip));
    chip.removeButton()->click();
    EXPECT_EQ(removed, 1);
}

namespace {

// Delivers one drag step to the target as the window would.
struct Dragger {
    ChatDropTarget *target;
    // The events keep only a pointer to this data, so it lives in the Dragger and can be used for
    // several steps in a row.
    QMimeData data;

    explicit Dragger(ChatDropTarget *t, const QList<QUrl> &urls) : target(t) { data.setUrls(urls); }
    bool enter() {
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        // Whether the target accepted the event is the verdict the tests look at.
        return e.isAccepted();
    }
    void leave() {
        QDragLeaveEvent e;
        QApplication::sendEvent(target, &e);
    }
    bool drop() {
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
};

} // namespace

TEST(ChatDropTarget, HighlightsWhileFilesAreDraggedAndHandsOverTheirPaths) {
    QStringList dropped;
    bool active = true;
    // The last callback reads active by reference, so the test can cover and uncover the chat
    // without building a new target.
    ChatDropTarget target(new QWidget, [&](const QStringList &paths) { dropped = paths; }, [&] { return active; });
    target.resize(400, 300);
    target.show();
    auto *highlight = target.findChild<DropHighlight *>("drop-highlight");
    ASSERT_TRUE(highlight);
    EXPECT_EQ(highlight->label()->text(), AppStrings::current().dropHere());
    // The highlight lies over the whole target and must let mouse events through to what is below
    // it.
    EXPECT_TRUE(highlight->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The files need not exist, since only their paths are handed over.
    Dragger files(&target, {QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.pdf")});
    EXPECT_TRUE(files.enter());
    EXPECT_TRUE(target.dragging());
    EXPECT_TRUE(highlight->isVisible());
    EXPECT_EQ(highlight->geometry(), target.rect());
    files.leave();
    EXPECT_FALSE(highlight->isVisible());

    // The leave ended the first drag, so the drop needs a new enter before it.
    files.enter();
    EXPECT_TRUE(files.drop());
    EXPECT_FALSE(highlight->isVisible());
    EXPECT_EQ(dropped, (QStringList{"/tmp/a.png", "/tmp/b.pdf"})) << "nothing is filtered";

    // Another page covers the chat: no highlight, the drop is ignored.
    dropped.clear();
    active = false;
    EXPECT_FALSE(files.enter());
    EXPECT_FALSE(highlight->isVisible());
    // The drop is sent although the enter was refused, which shows that it checks the active state
    // for itself.
    EXPECT_FALSE(files.drop());
    EXPECT_TRUE(dropped.isEmpty());

    // Text without files is not ours.
    active = true;
    // The address is a URL but not a local file. The chat is active again, so the refusal can come
    // only from that.
    Dragger web(&target, {QUrl("https://example.com/a.png")});
    EXPECT_FALSE(web.enter());
    EXPECT_FALSE(target.dragging());
}
