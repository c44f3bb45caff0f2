#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/app/app_updater.h"
#include "support/async_test_util.h"
#include "support/test_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kInstaller = QByteArray("installer image ").repeated(1000);

int modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The updater only accepts https; requests to https://updates.test go to the
// local plain-HTTP server, so the updater still sees (and checks) https addresses.
class UpdaterFixture : public ::testing::Test {
protected:
    TestHttpServer server;
    HttpTransport http;
    QTemporaryDir temp;
    QString folder = temp.filePath(QStringLiteral("Loomdesk updates"));
    std::map<QByteArray, std::function<void(const TestHttpRequest &, TestHttpResponder &)>> routes;
    QList<QUrl> requested;

    // What the fakes saw.
    QStringList opened;
    bool openSucceeds = true;
    QList<int> exits;
    std::optional<QString> signer;
    int signerReads = 0;

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        server.setHandler([this](const TestHttpRequest &r, TestHttpResponder &out) {
            const auto route = routes.find(r.path);
            if (route == routes.end()) out.respond(404, {}, "missing");
            else route->second(r, out);
        });
    }

    static QUrl https(const QString &path) { return QUrl(QStringLiteral("https://updates.test") + path); }

    NembrixTransport transport() {
        return [this](NembrixRequest request) {
            requested.append(request.uri);
            QUrl target = request.uri;
            if (target.host() == QLatin1String("updates.test")) {
                target.setScheme(QStringLiteral("http"));
                target.setHost(QStringLiteral("127.0.0.1"));
                target.setPort(server.port());
            }
            request.uri = target;
            return http.send(std::move(request));
        };
    }

    AppUpdater::Options options() {
        AppUpdater::Options o;
        o.transport = transport();
        o.openInstaller = [this](QString path) -> QCoro::Task<bool> {
            opened.append(path);
            co_return openSucceeds;
        };
        o.readSigner = [this](QString) -> QCoro::Task<std::optional<QString>> {
            ++signerReads;
            // A copy: g++ 12 moves a member named in co_return.
            co_return std::optional<QString>(signer);
        };
        o.exit = [this](int code) { exits.append(code); };
        return o;
    }

    std::unique_ptr<AppUpdater> updater(qint64 build = 1, QString platform = QStringLiteral("macos"),
                                        std::optional<QString> expectedSigner = std::nullopt,
                                        AppUpdater::Options o = {}) {
        if (!o.transport) o = options();
        const QString f = folder;
        return std::make_unique<AppUpdater>(
            build, QStringLiteral("1.0.0+%1").arg(build),
            [f]() -> QCoro::Task<QString> { co_return f; }, https(QStringLiteral("/downloads/desktop/macos/latest.json")),
            platform, expectedSigner, o);
    }

    static QByteArray manifestFor(const QString &version, qint64 build, const QString &url, const QString &sha,
                                  const char *platform = "macos") {
        Json json;
        json["version"] = version.toStdString();
        json["build"] = build;
        json[platform] = Json{{"url", url.toStdString()}, {"sha256", sha.toStdString()}};
        json["notes"] = "Bug fixes.";
        return toolkit::json::dumpBytes(json);
    }

    void serveManifest(qint64 build, const QByteArray &installer = kInstaller, const char *platform = "macos",
                       const QString &path = QStringLiteral("/files/installer")) {
        const QByteArray body =
            manifestFor(QStringLiteral("2.0"), build, https(path).toString(), sha256Hex(installer), platform);
        routes["/downloads/desktop/macos/latest.json"] = [body](const TestHttpRequest &, TestHttpResponder &out) {
            out.respond(200, {{"Content-Type", "application/json"}}, body);
        };
    }

    void serveInstaller(const QByteArray &bytes = kInstaller, const QByteArray &path = "/files/installer") {
        routes[path] = [bytes](const TestHttpRequest &, TestHttpResponder &out) {
            out.respond(200, {{"Content-Type", "application/octet-stream"}}, bytes);
        };
    }

    int requestsTo(const QByteArray &path) const {
        int n = 0;
        for (const TestHttpRequest &r : server.requests()) n += r.path == path;
        return n;
    }
};

// Collects every status the updater announces.
struct StatusLog {
    QList<UpdateStatus> seen;
    explicit StatusLog(AppUpdater &u) {
        QObject::connect(&u, &AppUpdater::changed, &u, [this, &u]() { seen.append(u.status()); });
    }
};

TEST_F(UpdaterFixture, NewerBuildIsDownloadedVerifiedAndReady) {
    serveManifest(5);
    serveInstaller();
    auto u = updater(4);
    StatusLog log(*u);
    EXPECT_EQ(u->status(), UpdateStatus::idle);
    EXPECT_TRUE(u->opensInstaller());

    testutil::run(u->check());

    EXPECT_EQ(log.seen, (QList<UpdateStatus>{UpdateStatus::downloading, UpdateStatus::ready}));
    EXPECT_FALSE(u->busy());
    ASSERT_TRUE(u->release());
    EXPECT_EQ(u->release()->label(), QStringLiteral("2.0+5"));
    ASSERT_TRUE(u->installerFile());
    EXPECT_EQ(*u->installerFile(), QDir(folder).filePath(QStringLiteral("Loomdesk-2.0-5.dmg")));
    QFile file(*u->installerFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kInstaller);
    // The temporary directory is shared; the updates folder is not.
    EXPECT_EQ(modeOf(folder), 0700);
}

TEST_F(UpdaterFixture, SameOrOlderBuildIsUpToDateWhateverTheVersionSays) {
    for (const qint64 published : {7, 3}) {
        SCOPED_TRACE(published);
        serveManifest(published);
        auto u = updater(7);
        StatusLog log(*u);
        testutil::run(u->check());
        EXPECT_EQ(log.seen, QList<UpdateStatus>{UpdateStatus::upToDate});
        EXPECT_FALSE(u->release());
        EXPECT_FALSE(u->busy());
    }
    EXPECT_EQ(requestsTo("/files/installer"), 0);
}

TEST_F(UpdaterFixture, FailuresBecomeTheFailedStatusWithTheirText) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString failure;
    };
    const QString digest = sha256Hex(kInstaller);
    const Case cases[] = {
        {"feed 204", [&] { routes["/downloads/desktop/macos/latest.json"] = [](auto &, auto &out) { out.respond(204, {}, ""); }; },
         QStringLiteral("feed 204")},
        {"feed 500", [&] { routes["/downloads/desktop/macos/latest.json"] = [](auto &, auto &out) { out.respond(500, {}, "x"); }; },
         QStringLiteral("feed 500")},
        {"bad feed",
         [&] {
             const QByteArray body = manifestFor(QStringLiteral("a/b"), 9, https("/files/installer").toString(), digest);
             routes["/downloads/desktop/macos/latest.json"] = [body](auto &, auto &out) {
                 out.respond(200, {{"Content-Type", "application/json"}}, body);
             };
         },
         QStringLiteral("bad feed")},
        {"not JSON",
         [&] {
             routes["/downloads/desktop/macos/latest.json"] = [](auto &, auto &out) {
                 out.respond(200, {{"Content-Type", "application/json"}}, "<html>");
             };
         },
         QStringLiteral("feed is not JSON")},
        {"invalid UTF-8",
         [&] {
             routes["/downloads/desktop/macos/latest.json"] = [](auto &, auto &out) {
                 out.respond(200, {{"Content-Type", "application/json"}}, "{\"version\":\"\xff\"}");
             };
         },
         QStringLiteral("feed is not valid text")},
        {"download 404", [&] { serveManifest(9); }, QStringLiteral("download 404")},
        {"digest mismatch",
         [&] {
             serveManifest(9);
             serveInstaller(kInstaller + "tampered");
         },
         QStringLiteral("installer failed verification")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        routes.clear();
        QDir(folder).removeRecursively();
        c.arrange();
        auto u = updater(1);
        StatusLog log(*u);
        testutil::run(u->check());
        EXPECT_EQ(u->status(), UpdateStatus::failed);
        EXPECT_EQ(log.seen.value(log.seen.size() - 1), UpdateStatus::failed);
        EXPECT_EQ(u->lastFailure(), c.failure);
        EXPECT_FALSE(u->busy());
        EXPECT_FALSE(u->installerFile());
        // Nothing unverified stays behind.
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(UpdaterFixture, ManifestTextIsDecodedByItsContentType) {
    struct Case {
        QByteArray contentType;
        QByteArray notes;
        bool readable;
    };
    const Case cases[] = {
        {"application/json; charset=utf-8", "caf\xc3\xa9", true},
        {"application/json", "caf\xc3\xa9", true},
        {"application/json; charset=\"ISO-8859-1\"", "caf\xe9", true},
        {"text/plain", "caf\xe9", true},                 // Latin-1 when nothing says otherwise
        {"application/json; charset=x-unknown", "caf\xe9", false}, // unknown charset: UTF-8 for JSON
        {"application/json", "caf\xe9", false},
    };
    const QString digest = sha256Hex(kInstaller);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType.toStdString() + " " + c.notes.toHex().toStdString());
        const QByteArray body = R"({"version":"1.0","build":1,"notes":")" + c.notes
            + R"(","macos":{"url":"https://updates.test/x","sha256":")" + digest.toLatin1() + R"("}})";
        const QByteArray type = c.contentType;
        routes["/downloads/desktop/macos/latest.json"] = [type, body](const TestHttpRequest &, TestHttpResponder &out) {
            out.respond(200, {{"Content-Type", type}}, body);
        };
        auto u = updater(1);
        testutil::run(u->check());
        EXPECT_EQ(u->status(), c.readable ? UpdateStatus::upToDate : UpdateStatus::failed) << u->lastFailure().toStdString();
    }
}

TEST_F(UpdaterFixture, DownloadFailureKeepsTheReleaseAndAllowsAnotherCheck) {
    serveManifest(9);
    auto u = updater(1);
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::failed);
    ASSERT_TRUE(u->release());
    EXPECT_EQ(u->release()->build, 9);

    serveInstaller();
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::ready);
}

TEST_F(UpdaterFixture, VerifiedInstallerInTheFolderIsReused) {
    serveManifest(9);
    serveInstaller();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("Loomdesk-2.0-9.dmg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kInstaller);
    }
    auto u = updater(1);
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::ready);
    EXPECT_EQ(u->installerFile(), path);
    EXPECT_EQ(requestsTo("/files/installer"), 0);
}

TEST_F(UpdaterFixture, InstallerWithAWrongDigestIsDownloadedAgainAndOverwritten) {
    serveManifest(9);
    serveInstaller();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("Loomdesk-2.0-9.dmg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an older, longer, different file " + kInstaller);
    }
    auto u = updater(1);
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::ready);
    EXPECT_EQ(requestsTo("/files/installer"), 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kInstaller);
}

TEST_F(UpdaterFixture, RedirectsAreFollowedFiveTimesAndNoMore) {
    // /hop/N redirects to /hop/N-1; /hop/0 is the installer.
    for (int n = 1; n <= 6; ++n) {
        routes["/hop/" + QByteArray::number(n)] = [n](const TestHttpRequest &, TestHttpResponder &out) {
            // Relative and absolute targets alike.
            const QByteArray target = n % 2 ? "/hop/" + QByteArray::number(n - 1)
                                            : "https://updates.test/hop/" + QByteArray::number(n - 1);
            out.respond(n % 3 ? 302 : 307, {{"Location", target}}, "");
        };
    }
    serveInstaller(kInstaller, "/hop/0");

    serveManifest(9, kInstaller, "macos", QStringLiteral("/hop/5"));
    auto five = updater(1);
    testutil::run(five->check());
    EXPECT_EQ(five->status(), UpdateStatus::ready) << five->lastFailure().toStdString();

    QDir(folder).removeRecursively();
    serveManifest(9, kInstaller, "macos", QStringLiteral("/hop/6"));
    auto six = updater(1);
    testutil::run(six->check());
    EXPECT_EQ(six->status(), UpdateStatus::failed);
    EXPECT_EQ(six->lastFailure(), QStringLiteral("too many redirects"));
    EXPECT_EQ(requestsTo("/hop/0"), 1);
}

TEST_F(UpdaterFixture, RedirectFromHttpsToHttpIsRefused) {
    serveManifest(9);
    const QByteArray plain = server.url(QStringLiteral("/files/plain")).toString().toUtf8();
    routes["/files/installer"] = [plain](const TestHttpRequest &, TestHttpResponder &out) {
        out.respond(302, {{"Location", plain}}, "");
    };
    serveInstaller(kInstaller, "/files/plain");
    auto u = updater(1);
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::failed);
    EXPECT_EQ(u->lastFailure(), QStringLiteral("redirect from https to http refused"));
    EXPECT_EQ(requestsTo("/files/plain"), 0);
}

TEST_F(UpdaterFixture, RequestsCarryNoCredential) {
    serveManifest(9);
    serveInstaller();
    auto u = updater(1);
    testutil::run(u->check());
    ASSERT_EQ(u->status(), UpdateStatus::ready);
    ASSERT_EQ(server.requestCount(), 2);
    for (const TestHttpRequest &r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.hasHeader("Authorization"));
        EXPECT_FALSE(r.hasHeader("Cookie"));
    }
}

TEST_F(UpdaterFixture, StalledManifestTimesOutAndLaterChecksStillRun) {
    bool stall = true;
    const QByteArray body = manifestFor(QStringLiteral("1.0"), 1, https("/x").toString(), sha256Hex(kInstaller));
    routes["/downloads/desktop/macos/latest.json"] = [&stall, body](const TestHttpRequest &, TestHttpResponder &out) {
        if (!stall) out.respond(200, {{"Content-Type", "application/json"}}, body);
    };
    AppUpdater::Options o = options();
    o.manifestTimeout = 100ms;
    auto u = updater(1, QStringLiteral("macos"), std::nullopt, o);
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::failed);
    EXPECT_EQ(u->lastFailure(), QStringLiteral("feed timed out"));
    EXPECT_FALSE(u->busy());

    stall = false;
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::upToDate);
}

TEST_F(UpdaterFixture, ChecksDoNotOverlap) {
    serveManifest(1);
    auto u = updater(1);
    auto first = u->check();
    EXPECT_TRUE(u->busy());
    testutil::run(u->check()); // returns at once
    testutil::run(std::move(first));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(u->status(), UpdateStatus::upToDate);
}

TEST_F(UpdaterFixture, StartChecksAtOnceAndPeriodicallyUntilReady) {
    serveManifest(1);
    AppUpdater::Options o = options();
    o.checkInterval = 20ms;
    auto u = updater(1, QStringLiteral("macos"), std::nullopt, o);
    u->start();
    u->start(); // a second start adds no timer
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount() >= 3; }));
    EXPECT_EQ(u->status(), UpdateStatus::upToDate);

    // A newer build: once ready, ticks check nothing more.
    serveManifest(9);
    serveInstaller();
    ASSERT_TRUE(testutil::waitUntil([&] { return u->status() == UpdateStatus::ready; }));
    const int seen = server.requestCount();
    testutil::pump(100ms);
    EXPECT_EQ(server.requestCount(), seen);
    testutil::run(u->check());
    EXPECT_EQ(server.requestCount(), seen);

    u->dispose();
}

TEST_F(UpdaterFixture, DisposeStopsThePeriodicCheck) {
    serveManifest(1);
    AppUpdater::Options o = options();
    o.checkInterval = 20ms;
    auto u = updater(1, QStringLiteral("macos"), std::nullopt, o);
    int notified = 0;
    QObject::connect(u.get(), &AppUpdater::changed, [&] { ++notified; });
    u->start();
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount() >= 2 && !u->busy(); }));
    u->dispose();
    const int seen = server.requestCount();
    const int told = notified;
    testutil::pump(100ms);
    EXPECT_EQ(server.requestCount(), seen);
    testutil::run(u->check());
    EXPECT_EQ(notified, told); // listeners were let go
}

TEST_F(UpdaterFixture, InstallOpensTheVerifiedInstallerAndThenExits) {
    serveManifest(9);
    serveInstaller();
    auto u = updater(1);
    testutil::run(u->install()); // nothing ready: nothing happens
    EXPECT_TRUE(opened.isEmpty());

    testutil::run(u->check());
    ASSERT_EQ(u->status(), UpdateStatus::ready);
    testutil::run(u->install());
    EXPECT_EQ(opened, QStringList{*u->installerFile()});
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(UpdaterFixture, FailingOpenerKeepsReadyAndDoesNotExit) {
    serveManifest(9);
    serveInstaller();
    openSucceeds = false;
    auto u = updater(1);
    testutil::run(u->check());
    ASSERT_EQ(u->status(), UpdateStatus::ready);
    testutil::run(u->install());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(u->status(), UpdateStatus::ready);

    // The user can try again.
    openSucceeds = true;
    testutil::run(u->install());
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(UpdaterFixture, InstallerChangedAfterDownloadIsNotOpened) {
    serveManifest(9);
    serveInstaller();
    auto u = updater(1);
    testutil::run(u->check());
    ASSERT_EQ(u->status(), UpdateStatus::ready);
    const QString path = *u->installerFile();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    testutil::run(u->install());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(u->status(), UpdateStatus::failed);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(u->installerFile());

    // A new check fetches it again.
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::ready);
}

TEST_F(UpdaterFixture, RunnableInstallerNeedsThePinnedSigner) {
    struct Case {
        const char *name;
        std::optional<QString> expected;
        std::optional<QString> actual;
        bool runs;
    };
    const Case cases[] = {
        {"no pinned signer", std::nullopt, QStringLiteral("AB12"), false},
        {"signer matches in any case", QStringLiteral("ab12"), QStringLiteral("AB12"), true},
        {"another signer", QStringLiteral("AB12"), QStringLiteral("CD34"), false},
        {"not validly signed", QStringLiteral("AB12"), std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        routes.clear();
        QDir(folder).removeRecursively();
        opened.clear();
        exits.clear();
        serveManifest(9, kInstaller, "windows");
        serveInstaller();
        signer = c.actual;
        auto u = updater(1, QStringLiteral("windows"), c.expected);
        EXPECT_FALSE(u->opensInstaller());
        testutil::run(u->check());
        if (c.runs) {
            ASSERT_EQ(u->status(), UpdateStatus::ready);
            EXPECT_EQ(QFileInfo(*u->installerFile()).fileName(), QStringLiteral("Loomdesk-Setup-2.0+9.exe"));
            testutil::run(u->install());
            EXPECT_EQ(opened.size(), 1);
            EXPECT_EQ(exits, QList<int>{0});
        } else {
            EXPECT_EQ(u->status(), UpdateStatus::failed);
            EXPECT_EQ(u->lastFailure(), QStringLiteral("installer failed verification"));
            EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
            testutil::run(u->install());
            EXPECT_TRUE(opened.isEmpty());
        }
    }
}

TEST_F(UpdaterFixture, UpdatesFolderIsMadePrivateOrRefused) {
    serveManifest(9);
    serveInstaller();

    // An existing folder open to others is closed first.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::WriteOther);
    auto u = updater(1);
    testutil::run(u->check());
    EXPECT_EQ(u->status(), UpdateStatus::ready);
    EXPECT_EQ(modeOf(folder), 0700);

    // A link planted under the folder's name is not followed.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    auto linked = updater(1);
    testutil::run(linked->check());
    EXPECT_EQ(linked->status(), UpdateStatus::failed);
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
}

} // namespace
