// Renders the assistant settings card and the memory card (one note being edited, a delete's
// undo bar, and a full list) to build/screenshots/ for people to look at.
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_section.h"
#include "nembrix_ai/features/settings/memory_section.h"
#include "nembrix_ai/features/settings/memory_text_field.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/screenshot_page.h"
#include "support/fake_service/fake_service_hub.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Builds the two cards on a fresh host for each picture. shoot passes the steps to the screenshot
// loop as callbacks: make the host, fill it, apply the test's change, then tear everything down.
// memorySection and scroll belong to the widget tree under host, so they are valid only from setUp
// until resetHost.
class SettingsScreenshotTest : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last, after the controllers that use its API.
    FakeServiceHub fake;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<AssistantSettingsController> settings;
    std::shared_ptr<MemoryController> memories;
    MemorySection *memorySection = nullptr;
    QScrollArea *scroll = nullptr;

    void SetUp() override { fake.signIn(); }

    // act runs at the end of every setUp, against newly built cards, so it must make its whole
    // change each time and keep nothing from the picture before.
    void shoot(const QString &stem, const std::function<void()> &act) {
        screenshots::Loop loop;
        loop.sizes = {QSize(900, 1000), QSize(380, 1100)};
        loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            host = screenshots::pageHost(theme, language, size);
        };
        loop.setUp = [&] {
            settings = std::make_unique<AssistantSettingsController>(fake.api());
            memories = MemoryController::create(fake.api(), &fake.hub->session());
            // Both loads finish before any card is built, so the pictures show filled cards and
            // not the progress state.
            testutil::run(settings->load());
            testutil::run(memories->load());
            auto *outer = new QVBoxLayout(host.get());
            outer->setContentsMargins(0, 0, 0, 0);
            scroll = new QScrollArea(host.get());
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            column->setContentsMargins(24, 24, 24, 24);
            column->setSpacing(16);
            column->addWidget(new AssistantSettingsSection(settings.get(), nullptr, page));
            memorySection = new MemorySection(memories, settings.get(), page);
            // Long enough for the undo bar to stay open, and the delete to stay unsent, while the
            // picture is taken.
            memorySection->undoDuration = std::chrono::minutes(1);
            column->addWidget(memorySection);
            column->addStretch(1);
            scroll->setWidget(page);
            // Must come after setWidget, which turns the page's background fill on. With both
            // fills off, the host's own background shows through.
            page->setAutoFillBackground(false);
            scroll->viewport()->setAutoFillBackground(false);
            outer->addWidget(scroll);
            host->show();
            testutil::pump(std::chrono::milliseconds(10));
            act();
        };
        loop.target = [&] { return host.get(); };
        loop.resetHost = [&] {
            // Taken back, so that the next picture starts from the same notes.
            const QList<PendingMemoryDeletePtr> pending = memories->pendingDeletes();
            // Walks a list of its own, so undoing an entry cannot disturb the loop. The undo comes
            // before the bar is cleared because a bar that closes otherwise sends its delete.
            for (const PendingMemoryDeletePtr &p : pending) memories->undoDelete(p);
            toolkit::SnackBarHost::of(host.get())->clear();
            testutil::pump(std::chrono::milliseconds(5));
            // The cards hold pointers to the controllers, so the widgets go first.
            host.reset();
            memories->dispose();
            memories.reset();
            settings.reset();
            AppStrings::clearCurrent();
            fake.service.memories = seeded;
        };
        // Taken after the test has set its notes and before the first picture; resetHost puts this
        // copy back each time.
        seeded = fake.service.memories;
        screenshots::shootEach(stem, loop);
    }
    Json seeded;
};

TEST_F(SettingsScreenshotTest, SettingsAndMemories) {
    fake.service.settings = Json{{"eu_only", true}, {"content_learning", false}, {"memory", true}};
    // The notes cover a short line, one long enough to wrap, and text that looks like markup.
    fake.service.memories = Json::array({
        Json{{"id", 1}, {"text", "I work in Tallinn and write in English and Estonian."}},
        Json{{"id", 2}, {"text", "Prefer short answers with a summary first; long explanations only when I ask for them, "
                                 "and never more than three bullet points in a row."}},
        Json{{"id", 3}, {"text", "My studio uses Blender 4.1 and Rhino 8."}},
        Json{{"id", 4}, {"text", "<b>Markup</b> stays as typed"}},
    });
    shoot(QStringLiteral("settings_assistant"), [&] {
        // Three states share one picture: note 3 in its editor, note 1 deleted with the undo bar
        // open, and note 2 under the pointer.
        memorySection->findChild<QToolButton *>("memory-edit-3")->click();
        memorySection->findChild<QToolButton *>("memory-delete-1")->click();
        testutil::pump(std::chrono::milliseconds(20));
        // The pointer over the second note, so its actions show.
        QWidget *row = memorySection->findChild<QWidget *>("memory-2");
        // Sent directly to the row, so the picture does not depend on where the real pointer is.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(row, &enter);
        testutil::pump(std::chrono::milliseconds(200));
    });
}

TEST_F(SettingsScreenshotTest, FullMemory) {
    Json list = Json::array();
    // One hundred notes fill the list, the number at which the card stops taking new ones.
    for (int i = 1; i <= 100; ++i) list.push_back(Json{{"id", i}, {"text", QStringLiteral("Note %1").arg(i).toStdString()}});
    fake.service.memories = list;
    shoot(QStringLiteral("settings_assistant_full"), [&] {
        testutil::pump(std::chrono::milliseconds(20));
        // The maximum follows from the laid-out height of the page, hence the pump before it is
        // read.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); // the add field and its note
    });
}

// A save the service refused, and memories that could not be loaded.
TEST_F(SettingsScreenshotTest, Failures) {
    shoot(QStringLiteral("settings_assistant_failures"), [&] {
        // Added after setUp has loaded both controllers, so the refusal meets the save below and
        // not the first load.
        fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .status = 503});
        testutil::run(settings->setContentLearning(true));
        fake.service.addFailure({.path = "/assistant/memories", .status = 500});
        // Replaces the member as well, so resetHost disposes of this controller like the one it
        // made itself.
        memories = MemoryController::create(fake.api());
        auto *failed = new MemorySection(memories, nullptr, memorySection->parentWidget());
        static_cast<QVBoxLayout *>(memorySection->parentWidget()->layout())->replaceWidget(memorySection, failed);
        // replaceWidget only swaps the layout's entry; the old card stays a child of the page
        // until it is deleted.
        delete memorySection;
        memorySection = failed;
        // A child added to a parent that is already visible stays hidden until it is shown.
        failed->show();
        // Loaded only now, with the new card in place, so the card goes through the failure
        // itself.
        testutil::run(memories->load());
        testutil::pump(std::chrono::milliseconds(20));
    });
}

} // namespace
