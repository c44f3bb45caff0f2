// The keychain store against a real Secret Service (scripts/with-keyring starts a private one).
#include "nembrix_auth/state/nembrix_install_id.h"
#include "nembrix_auth/state/nembrix_secure_store.h"
#include "support/async_test_util.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

bool haveSessionBus() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

QString uniqueKey(const char *name) {
    return QStringLiteral("loom.test.%1.%2").arg(QLatin1String(name), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

} // namespace

TEST(SecureStore, WriteReadReplaceDeleteAndMissingEntries) {
    if (!haveSessionBus()) GTEST_SKIP() << "needs a Secret Service: run under scripts/with-keyring";
    NembrixSecureStore store;
    const QString key = uniqueKey("round");
    EXPECT_EQ(testutil::run(store.read(key)), std::nullopt);
    testutil::run(store.write(key, QStringLiteral("{\"token\":\"s\u00e9cret\"}")));
    EXPECT_EQ(testutil::run(store.read(key)), QStringLiteral("{\"token\":\"s\u00e9cret\"}"));
    // Every instance reaches the same items.
    testutil::run(NembrixSecureStore().write(key, QStringLiteral("second")));
    EXPECT_EQ(testutil::run(store.read(key)), QStringLiteral("second"));
    testutil::run(store.write(key, QString()));
    EXPECT_EQ(testutil::run(store.read(key)), QString());
    testutil::run(store.remove(key));
    EXPECT_EQ(testutil::run(store.read(key)), std::nullopt);
    EXPECT_NO_THROW(testutil::run(store.remove(key))); // deleting a missing entry is fine
}

TEST(SecureStore, InstallIdSurvivesInTheKeychain) {
    if (!haveSessionBus()) GTEST_SKIP() << "needs a Secret Service: run under scripts/with-keyring";
    auto store = std::make_shared<NembrixSecureStore>();
    const QString key = uniqueKey("device");
    const QString first = testutil::run(NembrixInstallId(store, key).get());
    EXPECT_EQ(testutil::run(NembrixInstallId(store, key).get()), first);
    EXPECT_EQ(testutil::run(store->read(key)), first);
    testutil::run(store->remove(key));
}

// Run in a child process whose session bus does not exist.
TEST(SecureStoreUnreachable, Child) {
    if (qEnvironmentVariableIsEmpty("LOOM_KEYCHAIN_CHILD")) GTEST_SKIP() << "runs only as a child";
    NembrixSecureStore store;
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0) testutil::run(store.write(QStringLiteral("loom.test.unreachable"), QStringLiteral("secret-value")));
            else testutil::run(store.read(QStringLiteral("loom.test.unreachable")));
            ADD_FAILURE() << "an unreachable keychain must fail";
        } catch (const NembrixSecureStoreException &e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains("secret-value"));
        }
    }
    // The install id still answers, for this run.
    EXPECT_FALSE(testutil::run(NembrixInstallId(std::make_shared<NembrixSecureStore>()).get()).isEmpty());
}

TEST(SecureStoreUnreachable, FailsClearlyAndNeverWritesPlainText) {
    if (!qEnvironmentVariableIsEmpty("LOOM_KEYCHAIN_CHILD")) GTEST_SKIP();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOOM_KEYCHAIN_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SecureStoreUnreachable.Child"});
    ASSERT_TRUE(child.waitForFinished(90000)) << "child did not finish";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    QDirIterator it(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("secret-value")) << file.fileName().toStdString();
    }
}
