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
    std::chrono::milliseconds now{1000}; // the controller's clock

    void SetUp() override {
        fake.signIn();
        controller.setClock([this] { return now; });
    }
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
    now += ModelsController::firstRetryPause;
    ASSERT_TRUE(settle(controller.ensureLoaded()));
    EXPECT_EQ(loads(), 3) << "the next caller after the pause tries again";
    EXPECT_EQ(keysOf(controller.catalog()), QStringList{"next"});
}

// While the service fails, callers that ask on every change (the composer, on each keystroke)
// get no new request before a pause that doubles with each failure, up to a minute; a success
// starts over. An explicit refresh always asks.
TEST_F(ModelsControllerTest, AfterAFailureCallersWaitALongerPauseEachTime) {
    using std::chrono::seconds;
    struct Step {
        const char *what;
        seconds at;
        bool fails;   // the service fails a request made now
        int requests; // made so far
    };
    const Step steps[] = {
        {"the first load fails", seconds(0), true, 1},    {"at once after it", seconds(0), false, 1},
        {"a second later", seconds(1), false, 1},         {"after 2 s", seconds(2), true, 2},
        {"3 s after the second failure", seconds(5), false, 2}, {"4 s after it", seconds(6), true, 3},
        {"7 s after the third", seconds(13), false, 3},   {"8 s after it", seconds(14), true, 4},
        {"16 s after the fourth", seconds(30), true, 5},  {"32 s after the fifth", seconds(62), true, 6},
        {"59 s after the sixth", seconds(121), false, 6}, {"a minute at most", seconds(122), false, 7},
        {"the success is kept", seconds(123), false, 7},
    };
    const std::chrono::milliseconds start = now;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        now = start + step.at;
        if (step.fails) fake.service.addFailure({.path = "/assistant/models", .status = 503});
        for (int keystroke = 0; keystroke < 3; ++keystroke) ASSERT_TRUE(settle(controller.ensureLoaded()));
        EXPECT_EQ(loads(), step.requests);
    }
    EXPECT_EQ(keysOf(controller.catalog()), (QStringList{"fast", "strong"}));

    // After the success the pause starts again from 2 s.
    ASSERT_TRUE(settle(controller.refresh()));
    fake.service.addFailure({.path = "/assistant/models", .status = 503});
    ASSERT_TRUE(settle(controller.refresh()));
    EXPECT_EQ(loads(), 9);
    now += seconds(1);
    ASSERT_TRUE(settle(controller.ensureLoaded()));
    EXPECT_EQ(loads(), 9);
    ASSERT_TRUE(settle(controller.refresh())) << "an explicit refresh asks within the pause";
    EXPECT_EQ(loads(), 10);
    ASSERT_TRUE(settle(controller.ensureLoaded()));
    EXPECT_EQ(loads(), 10) << "and its success is cached";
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
