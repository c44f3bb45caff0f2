// Renders the empty home with its composer, and the composer while recording
// under the drop highlight, to build/screenshots/ for people to look at.
#include "nembrix_ai/features/chat/composer/chat_drop_target.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/empty_home.h"
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"

#include "fake_composer_chat.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/manual_ticker.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/screenshot_page.h"
#include "support/theme_switch.h"
#include "toolkit/async.h"
#include "toolkit/theme.h"
#include "voice_fakes.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QImage>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <set>

using composertest::FakeChat;

namespace {

// Encodes a small diagonal gradient as PNG bytes, so the thumbnails have real picture data to
// decode. The image starts with undefined pixels, and the fill covers all of them.
QByteArray picture(QColor from, QColor to) {
    QImage image(120, 90, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 120, 90);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    // The painter has to let go of the image before it is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives one attachment in each state. The first has its uploaded record set, the second has
// neither a record nor an error and so counts as still under way, and the third carries an error.
void fillAttachments(FakeChat &chat) {
    Attachment uploaded;
    uploaded.id = "a1";
    auto sent = std::make_shared<PendingAttachment>();
    sent->name = "holiday-photo.jpg";
    sent->bytes = picture(QColor("#3b82f6"), QColor("#f59e0b"));
    sent->uploaded = uploaded;
    auto uploading = std::make_shared<PendingAttachment>();
    uploading->name = "pasted-image-090503.png";
    uploading->bytes = picture(QColor("#10b981"), QColor("#6366f1"));
    auto refused = std::make_shared<PendingAttachment>();
    refused->name = "quarterly <report> final version.pdf";
    // Wraps the same exception type that the attachment rules throw, so the reason can be read
    // from it in the same way.
    refused->error = std::make_exception_ptr(AttachmentRejected(AttachmentProblem::notImage));
    chat.list = {sent, uploading, refused};
}

struct Page {
    std::unique_ptr<QWidget> host;
    void make(const toolkit::ThemeData &theme, const QString &language, QSize size) {
        host = screenshots::pageHost(theme, language, size);
    }
    // The widgets go first, while the strings they were built with are still current.
    void reset() {
        host.reset();
        AppStrings::clearCurrent();
    }
};

} // namespace

TEST(ComposerScreenshot, EmptyHomeWithAttachmentsAndAnOpenGroup) {
    Page page;
    std::unique_ptr<FakeChat> chat;
    screenshots::Loop loop;
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        page.make(theme, language, size);
    };
    // Runs after makeHost, since it needs page.host and the strings of the current language. The
    // chat is created first because the composer is given a plain pointer to it.
    loop.setUp = [&] {
        chat = std::make_unique<FakeChat>();
        fillAttachments(*chat);
        auto *column = new QVBoxLayout(page.host.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *composer = new Composer(chat.get(), {}, {}, {});
        // The draft comes from the current strings, so it appears in the language of the picture
        // being taken.
        composer->field()->setPlainText(AppStrings::current().suggestTask("write", 1));
        auto *home = new EmptyHome(composer, {});
        // The layout makes the home a child of the host, so resetting the page deletes it as well.
        column->addWidget(home);
        page.host->show();
        if (auto *chip = home->findChild<QAbstractButton *>("suggestion-group-write")) chip->click();
        // Lets the event loop run for 260 ms after the click, so the picture shows the group
        // opened and not the moment of the click.
        testutil::pump(std::chrono::milliseconds(260));
    };
    loop.target = [&] { return page.host.get(); };
    loop.resetHost = [&] {
        // Page before chat: the widgets hold a plain pointer to the chat and must be gone before
        // it is.
        page.reset();
        chat.reset();
    };
    screenshots::shootEach(QStringLiteral("composer_empty_home"), loop);

    // Shown while the theme switches, the open group looks as it does opened in that theme.
    const auto show = [&]() -> QWidget * {
        // Reads the theme at the time of the call, so the same function builds the panel under
        // whichever theme the switch helper has set.
        const toolkit::ThemeData theme = toolkit::Theme::current();
        loop.makeHost(theme, QStringLiteral("en"), QSize(1000, 800));
        loop.setUp();
        return page.host->findChild<QWidget *>(QStringLiteral("suggestion-panel-write"));
    };
    const testutil::ThemeSwitchPictures pictures =
        testutil::switchWhileShown(QStringLiteral("suggestion_panel"), show, loop.resetHost);
    // Zero leaves no tolerance: a single pixel that keeps its colour from the previous theme fails
    // the test.
    EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
    EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
}

TEST(ComposerScreenshot, RecordingUnderTheDropHighlight) {
    // Declared before the page, like the ticker set below, so both outlive the widgets that use
    // them even if the test ends early.
    voicetest::RecorderFactoryScope recorders;
    std::set<ManualTicker *> tickers;
    Page page;
    std::unique_ptr<FakeChat> chat;
    // A drag event keeps only a pointer to its mime data, so the data lives in the test and serves
    // every round of the loop.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    screenshots::Loop loop;
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        page.make(theme, language, size);
    };
    loop.setUp = [&] {
        chat = std::make_unique<FakeChat>();
        chat->isStreaming = true;
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->addStretch(1);
        auto *composer = new Composer(chat.get(), {}, {}, {});
        // Has to be set before start(), which creates the ticker. The manual one advances only
        // when the test ticks it, so each picture shows the same moment of the recording.
        composer->voice()->setTickerFactory([&] { return std::make_unique<ManualTicker>(tickers); });
        column->addWidget(composer);
        auto *target = new ChatDropTarget(body, {});
        auto *outer = new QVBoxLayout(page.host.get());
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(target);
        page.host->show();
        toolkit::fireAndForget(composer->voice()->start());
        // start() is launched without being awaited, so the ticker may not exist yet, and ticking
        // an empty set would do nothing. A failed assertion here leaves only this lambda.
        ASSERT_TRUE(testutil::waitUntil([&] { return !tickers.empty(); }));
        // A fixed count of 72 ticks brings the recording to the same point in every picture.
        ManualTicker::tickAll(tickers, 72);
        // Sent straight to the drop target, without a real drag. No leave or drop event follows,
        // so the highlight is still there when the picture is taken.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
    };
    loop.target = [&] { return page.host.get(); };
    loop.resetHost = [&] {
        page.reset();
        chat.reset();
    };
    screenshots::shootEach(QStringLiteral("composer_recording_drop"), loop);
}
