#include "nembrix_auth/state/nembrix_install_id.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Op = MemoryKeyValueStore::Op;

namespace {
const QRegularExpression uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const QString key = QStringLiteral("nembrix.auth.device_id");
} // namespace

TEST(InstallId, StoredValueIsUsedAndAMissingOrEmptyOneIsMadeAndStored) {
    auto store = std::make_shared<MemoryKeyValueStore>();
    store->setValue(key, "kept-id");
    EXPECT_EQ(testutil::run(NembrixInstallId(store).get()), "kept-id");

    for (const std::optional<QString> &stored : {std::optional<QString>(), std::optional<QString>("")}) {
        auto fresh = std::make_shared<MemoryKeyValueStore>();
        if (stored) fresh->setValue(key, *stored);
        NembrixInstallId id(fresh);
        const QString made = testutil::run(id.get());
        EXPECT_TRUE(uuid4.match(made).hasMatch()) << made.toStdString();
        EXPECT_EQ(fresh->value(key), made);
        EXPECT_EQ(testutil::run(id.get()), made);
        EXPECT_EQ(fresh->count(Op::read), 1);
        EXPECT_EQ(fresh->count(Op::write), 1);
    }
    EXPECT_EQ(NembrixInstallId(store).toString(), "NembrixInstallId(nembrix.auth.device_id)");
}

TEST(InstallId, ConcurrentFirstCallsShareOneRead) {
    auto store = std::make_shared<MemoryKeyValueStore>();
    store->setBehaviour(Op::read, {20ms, false});
    NembrixInstallId id(store);
    auto a = id.get();
    auto b = id.get();
    const QString first = testutil::run(std::move(a));
    EXPECT_EQ(testutil::run(std::move(b)), first);
    EXPECT_EQ(store->count(Op::read), 1);
    EXPECT_EQ(store->count(Op::write), 1);
}

TEST(InstallId, AStoreThatFailsGivesAnIdentifierForThisRunOnly) {
    for (const Op failing : {Op::read, Op::write}) {
        auto store = std::make_shared<MemoryKeyValueStore>();
        store->setBehaviour(failing, {0ms, true});
        NembrixInstallId id(store);
        const QString made = testutil::run(id.get());
        EXPECT_TRUE(uuid4.match(made).hasMatch());
        EXPECT_EQ(testutil::run(id.get()), made);
        EXPECT_FALSE(store->contains(key));
        // The next run (a new object) tries the store again.
        store->setBehaviour(failing, {0ms, false});
        const QString next = testutil::run(NembrixInstallId(store).get());
        EXPECT_NE(next, made);
        EXPECT_EQ(store->value(key), next);
    }
}
