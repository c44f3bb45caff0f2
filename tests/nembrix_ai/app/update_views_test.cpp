/*
 * Drives a real `AppUpdater` through its states against a fake feed and checks what the settings
 * tile and the ready bar show for each. A test builds the updater and its views first, then
 * `bring()` sets the feed's fields and starts a check, so the views have to follow the change. The
 * feed and the download folder belong to the fixture, so a test that makes several updaters in a
 * loop clears the folder before each. Several tests also save pictures of the views.
 */
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/app/update_ready_bar.h"
#include "nembrix_ai/app/update_tile.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "support/async_test_util.h"
#include "toolkit/async.h"
#include "toolkit/theme.h"
#include "test_paths.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Served as the download and hashed for the manifest, so the digest check passes.
const QByteArray kInstallerImage = "installer image";

// Serves the manifest and the installer without a network; the installer can be held back.
class FakeFeed {
public:
    // The fixture's updater has build 7 installed, so a feed left at 1 offers nothing newer.
    qint64 build = 1;
    int manifestStatus = 200;
    bool holdInstaller = false;

    NembrixTransport transport() {
        // The fields are read when a request arrives, not when the transport is made, so a test
        // can change the feed between two checks. The lambda keeps `this`, so the feed must
        // outlive its use.
        return [this](NembrixRequest request) -> QCoro::Task<NembrixResponse> {
            NembrixResponse response;
            response.headers = {{QStringLiteral("content-type"), QStringLiteral("application/json")}};
            // Any path that does not end in the manifest's name is answered as the installer.
            if (request.uri.path().endsWith(QLatin1String("latest.json"))) {
                response.status = manifestStatus;
                Json json;
                json["version"] = "2.4.0";
                json["build"] = build;
                json["macos"] = Json{{"url", "https://downloads.test/Loomdesk.dmg"},
                                     {"sha256", QCryptographicHash::hash(kInstallerImage, QCryptographicHash::Sha256)
                                                    .toHex()
                                                    .toStdString()}};
                // The same entry for both platforms, so one feed serves either updater.
                json["windows"] = json["macos"];
                response.bodyBytes = toolkit::json::dumpBytes(json);
                co_return response;
            }
            if (holdInstaller) {
                // The request stays suspended here until `release()`, which keeps the updater in
                // its downloading state. It then throws instead of answering, so a held download
                // never turns into a finished one.
                held = std::make_shared<QPromise<void>>();
                held->start();
                co_await held->future();
                throw NembrixTransportException(QStringLiteral("cancelled"));
            }
            response.status = 200;
            response.bodyBytes = kInstallerImage;
            co_return response;
        };
    }

    // Does nothing when no request is held or the promise is already finished, so a test may call
    // it and `TearDown` call it again.
    void release() {
        if (held && !held->future().isFinished()) held->finish();
    }

    std::shared_ptr<QPromise<void>> held;
};

class UpdateViewsTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    FakeFeed feed;
    int opened = 0;

    void SetUp() override {
        // The product's look for the pictures. These tests run after the other pictures of this binary.
        toolkit::Theme::apply(AppTheme::light());
    }

    // Lets a held request go and runs the event loop, so that the coroutine can end before the
    // feed it uses is destroyed.
    void TearDown() override {
        feed.release();
        testutil::pump(std::chrono::milliseconds(20));
    }

    // An updater for installed version 2.3.0, build 7, which downloads into the temporary folder.
    // On platforms other than macOS it expects the signer "AB", the one `readSigner` reports; for
    // macOS none is expected. `exit` does nothing, so the test process keeps running.
    std::unique_ptr<AppUpdater> updater(const QString &platform = QStringLiteral("macos")) {
        AppUpdater::Options o;
        o.transport = feed.transport();
        // Counts the attempt and reports failure, which leaves the updater ready and lets a test
        // press the buttons again.
        o.openInstaller = [this](QString) -> QCoro::Task<bool> {
            ++opened;
            co_return false;
        };
        o.readSigner = [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("AB"); };
        o.exit = [](int) {};
        const QString folder = temp.filePath(QStringLiteral("updates"));
        return std::make_unique<AppUpdater>(
            7, QStringLiteral("2.3.0+7"), [folder]() -> QCoro::Task<QString> { co_return folder; },
            QUrl(QStringLiteral("https://site.test/downloads/desktop/macos/latest.json")), platform,
            platform == QLatin1String("macos") ? std::nullopt : std::optional<QString>(QStringLiteral("AB")), o);
    }

    // Drives the updater to `status` through real checks against the fake feed.
    void bring(AppUpdater &u, UpdateStatus status) {
        switch (status) {
        // A new updater is idle already, so no check is run.
        case UpdateStatus::idle: return;
        // Equal to the installed build, so there is nothing to download. Build 9 below is newer.
        case UpdateStatus::upToDate: feed.build = 7; break;
        case UpdateStatus::downloading:
            feed.build = 9;
            feed.holdInstaller = true;
            break;
        case UpdateStatus::ready: feed.build = 9; break;
        case UpdateStatus::failed: feed.manifestStatus = 500; break;
        }
        // Started without waiting for its end: a held download would never let the check finish.
        // The wait is for the status instead.
        toolkit::fireAndForget(u.check());
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(testutil::waitUntil([&] { return u.status() == status; }));
    }

    static void screenshot(QWidget &w, const QString &name) {
        // At least 520 wide, and wider if the widget asks for it.
        w.resize(w.sizeHint().expandedTo(QSize(520, 0)));
        w.show();
        QCoreApplication::processEvents();
        // The picture shows the resting look, not the focus ring of whichever button got focus.
        if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
        const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
};

// Looks up a descendant by object name and type. It gives null when there is none and does not
// consider `root` itself.
template <typename T>
T *find(QWidget &root, const char *key) {
    return root.findChild<T *>(QString::fromLatin1(key));
}

// Asks whether the widget would be visible if `root` were shown, so the checks work on views that
// have not been put on screen.
bool shown(QWidget &root, const char *key) {
    QWidget *w = find<QWidget>(root, key);
    return w && w->isVisibleTo(&root);
}

TEST_F(UpdateViewsTest, TileFollowsEveryStatus) {
    const AppStrings en;
    struct Case {
        UpdateStatus status;
        const char *name;
        QString subtitle;
        const char *control; // the one trailing control shown, or nullptr
    };
    // The installed version reads 2.3.0+7; the offered one joins the feed's version 2.4.0 and its
    // build 9.
    const Case cases[] = {
        {UpdateStatus::idle, "idle", en.updateChecking(), nullptr},
        {UpdateStatus::upToDate, "up-to-date", QStringLiteral("Version 2.3.0+7 · up to date"), "update-check"},
        {UpdateStatus::downloading, "downloading", QStringLiteral("Downloading version 2.4.0+9…"), "update-progress"},
        {UpdateStatus::ready, "ready", QStringLiteral("Version 2.4.0+9 is ready to install"), "update-restart"},
        {UpdateStatus::failed, "failed", QStringLiteral("Could not check for updates"), "update-check"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the build, status and hold that the case before left behind. The object keeps its
        // address, so the transport's `this` stays valid.
        feed = FakeFeed();
        // An installer downloaded by an earlier case must not be there for the next.
        QDir(temp.filePath(QStringLiteral("updates"))).removeRecursively();
        auto u = updater();
        UpdateTile tile(u.get());
        bring(*u, c.status);
        ASSERT_TRUE(find<QWidget>(tile, "update-tile"));
        EXPECT_EQ(find<QLabel>(tile, "update-tile-title")->text(), QStringLiteral("App updates"));
        EXPECT_EQ(find<QLabel>(tile, "update-tile-subtitle")->text(), c.subtitle);
        // Looks at all three controls, so one left visible from another status fails as well. Idle
        // names no control and expects all of them hidden.
        for (const char *key : {"update-check", "update-progress", "update-restart"})
            EXPECT_EQ(shown(tile, key), c.control && qstrcmp(c.control, key) == 0) << key;
        if (c.status == UpdateStatus::upToDate || c.status == UpdateStatus::failed) {
            EXPECT_EQ(find<QPushButton>(tile, "update-check")->text(), QStringLiteral("Check now"));
        }
        screenshot(tile, QStringLiteral("update-tile-%1").arg(QLatin1String(c.name)));
        feed.release();
    }
}

TEST_F(UpdateViewsTest, TileCheckButtonRunsACheck) {
    auto u = updater();
    UpdateTile tile(u.get());
    // Starts from a failed check because the button is shown then; the feed is repaired before the
    // click, so the new check can succeed.
    bring(*u, UpdateStatus::failed);
    feed.manifestStatus = 200;
    feed.build = 7;
    QTest::mouseClick(find<QPushButton>(tile, "update-check"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return u->status() == UpdateStatus::upToDate; }));
    EXPECT_EQ(find<QLabel>(tile, "update-tile-subtitle")->text(), QStringLiteral("Version 2.3.0+7 · up to date"));
}

TEST_F(UpdateViewsTest, InstallButtonsAreWordedByPlatformAndInstall) {
    for (const QString &platform : {QStringLiteral("macos"), QStringLiteral("windows")}) {
        SCOPED_TRACE(platform.toStdString());
        QDir(temp.filePath(QStringLiteral("updates"))).removeRecursively();
        // Back to zero for each platform, since the waits below expect exactly 1 and then 2.
        opened = 0;
        auto u = updater(platform);
        UpdateTile tile(u.get());
        UpdateReadyBar bar(u.get(), new QLabel(QStringLiteral("app")));
        bring(*u, UpdateStatus::ready);
        const QString label = platform == QLatin1String("macos") ? QStringLiteral("Open installer")
                                                                  : QStringLiteral("Restart to update");
        EXPECT_EQ(find<QPushButton>(tile, "update-restart")->text(), label);
        EXPECT_EQ(find<QPushButton>(bar, "update-bar-restart")->text(), label);

        // Both buttons must reach the same opener: the bar's click brings the count to 1, the
        // tile's to 2. Each click is waited for, because the opener runs as a coroutine.
        QTest::mouseClick(find<QPushButton>(bar, "update-bar-restart"), Qt::LeftButton);
        ASSERT_TRUE(testutil::waitUntil([&] { return opened == 1; }));
        QTest::mouseClick(find<QPushButton>(tile, "update-restart"), Qt::LeftButton);
        ASSERT_TRUE(testutil::waitUntil([&] { return opened == 2; }));
        // The fake opener fails: still ready, the bar stays.
        EXPECT_EQ(u->status(), UpdateStatus::ready);
        EXPECT_TRUE(shown(bar, "update-bar"));
    }
}

TEST_F(UpdateViewsTest, BarShowsOnlyWhileReady) {
    // No updater: the child alone.
    auto *plainChild = new QLabel(QStringLiteral("app"));
    // A null updater is allowed and means that the bar never has anything to offer.
    UpdateReadyBar none(nullptr, plainChild);
    EXPECT_EQ(none.child(), plainChild);
    EXPECT_FALSE(shown(none, "update-bar"));
    EXPECT_TRUE(plainChild->isVisibleTo(&none));

    auto u = updater();
    auto *child = new QLabel(QStringLiteral("The signed-in application"));
    child->setMinimumHeight(120);
    child->setAlignment(Qt::AlignCenter);
    UpdateReadyBar bar(u.get(), child);
    EXPECT_FALSE(shown(bar, "update-bar"));
    bring(*u, UpdateStatus::upToDate);
    EXPECT_FALSE(shown(bar, "update-bar"));

    feed.build = 9;
    // The installer is not held here, so the whole check, download included, can be waited for.
    testutil::run(u->check());
    ASSERT_EQ(u->status(), UpdateStatus::ready);
    EXPECT_TRUE(shown(bar, "update-bar"));
    EXPECT_TRUE(child->isVisibleTo(&bar));
    EXPECT_EQ(find<QLabel>(bar, "update-bar-text")->text(), QStringLiteral("Version 2.4.0+9 is ready to install"));
    screenshot(bar, QStringLiteral("update-ready-bar"));

    // The bar was built in light and has to restyle itself; the tile is built after the switch and
    // starts out dark. `SetUp` puts the light theme back for the next test.
    toolkit::Theme::apply(AppTheme::dark());
    UpdateTile tile(u.get());
    screenshot(bar, QStringLiteral("update-ready-bar-dark"));
    screenshot(tile, QStringLiteral("update-tile-ready-dark"));
}

TEST_F(UpdateViewsTest, ViewsUseTheInstalledLanguage) {
    // Set before the views are built. The language is process-wide, so it is cleared at the end of
    // the test, or later tests would read German texts.
    AppStrings::setCurrent(AppStrings(QStringLiteral("de")));
    auto u = updater();
    UpdateTile tile(u.get());
    UpdateReadyBar bar(u.get(), new QLabel(QStringLiteral("app")));
    bring(*u, UpdateStatus::ready);
    const AppStrings de(QStringLiteral("de"));
    EXPECT_EQ(find<QLabel>(tile, "update-tile-title")->text(), de.updateTitle());
    EXPECT_EQ(find<QLabel>(bar, "update-bar-text")->text(), de.updateReady(QStringLiteral("2.4.0+9")));
    EXPECT_EQ(find<QPushButton>(bar, "update-bar-restart")->text(), de.updateOpenInstaller());
    screenshot(tile, QStringLiteral("update-tile-ready-de"));
    AppStrings::clearCurrent();
}

} // namespace
