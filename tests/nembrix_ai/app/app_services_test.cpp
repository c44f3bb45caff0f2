// The service hub: what it builds, restoring session and theme, the stored preferences, the
// link opener, deep links, and one run against the local fake service.
#include "nembrix_ai/app/app_services.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/held_picture_workers.h"
#include "support/memory_key_value_store.h"
#include "support/qt_printers.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Fails reads and writes of the keys it is told, so one stored value can break alone.
class KeyFailingStore : public NembrixKeyValueStore {
public:
    // Public so that tests can seed values and read operation counts directly, past the failing
    // check.
    MemoryKeyValueStore inner;
    // Tested before inner is reached, so a failed read or write does not show up in inner's
    // counts.
    QSet<QString> failing;
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // The function is a coroutine, so the exception is kept in the task and surfaces where the
        // caller awaits it, not at the call itself.
        if (failing.contains(key)) throw MemoryKeyValueStore::StoreFailure();
        co_return co_await inner.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        if (failing.contains(key)) throw MemoryKeyValueStore::StoreFailure();
        co_await inner.write(key, value);
    }
    // Removal does not look at failing: a key whose reads and writes break can still be removed.
    QCoro::Task<> remove(QString key) override { co_await inner.remove(key); }
};

NembrixApiClient::LanguageCallback english() {
    return [] { return std::optional<QString>(QStringLiteral("en")); };
}

// Builds a hub over a store that can break per key and an opener that records links instead of
// launching anything. The hub exists before a test body starts, so tests seed the store first and
// then call restore() themselves.
class AppServicesTest : public ::testing::Test {
protected:
    std::shared_ptr<KeyFailingStore> store = std::make_shared<KeyFailingStore>();
    QList<QUrl> opened;
    bool openerAnswer = true;
    // Must stay the last member: its initializer runs make(), which uses store and hands out this
    // for the opener. Being last, the hub is also destroyed first, while the members it refers to
    // still exist.
    std::unique_ptr<AppServices> hub = make();

    // Every call gives a new hub over the same store, so a second hub starts without the first
    // one's state in memory but sees the same stored values.
    std::unique_ptr<AppServices> make() {
        AppServicesOptions options;
        // The trailing slash is deliberate: site() is expected without it, and the API addresses
        // are built from the shortened form.
        options.site = QStringLiteral("https://assistant.example.test/");
        options.store = store;
        // Reads openerAnswer at the moment of the call, so a test can change the answer after the
        // hub has been built.
        options.opener = [this](const QUrl &url) {
            opened.append(url);
            return openerAnswer;
        };
        return std::make_unique<AppServices>(nullptr, english(), nullptr, options);
    }

    // Writes the serialized credential straight into inner under the session's key, so it works
    // even when that key is listed in failing. The hub knows nothing of it until restore() runs.
    void storeCredential(const QString &accountId) {
        const auto credential = NembrixCredential::make("access", accountId, "refresh");
        store->inner.setValue(NembrixSession::storageKey(), QString::fromStdString(credential->toJson().dump()));
    }
};

TEST_F(AppServicesTest, BuildsItsServicesWithoutReadingStorage) {
    EXPECT_EQ(hub->site(), "https://assistant.example.test");
    EXPECT_EQ(hub->client().baseUrl(), QUrl("https://assistant.example.test/api"));
    EXPECT_EQ(hub->client().language()(), std::optional<QString>("en"));
    EXPECT_TRUE(bool(hub->client().refresh()));
    // These checks compare addresses, not values: the services must share one client, one terms
    // gate, one HTTP client and one session. With a second copy, a sign-in or a renewed credential
    // seen by one service would be missed by another.
    EXPECT_EQ(&hub->api().client(), &hub->client());
    EXPECT_EQ(&hub->api().termsGate(), &hub->termsGate());
    EXPECT_EQ(&hub->api().httpClient(), &hub->httpClient());
    EXPECT_EQ(hub->transport().manager(), &hub->httpClient());
    EXPECT_EQ(hub->auth().session(), &hub->session());
    EXPECT_EQ(hub->session().store(), hub->store());
    EXPECT_EQ(hub->auth().api()->base(), "https://assistant.example.test/api/nembrix/auth");
    EXPECT_EQ(hub->authConfig().productName, "Loomdesk");
    EXPECT_EQ(hub->authConfig().deviceName, "mobile");
    EXPECT_FALSE(hub->authConfig().googleIosClientId.has_value());
    EXPECT_EQ(hub->themeMode(), ThemeMode::system);
    EXPECT_FALSE(hub->connectionReturn().has_value());
    EXPECT_FALSE(hub->passwordReset().has_value());
    // Construction and the getters above must leave storage alone; reading starts with restore().
    EXPECT_EQ(store->inner.count(MemoryKeyValueStore::Op::read), 0);
    EXPECT_EQ(store->inner.count(MemoryKeyValueStore::Op::write), 0);
}

TEST_F(AppServicesTest, TermsDemandIsDeclinedWhileSignedOut) {
    // The demand is a local of the coroutine, so it lives in the coroutine's frame until resolve
    // has answered. The gate comes in as a parameter and the lambda captures nothing, so nothing
    // dangles once the closure is gone.
    const auto ask = [](TermsGate &gate) -> QCoro::Task<bool> {
        AssistantTermsRequired demand;
        demand.continueToken = QStringLiteral("c1");
        co_return co_await gate.resolve(demand);
    };
    EXPECT_FALSE(testutil::run(ask(hub->termsGate())));
}

TEST_F(AppServicesTest, RestoreBringsBackSessionThenTheme) {
    storeCredential("42");
    store->inner.setValue(AppServices::themeModeKey, "dark");
    // Attached before restore() so that it sees the one change, from the initial system mode to
    // dark.
    QSignalSpy themeSpy(hub.get(), &AppServices::themeModeChanged);
    testutil::run(hub->restore());
    ASSERT_TRUE(hub->session().credential());
    EXPECT_EQ(hub->session().credential()->accountId, std::optional<QString>("42"));
    EXPECT_EQ(hub->themeMode(), ThemeMode::dark);
    EXPECT_EQ(themeSpy.count(), 1);
}

TEST_F(AppServicesTest, FailingSessionRestorePropagatesAndLeavesTheThemeAlone) {
    store->inner.setValue(AppServices::themeModeKey, "dark");
    // The stored theme is dark and readable, so a restore that carried on after the session
    // failure would end in dark mode and add one read to inner's count. The refused session read
    // is thrown before inner and adds none.
    store->failing.insert(NembrixSession::storageKey());
    EXPECT_ANY_THROW(testutil::run(hub->restore()));
    EXPECT_EQ(hub->themeMode(), ThemeMode::system);
    EXPECT_EQ(store->inner.count(MemoryKeyValueStore::Op::read), 0); // the theme was never read
}

TEST_F(AppServicesTest, FailingThemeReadIsIgnored) {
    storeCredential("42");
    // Light differs from the initial system mode, so the last check can tell "left as it was" from
    // "reset to the default". It has to be set before the key starts failing.
    testutil::run(hub->setThemeMode(ThemeMode::light));
    store->failing.insert(AppServices::themeModeKey);
    EXPECT_NO_THROW(testutil::run(hub->restore()));
    EXPECT_TRUE(hub->session().credential());
    EXPECT_EQ(hub->themeMode(), ThemeMode::light);
}

TEST_F(AppServicesTest, StoredThemeModeMustMatchExactly) {
    const struct {
        std::optional<QString> stored;
        ThemeMode expected;
    } cases[] = {
        {"dark", ThemeMode::dark},     {"light", ThemeMode::light}, {"system", ThemeMode::system},
        {"Dark", ThemeMode::system},   {"night", ThemeMode::system}, {"", ThemeMode::system},
        {std::nullopt, ThemeMode::system},
    };
    // Matching is by exact text: "Dark" differs from "dark" in case and falls back to system, as
    // do an unknown word, an empty value and a missing key.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
        // Starting from light makes a system result meaningful: it shows that restoreThemeMode()
        // sets the fallback and does not merely keep the current mode.
        testutil::run(hub->setThemeMode(ThemeMode::light));
        if (c.stored) store->inner.setValue(AppServices::themeModeKey, *c.stored);
        else testutil::run(store->inner.remove(AppServices::themeModeKey));
        // Setting the mode above also stored "light", so the case without a value has to remove
        // the key before this read.
        testutil::run(hub->restoreThemeMode());
        EXPECT_EQ(hub->themeMode(), c.expected);
    }
}

TEST_F(AppServicesTest, SetThemeModeTakesEffectFirstAndIgnoresAFailedWrite) {
    QSignalSpy spy(hub.get(), &AppServices::themeModeChanged);
    testutil::run(hub->setThemeMode(ThemeMode::dark));
    EXPECT_EQ(store->inner.value(AppServices::themeModeKey), std::optional<QString>("dark"));
    // From here the store keeps "dark" while the hub moves to light: the mode in memory does not
    // depend on the write succeeding.
    store->failing.insert(AppServices::themeModeKey);
    EXPECT_NO_THROW(testutil::run(hub->setThemeMode(ThemeMode::light)));
    EXPECT_EQ(hub->themeMode(), ThemeMode::light);
    // One notice for dark and one for light; the failed write neither suppresses the second nor
    // adds another.
    EXPECT_EQ(spy.count(), 2);
    testutil::run(hub->setThemeMode(ThemeMode::light)); // no change, no notice
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(AppServicesTest, WelcomeFlagPerAccount) {
    // Signed out: seen, and marking writes nothing.
    EXPECT_TRUE(testutil::run(hub->welcomeSeen()));
    testutil::run(hub->markWelcomeSeen());
    EXPECT_EQ(store->inner.count(MemoryKeyValueStore::Op::write), 0);

    testutil::run(hub->session().signIn(NembrixCredential::make("a", QStringLiteral("42"))));
    EXPECT_FALSE(testutil::run(hub->welcomeSeen()));
    // Seeds a value that is present but not the marker, to show that the flag is compared and not
    // just looked up.
    store->inner.setValue(AppServices::welcomeSeenKey("42"), "true");
    EXPECT_FALSE(testutil::run(hub->welcomeSeen())); // only "1" counts
    testutil::run(hub->markWelcomeSeen());
    EXPECT_EQ(store->inner.value("nembrix_ai.welcome_seen.42"), std::optional<QString>("1"));
    EXPECT_TRUE(testutil::run(hub->welcomeSeen()));

    // Another account has its own flag; an unreadable flag counts as seen, a failed write is ignored.
    testutil::run(hub->session().signIn(NembrixCredential::make("b", QStringLiteral("7"))));
    EXPECT_FALSE(testutil::run(hub->welcomeSeen()));
    // Just account 7's key fails. The flag was unseen a line earlier, so the change to seen comes
    // from the failed read alone.
    store->failing.insert(AppServices::welcomeSeenKey("7"));
    EXPECT_TRUE(testutil::run(hub->welcomeSeen()));
    EXPECT_NO_THROW(testutil::run(hub->markWelcomeSeen()));

    // A credential without an account id: seen, nothing written.
    testutil::run(hub->session().signIn(NembrixCredential::make("c")));
    // Taken after the sign-in, so that anything signing in writes is not blamed on
    // markWelcomeSeen().
    const int writes = store->inner.count(MemoryKeyValueStore::Op::write);
    EXPECT_TRUE(testutil::run(hub->welcomeSeen()));
    testutil::run(hub->markWelcomeSeen());
    EXPECT_EQ(store->inner.count(MemoryKeyValueStore::Op::write), writes);
}

TEST_F(AppServicesTest, OpensOnlyWebAndMailLinks) {
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/terms", true}, {"http://example.com", true},  {"mailto:help@example.com", true},
        {"HTTPS://example.com", true},       {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"nembrix-ai://reset?token=t", false}, {"https:///no-host", false}, {"ftp://example.com/x", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // The list is shared by all rows; emptied here, its size tells whether this row alone
        // reached the opener.
        opened.clear();
        EXPECT_EQ(testutil::run(hub->openExternal(QUrl(QString::fromUtf8(c.url)))), c.opens);
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
    }
    // For an accepted link the result is the opener's own answer, so a refusal by the platform
    // reaches the caller as false.
    openerAnswer = false;
    EXPECT_FALSE(testutil::run(hub->openExternal(QUrl("https://example.com"))));
}

// An answer's mail link reaches the mail program with its addresses, subject, body and copies
// only: a field that attaches a file or sets a header of its own is left behind.
TEST_F(AppServicesTest, MailLinksKeepOnlyTheirAddressesSubjectBodyAndCopies) {
    // Field names are compared after percent-decoding and without regard to case: "%61ttach" is
    // attach and is dropped, while "Subject" is kept and written as "subject". Also dropped are
    // bcc, to, unknown headers and the fragment. When no field is left the question mark goes too,
    // as in the first row.
    const struct {
        const char *link;
        const char *opened;
    } cases[] = {
        {"mailto:x@example.com?attach=/home/user/.ssh/id_rsa", "mailto:x@example.com"},
        {"mailto:x@example.com?subject=Hi%20there&attachment=%2Fetc%2Fpasswd&body=Line%0Aone&cc=y@example.com",
         "mailto:x@example.com?subject=Hi%20there&body=Line%0Aone&cc=y@example.com"},
        {"MAILTO:x@example.com?ATTACH=a&Subject=s", "mailto:x@example.com?subject=s"},
        {"mailto:x@example.com?%61ttach=a&bcc=z@example.com&to=w@example.com&X-Header=1#part",
         "mailto:x@example.com"},
        {"mailto:a@example.com,b@example.com", "mailto:a@example.com,b@example.com"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        EXPECT_TRUE(testutil::run(hub->openExternal(QUrl(QString::fromUtf8(c.link)))));
        ASSERT_EQ(opened.size(), 1);
        // The fully encoded form keeps "%20" and "%0A" visible, so the comparison also shows that
        // kept values pass through with their escapes intact.
        EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QString::fromUtf8(c.opened));
    }
    // Web links go as they are, query and fragment included.
    opened.clear();
    const QUrl web(QStringLiteral("https://example.com/a?attach=x#y"));
    EXPECT_TRUE(testutil::run(hub->openExternal(web)));
    // value(0) gives an empty QUrl when nothing was opened, so the check fails cleanly instead of
    // indexing past the end.
    EXPECT_EQ(opened.value(0), web);
}

TEST_F(AppServicesTest, DeepLinkTable) {
    // Both results default to none, so a row for a refused link needs just its address and false.
    struct Expect {
        const char *url;
        bool taken;
        std::optional<ConnectionReturn> connection = std::nullopt;
        std::optional<PasswordResetLink> reset = std::nullopt;
    };
    const auto connection = [](QString server, ConnectionResult result) {
        return std::optional<ConnectionReturn>(ConnectionReturn{std::move(server), result});
    };
    const auto reset = [](QString token, std::optional<QString> email) {
        return std::optional<PasswordResetLink>(PasswordResetLink{std::move(token), std::move(email)});
    };
    // A connection link is taken even with parts missing: no server gives an empty string, and a
    // status other than the exact words "connected" or "denied" gives failed, so "ok" and
    // "Connected" both do. A reset link needs a token that is not empty; its email is optional. A
    // plus sign in a token stays a plus and is not read as a space, while escapes are decoded:
    // "a%2Bb%2F%3D%26c" becomes "a+b/=&c".
    const Expect cases[] = {
        {"nembrix-ai://connections/done?server=s1&status=connected", true, connection("s1", ConnectionResult::connected)},
        {"nembrix-ai://connections/done?status=denied", true, connection("", ConnectionResult::denied)},
        {"nembrix-ai://connections/done?server=s1&status=ok", true, connection("s1", ConnectionResult::failed)},
        {"nembrix-ai://connections/done?server=s%201&status=Connected", true, connection("s 1", ConnectionResult::failed)},
        {"nembrix-ai://connections/done", true, connection("", ConnectionResult::failed)},
        {"nembrix-ai://connections/donex?server=s2&status=connected", true, connection("s2", ConnectionResult::connected)},
        {"nembrix-ai://connections/start?server=s1&status=connected", false},
        {"nembrix-ai://connections?status=connected", false},
        {"nembrix-ai://reset?token=abc&email=ada%40example.com", true, std::nullopt, reset("abc", "ada@example.com")},
        {"nembrix-ai://reset?token=abc", true, std::nullopt, reset("abc", std::nullopt)},
        {"nembrix-ai://reset?token=a+b", true, std::nullopt, reset("a+b", std::nullopt)},
        {"nembrix-ai://reset?token=a%2Bb%2F%3D%26c", true, std::nullopt, reset("a+b/=&c", std::nullopt)},
        {"nembrix-ai://reset?email=ada%40example.com", false},
        {"nembrix-ai://reset?token=&email=ada%40example.com", false},
        {"nembrix-ai://settings/done?token=abc", false},
        {"https://connections/done?status=connected", false},
        {"other://reset?token=abc", false},
        {"not a link", false},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(c.url);
        // A new hub per row, because a result stays pending once taken; on a shared hub an earlier
        // row's result could make a later refused link look accepted.
        auto fresh = make();
        QSignalSpy connectionSpy(fresh.get(), &AppServices::connectionReturnChanged);
        QSignalSpy resetSpy(fresh.get(), &AppServices::passwordResetChanged);
        EXPECT_EQ(fresh->handleDeepLink(QUrl(QString::fromUtf8(c.url))), c.taken);
        // A link announces just the kind of result it carries, and a refused link announces
        // neither.
        EXPECT_EQ(connectionSpy.count(), c.connection ? 1 : 0);
        EXPECT_EQ(resetSpy.count(), c.reset ? 1 : 0);
        // Stops the test on a mismatch, since the lines below dereference the optional.
        ASSERT_EQ(fresh->connectionReturn().has_value(), c.connection.has_value());
        if (c.connection) {
            EXPECT_EQ(fresh->connectionReturn()->server, c.connection->server);
            EXPECT_EQ(fresh->connectionReturn()->result, c.connection->result);
        }
        ASSERT_EQ(fresh->passwordReset().has_value(), c.reset.has_value());
        if (c.reset) {
            EXPECT_EQ(fresh->passwordReset()->token, c.reset->token);
            EXPECT_EQ(fresh->passwordReset()->email, c.reset->email);
        }
    }
}

TEST_F(AppServicesTest, RepeatedLinkNotifiesEveryTimeAndUnknownLinksChangeNothing) {
    QSignalSpy connectionSpy(hub.get(), &AppServices::connectionReturnChanged);
    QSignalSpy resetSpy(hub.get(), &AppServices::passwordResetChanged);
    const QUrl link("nembrix-ai://reset?token=t1&email=a%40b.c");
    EXPECT_TRUE(hub->handleDeepLink(link));
    // The second link carries the same values as the first, yet it must notify again: the notice
    // follows the arrival of a link, not a change of value, unlike the theme mode.
    EXPECT_TRUE(hub->handleDeepLink(link));
    EXPECT_EQ(resetSpy.count(), 2);

    // A reset link without a token leaves the pending one as it is.
    EXPECT_FALSE(hub->handleDeepLink(QUrl("nembrix-ai://reset?email=x%40y.z")));
    EXPECT_EQ(resetSpy.count(), 2);
    ASSERT_TRUE(hub->passwordReset());
    EXPECT_EQ(hub->passwordReset()->token, "t1");

    const QUrl done("nembrix-ai://connections/done?server=s&status=denied");
    EXPECT_TRUE(hub->handleDeepLink(done));
    EXPECT_TRUE(hub->handleDeepLink(done));
    EXPECT_EQ(connectionSpy.count(), 2);
    // Its status would be valid, but the host is not one the hub handles, so the earlier denied
    // result must survive.
    EXPECT_FALSE(hub->handleDeepLink(QUrl("nembrix-ai://elsewhere/done?status=connected")));
    EXPECT_EQ(connectionSpy.count(), 2);
    EXPECT_EQ(hub->connectionReturn()->result, ConnectionResult::denied);

    hub->clearPasswordReset();
    EXPECT_FALSE(hub->passwordReset());
    // Two arrivals plus the clearing: dropping the pending link is announced with the same signal.
    EXPECT_EQ(resetSpy.count(), 3);
}

// The real transport and accounts interface against the local fake service.
class AppServicesFakeServiceTest : public ::testing::Test {
protected:
    // Declared before the hub, so it is destroyed after it and the hub's client never outlives the
    // service it talks to.
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<AppServices> hub;

    // The hub is built here because its site is the fake service's own origin. The opener refuses
    // every link, so no test can start a real browser.
    void SetUp() override {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        options.opener = [](const QUrl &) { return false; };
        hub = std::make_unique<AppServices>(nullptr, english(), nullptr, options);
    }

    // Matches the end of the path, so callers need not spell out the part in front, and counts
    // every attempt, including those the service turned down.
    int requestsTo(const QByteArray &pathEnd) const {
        int n = 0;
        for (const TestHttpRequest &request : service.requests())
            if (request.path.endsWith(pathEnd)) ++n;
        return n;
    }
};

TEST_F(AppServicesFakeServiceTest, RestoreThenExpiredCredentialIsRenewedOnce) {
    service.addUser("ada@example.com", "pw", "Ada");
    // Signs in at the service directly, not through the hub. The hub therefore meets this
    // credential just as a later run of the app would: from storage, with hasPassword() still
    // unknown.
    const auto tokens = service.signIn("ada@example.com");
    const auto stored = NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken);
    store->setValue(NembrixSession::storageKey(), QString::fromStdString(stored->toJson().dump()));

    testutil::run(hub->restore());
    const NembrixCredentialPtr restored = hub->session().credential();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->accessToken, tokens.accessToken);
    EXPECT_FALSE(hub->hasPassword().has_value()); // not known until a sign-in in this run

    service.me["user"]["email"] = "ada@example.com";
    // The restored access token stops working while the refresh token stays usable, which is the
    // situation the renewal exists for.
    service.expireAccessTokens();
    const Me me = testutil::run(hub->api().me());
    EXPECT_EQ(me.userEmail, "ada@example.com");
    EXPECT_EQ(requestsTo("/nembrix/auth/refresh"), 1);
    // Two requests for one call: the first is refused, the credential is renewed once, and the
    // same request is repeated with the new token.
    EXPECT_EQ(requestsTo("/assistant/me"), 2);
    ASSERT_TRUE(hub->session().credential());
    // Compares the credential pointers: a renewal puts a new credential in the session and does
    // not alter the one callers may already hold.
    EXPECT_NE(hub->session().credential(), restored);
    EXPECT_NE(hub->session().credential()->accessToken, tokens.accessToken);
}

TEST_F(AppServicesFakeServiceTest, HasPasswordComesFromTheSignIn) {
    // The id the service assigned is kept to check that the session's account id comes from the
    // service's reply.
    const QString userId = service.addUser("ada@example.com", "pw", "Ada").id;
    const NembrixAuthOutcome outcome = testutil::run(hub->auth().signIn("ada@example.com", "pw"));
    ASSERT_TRUE(std::holds_alternative<NembrixAuthSigned>(outcome));
    EXPECT_EQ(hub->hasPassword(), std::optional<bool>(true));
    ASSERT_TRUE(hub->session().credential());
    EXPECT_EQ(hub->session().credential()->accountId, std::optional<QString>(userId));
}

// A sign-out drops the pictures its session asked for: those queued never decode, and those being
// decoded give nothing back to whatever of the session's screens is still there.
TEST_F(AppServicesFakeServiceTest, ASignOutDropsThePicturesItsSessionAskedFor) {
    service.addUser("ada@example.com", "pw", "Ada");
    ASSERT_TRUE(std::holds_alternative<NembrixAuthSigned>(testutil::run(hub->auth().signIn("ada@example.com", "pw"))));
    QImage image(QSize(120, 80), QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The counter runs on across tests in the process, so just the difference from this starting
    // value is meaningful.
    const quint64 begun = toolkit::pictureDecodesBegun();
    int results = 0;
    {
        // Keeps decodes that have started from finishing until release(), which makes the split
        // between running and queued pictures predictable.
        testutil::HeldPictureWorkers held;
        // Stays alive through the sign-out and the release. Were it destroyed earlier, its child
        // decodes would go with it and the missing results would prove nothing.
        QObject screens;
        // Six requests against two workers: two start and are held, four remain queued.
        for (int i = 0; i < 6; ++i) {
            auto *decode = new toolkit::PictureDecode(png, QSize(60, 40), &screens);
            QObject::connect(decode, &toolkit::PictureDecode::finished, [&] { ++results; });
        }
        // The sign-out must come after both workers are occupied; earlier, fewer than two decodes
        // might have begun and the final count would vary.
        ASSERT_TRUE(testutil::waitUntil([&] { return held.waiting == 2; }, std::chrono::seconds(10)));
        testutil::run(hub->auth().signOut());
        // Released after the sign-out, so the two held decodes finish for a session that has
        // already ended.
        held.release();
        ASSERT_TRUE(toolkit::waitForPictureDecodes(30000));
        // Lets the event loop run for a moment, so that a result wrongly posted by a finished
        // decode would be delivered and counted before the check.
        testutil::pump(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(results, 0);
    // Had the four queued pictures been decoded after the release, the difference would be 6.
    EXPECT_EQ(toolkit::pictureDecodesBegun() - begun, 2u) << "only the two that were running";
}

} // namespace
