// The account summary controller against the local fake service: silent failures kept in
// `error`, overlapping refreshes where only the one started last applies, and late answers.
#include "nembrix_ai/features/balance/me_controller.h"

#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

Json meWithAvailable(double available) {
    return Json{{"balance", {{"available_eur", available}}}, {"plan", {{"code", "plus"}}}};
}

// An answer of the given body that waits `delay` first: an older reply overtaken by a newer one.
FakeFailure slowAnswer(int status, const Json &body, std::chrono::milliseconds delay) {
    return FakeFailure{.method = "GET", .path = "/assistant/me", .status = status,
                       .body = toolkit::json::dumpBytes(body), .delay = delay};
}

class MeControllerTest : public ::testing::Test {
protected:
    FakeServiceHub fake;
    MeController controller{fake.api()};

    void SetUp() override { fake.signIn(); }
};

TEST_F(MeControllerTest, RefreshKeepsTheAnswerAndAFailureKeepsTheLastOne) {
    QSignalSpy changed(&controller, &MeController::changed);
    EXPECT_FALSE(controller.me());
    testutil::run(controller.refresh());
    ASSERT_TRUE(controller.me());
    EXPECT_DOUBLE_EQ(controller.me()->balance.available(), 12.5);
    EXPECT_FALSE(controller.error());
    EXPECT_EQ(changed.count(), 2); // the cleared error, then the answer

    fake.service.addFailure({.path = "/assistant/me", .status = 503});
    testutil::run(controller.refresh()); // never throws
    ASSERT_TRUE(controller.error());
    ASSERT_TRUE(controller.me()) << "the last balance stays on screen";
    EXPECT_DOUBLE_EQ(controller.me()->balance.available(), 12.5);

    // The next refresh clears the error as it starts, before any answer.
    bool clearedAtStart = false;
    QObject::connect(&controller, &MeController::changed, &controller,
            [&] { clearedAtStart = clearedAtStart || (!controller.error() && controller.me()); },
            Qt::SingleShotConnection);
    fake.service.me = meWithAvailable(3);
    testutil::run(controller.refresh());
    EXPECT_TRUE(clearedAtStart);
    EXPECT_FALSE(controller.error());
    EXPECT_DOUBLE_EQ(controller.me()->balance.available(), 3);
}

// The first refresh is answered late; the second, started after it, answers at once.
TEST_F(MeControllerTest, OnlyTheRefreshStartedLastApplies) {
    struct Case {
        const char *name;
        int slowStatus;
    };
    for (const Case &c : {Case{"an older balance", 200}, Case{"an older failure", 503}}) {
        SCOPED_TRACE(c.name);
        fake.service.addFailure(slowAnswer(c.slowStatus, Json{{"data", meWithAvailable(1)}}, 300ms));
        fake.service.me = meWithAvailable(7);
        QCoro::Task<> older = controller.refresh();
        QCoro::Task<> newer = controller.refresh();
        testutil::run(std::move(newer));
        EXPECT_DOUBLE_EQ(controller.me()->balance.available(), 7);
        testutil::run(std::move(older));
        EXPECT_DOUBLE_EQ(controller.me()->balance.available(), 7) << "the late answer changes nothing";
        EXPECT_FALSE(controller.error());
    }
}

TEST_F(MeControllerTest, AnswersAfterDisposeSetTheFieldButNotifyNobody) {
    QSignalSpy changed(&controller, &MeController::changed);
    fake.service.addFailure(slowAnswer(200, Json{{"data", meWithAvailable(4)}}, 100ms));
    QCoro::Task<> running = controller.refresh();
    EXPECT_EQ(changed.count(), 1);
    controller.dispose();
    testutil::run(std::move(running));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(controller.me());
    EXPECT_DOUBLE_EQ(controller.me()->balance.available(), 4);
}

TEST_F(MeControllerTest, AControllerDeletedMidRefreshIsLeftAlone) {
    auto *doomed = new MeController(fake.api());
    fake.service.addFailure(slowAnswer(200, Json{{"data", meWithAvailable(4)}}, 100ms));
    QCoro::Task<> running = doomed->refresh();
    delete doomed;
    testutil::run(std::move(running)); // must neither crash nor touch the freed controller
    SUCCEED();
}

} // namespace
