// The assistant settings controller against the local fake service: loading, one key per
// save (the PATCH body as the fake received it), refused and dropped saves, and the model
// catalog refreshed only after a confirmed change of EU-only processing.
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_controller.h"

#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The controller reports through a callback that counts here instead of loading models. The fake
// and the counter are declared before it, because it is built from one and its callback changes
// the other.
class AssistantSettingsControllerTest : public ::testing::Test {
protected:
    FakeServiceHub fake;
    int modelRefreshes = 0;
    AssistantSettingsController controller{fake.api(), [this] { ++modelRefreshes; }};

    void SetUp() override { fake.signIn(); }

    // The bodies are in the order sent, so last() is the latest save.
    QList<Json> patchBodies() const {
        QList<Json> out;
        for (const TestHttpRequest &r : fake.requests("PATCH", "/assistant/settings"))
            out << toolkit::json::parse(r.body).value_or(Json());
        return out;
    }
};

TEST_F(AssistantSettingsControllerTest, LoadTakesTheAnswerOrKeepsTheFailure) {
    // Prepared for one request only: the first load fails and the second gets the real settings.
    fake.service.addFailure({.path = "/assistant/settings", .status = 500});
    QSignalSpy changed(&controller, &AssistantSettingsController::changed);
    // A QCoro task starts running when it is called and goes on until its first wait. That is why
    // loading() is already true on the next line, before testutil::run waits for the end.
    QCoro::Task<> first = controller.load();
    EXPECT_TRUE(controller.loading());
    testutil::run(std::move(first));
    EXPECT_FALSE(controller.loading());
    EXPECT_TRUE(controller.error());
    EXPECT_FALSE(controller.settings());

    testutil::run(controller.load());
    EXPECT_FALSE(controller.error());
    ASSERT_TRUE(controller.settings());
    EXPECT_TRUE(controller.settings()->memory);
    EXPECT_FALSE(controller.settings()->euOnly);
    // Each load signals twice, at its start and at its end, whether it fails or succeeds: two
    // loads make 4.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(AssistantSettingsControllerTest, EachSetterSavesItsOneKey) {
    testutil::run(controller.load());
    // "value" answers whether the setting now has the value that was asked for, so it is negated
    // for memory, the one setting that is switched off here.
    struct Case {
        const char *key;
        std::function<QCoro::Task<>()> save;
        std::function<bool(const AssistantSettings &)> value;
    };
    const Case cases[] = {
        {"eu_only", [&] { return controller.setEuOnly(true); }, [](const AssistantSettings &s) { return s.euOnly; }},
        {"content_learning", [&] { return controller.setContentLearning(true); },
         [](const AssistantSettings &s) { return s.contentLearning; }},
        {"memory", [&] { return controller.setMemory(false); }, [](const AssistantSettings &s) { return !s.memory; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        testutil::run(c.save());
        ASSERT_FALSE(patchBodies().isEmpty());
        // The expected body has exactly one key: true for the first two and false for memory. The
        // key is turned into a std::string because comparing two char pointers would compare
        // addresses.
        EXPECT_EQ(patchBodies().last(), (Json{{c.key, c.key != std::string("memory")}}));
        EXPECT_TRUE(c.value(*controller.settings())) << "the switch follows the service's answer";
        EXPECT_FALSE(controller.saving());
    }
    // One request for each setter, so no save sent a second one.
    EXPECT_EQ(patchBodies().size(), 3);
}

TEST_F(AssistantSettingsControllerTest, ARefusedSaveKeepsTheOldValueAndShowsTheFailure) {
    testutil::run(controller.load());
    fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .status = 422});
    testutil::run(controller.setEuOnly(true));
    EXPECT_TRUE(controller.error());
    // The stored setting is still the loaded one: the asked value is taken over only from an
    // accepted answer.
    EXPECT_FALSE(controller.settings()->euOnly);
    EXPECT_EQ(modelRefreshes, 0) << "a refused change narrows nothing";

    testutil::run(controller.setEuOnly(true));
    EXPECT_FALSE(controller.error()) << "the next save clears it";
}

TEST_F(AssistantSettingsControllerTest, AChangeAskedForDuringASaveIsDropped) {
    testutil::run(controller.load());
    // Without a status the entry only holds the answer back, which keeps the first save open while
    // the second is asked for.
    fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .delay = 100ms});
    QCoro::Task<> running = controller.setMemory(false);
    EXPECT_TRUE(controller.saving());
    // Finishes without sending anything, as a save is already running. The change is not queued
    // for later either: after both tasks end there is still one body.
    testutil::run(controller.setContentLearning(true));
    testutil::run(std::move(running));
    EXPECT_EQ(patchBodies(), (QList<Json>{Json{{"memory", false}}}));
    EXPECT_FALSE(controller.settings()->contentLearning);
}

// EU-only processing narrows the models on offer: the catalog is loaded again only once the
// service confirmed a change.
TEST_F(AssistantSettingsControllerTest, OnlyAConfirmedEuOnlyChangeRefreshesTheModels) {
    // The catalog for EU-only processing has a single model, so it can be told from the full one,
    // which has two.
    fake.service.modelsEuOnly = Json{{"picker_enabled", true}, {"items", Json::array({Json{{"key", "eu-model"}}})}};
    ModelsController models(fake.api());
    // A second controller with a real refresh behind its callback; the fixture's own controller
    // would only count.
    AssistantSettingsController wired(fake.api(), [&models] { models.refresh(); });
    testutil::run(wired.load());
    // Loads the catalog once before the steps, which gives the base count of 1. The call is
    // repeated while waiting, and the next check shows that this does not load it again.
    ASSERT_TRUE(testutil::waitUntil([&] { return models.ensureLoaded().isFinished(); }));
    const auto catalogLoads = [&] { return fake.requests("GET", "/assistant/models").size(); };
    ASSERT_EQ(catalogLoads(), 1);

    struct Step {
        const char *name;
        bool wanted;
        std::optional<int> refusal; // a status the service answers with
        std::optional<bool> answered; // what the service says it stored, when it deviates
        // The total since the start of the test, not the number added by this step.
        int loadsAfter;
    };
    const Step steps[] = {
        {"asking for the value it has changes nothing", false, std::nullopt, std::nullopt, 1},
        {"refused", true, 403, std::nullopt, 1},
        {"the service keeps it off", true, std::nullopt, false, 1},
        {"confirmed on", true, std::nullopt, std::nullopt, 2},
        {"confirmed off", false, std::nullopt, std::nullopt, 3},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.refusal) fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .status = *s.refusal});
        // The service answers 200 but reports the old value. The reply is a copy of its settings
        // with only eu_only set, so the sole difference from what was asked is that key.
        if (s.answered) {
            Json reply = fake.service.settings;
            reply["eu_only"] = *s.answered;
            fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .status = 200,
                                     .body = toolkit::json::dumpBytes(Json{{"data", reply}})});
        }
        testutil::run(wired.setEuOnly(s.wanted));
        // A refresh started by the save must finish before the loads are counted; when none was
        // started the future is already finished.
        ASSERT_TRUE(testutil::waitUntil([&] { return models.ensureLoaded().isFinished(); }));
        EXPECT_EQ(catalogLoads(), s.loadsAfter);
    }
    EXPECT_EQ(models.catalog().items.size(), 2) << "the whole catalog again once EU-only is off";
}

TEST_F(AssistantSettingsControllerTest, DisposedOrDeletedControllersStayQuiet) {
    QSignalSpy changed(&controller, &AssistantSettingsController::changed);
    fake.service.addFailure({.path = "/assistant/settings", .delay = 100ms});
    QCoro::Task<> load = controller.load();
    // The request is already on its way when dispose() is called. The single signal counted below
    // is the one from the start of the load; its end sends none, though the settings are still
    // stored.
    controller.dispose();
    testutil::run(std::move(load));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(controller.settings()) << "the answer still lands";

    // Created on the heap so that it can be deleted while its save is waiting for the answer.
    auto *doomed = new AssistantSettingsController(fake.api(), [this] { ++modelRefreshes; });
    fake.service.addFailure({.method = "PATCH", .path = "/assistant/settings", .delay = 100ms});
    QCoro::Task<> save = doomed->setEuOnly(true);
    delete doomed;
    // The coroutine outlives its controller and resumes when the delayed answer arrives. It has to
    // end without using the deleted object or calling the callback, so the counter stays at 0.
    testutil::run(std::move(save));
    EXPECT_EQ(modelRefreshes, 0);
}

} // namespace
