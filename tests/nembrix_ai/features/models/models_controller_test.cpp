// The model catalog controller against the local fake service: one shared load, silent
// failures that leave nothing cached, overlapping refreshes and answers after dispose.
#include "nembrix_ai/features/models/models_controller.h"

#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

Json catalogOf(std::initializer_list<const char *> keys) {
    Json items = Json::array();
    for (const char *key : keys) items.push_back(Json{{"key", key}, {"maker", "Nembrix"}, {"model", key}});
    return Json{{"picker_enabled", true}, {"items", items}};
}

QStringList keysOf(const ModelCatalog &catalog) {
    QStringList out;
    for (const AiModel &model : catalog.items) out << model.key;
    return out;
}

bool settle(const QFuture<void> &load) {
    return testutil::waitUntil([&] { return load.isFinished(); });
}

class ModelsControllerTest : public ::testing::Test {
protected:
    FakeServiceHub fake;
    ModelsController controller{fake.api()};

    void SetUp() override { fake.signIn(); }
    int loads() const { return int(fake.requests("GET", "/assistant/models").size()); }
};

TEST_F(ModelsControllerTest, CallersShareOneLoadUntilItFails) {
    QSignalSpy changed(&controller, &ModelsController::changed);
    EXPECT_FALSE(controller.catalog().pickerEnabled);
    EXPECT_EQ(loads(), 0) << "made without loading";

    const QFuture<void> first = controller.ensureLoaded();
    const QFuture<void> second = controller.ensureLoaded();
    ASSERT_TRUE(settle(first) && settle(second));
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(keysOf(controller.catalog()), (QStringList{"fast", "strong"}));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(settle(controller.ensureLoaded()));
    EXPECT_EQ(loads(), 1) << "a finished load stays cached";

    // A failed refresh keeps the catalog, tells nobody, completes normally and caches nothing.
    fake.service.addFailure({.path = "/assistant/models", .status = 500});
    const QFuture<void> failed = controller.refresh();
    ASSERT_TRUE(settle(failed));
    EXPECT_NO_THROW(QFuture<void>(failed).waitForFinished());
    EXPECT_EQ(keysOf(controller.catalog()), (QStringList{"fast", "strong"}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(controller.hasCachedLoad());

    fake.service.models = catalogOf({"next"});
    ASSERT_TRUE(settle(controller.ensureLoaded()));
    EXPECT_EQ(loads(), 3) << "the next caller tries again";
    EXPECT_EQ(keysOf(controller.catalog()), QStringList{"next"});
}

// The first refresh is answered late; the second, started after it, answers at once.
TEST_F(ModelsControllerTest, OnlyTheLoadStartedLastApplies) {
    struct Case {
        const char *name;
        int slowStatus;
    };
    for (const Case &c : {Case{"an older catalog", 200}, Case{"an older failure", 500}}) {
        SCOPED_TRACE(c.name);
        fake.service.addFailure({.method = "GET", .path = "/assistant/models", .status = c.slowStatus,
                                 .body = toolkit::json::dumpBytes(Json{{"data", catalogOf({"world"})}}),
                                 .delay = 300ms});
        fake.service.models = catalogOf({"eu"});
        const QFuture<void> older = controller.refresh();
        const QFuture<void> newer = controller.refresh();
        ASSERT_TRUE(settle(newer));
        EXPECT_EQ(keysOf(controller.catalog()), QStringList{"eu"});
        ASSERT_TRUE(settle(older));
        EXPECT_EQ(keysOf(controller.catalog()), QStringList{"eu"}) << "the late answer changes nothing";
        EXPECT_TRUE(controller.hasCachedLoad()) << "an older failure leaves the newer load cached";
    }
}

TEST_F(ModelsControllerTest, ALoadEndingAfterDisposeSetsTheCatalogQuietly) {
    QSignalSpy changed(&controller, &ModelsController::changed);
    fake.service.addFailure({.path = "/assistant/models", .delay = 100ms});
    const QFuture<void> load = controller.ensureLoaded();
    controller.dispose();
    ASSERT_TRUE(settle(load));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(keysOf(controller.catalog()), (QStringList{"fast", "strong"}));

    auto *doomed = new ModelsController(fake.api());
    fake.service.addFailure({.path = "/assistant/models", .delay = 100ms});
    const QFuture<void> orphan = doomed->ensureLoaded();
    delete doomed;
    EXPECT_TRUE(settle(orphan)) << "ends without touching the freed controller";
}

} // namespace
