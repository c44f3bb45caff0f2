/*
 * Snack bars and modal overlays are opened over a small window, worked with mouse and key events,
 * and checked by the reason or result their futures end with. The watch helper copies that value
 * into an optional that stays empty while the overlay is up, so a test can tell pending from
 * ended. Both kinds belong to the window and not to the widget they were opened from, and the end
 * of the window ends them too. The last test compares pictures of each across a theme switch.
 */
#include "toolkit/controls.h"
#include "toolkit/modal.h"
#include "toolkit/snack_bar.h"

#include "support/async_test_util.h"
#include "support/theme_switch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

struct ButtonWindow {
    QWidget w;
    QPushButton *behind;
    ButtonWindow() {
        w.resize(640, 480);
        behind = new QPushButton("behind", &w);
        behind->setGeometry(10, 10, 100, 40);
        w.show();
        // Focus and key events need an active window; the overlay tests rely on both.
        QApplication::setActiveWindow(&w);
    }
};

// The optional has to outlive the future, which may end only when the window is destroyed. The
// future and the pointer are passed as parameters because the coroutine keeps those, while
// captures would be gone once the lambda is.
template <typename T>
std::optional<T> *watch(QFuture<T> f, std::optional<T> *out) {
    [](QFuture<T> fut, std::optional<T> *o) -> QCoro::Task<> { *o = co_await fut; }(f, out);
    return out;
}

} // namespace

TEST(SnackBarHost, ClosesByItselfAfterItsDurationAlsoWithAnAction) {
    ButtonWindow win;
    SnackBarHost *host = SnackBarHost::of(win.behind);
    EXPECT_EQ(host, SnackBarHost::of(&win.w)) << "one host per window";
    std::optional<SnackBarClosedReason> reason;
    // The label alone brings the action button, even with an empty callback, and the button must
    // not keep the bar from timing out after 60 ms.
    watch(host->show({"Copied", "Undo", {}, 60ms}), &reason);
    ASSERT_NE(host->currentBar(), nullptr);
    EXPECT_TRUE(host->currentBar()->findChild<QPushButton *>("snack-bar-action"));
    ASSERT_TRUE(testutil::waitUntil([&] { return reason.has_value(); }, 2s));
    EXPECT_EQ(*reason, SnackBarClosedReason::timeout);
    EXPECT_EQ(host->currentBar(), nullptr);
}

TEST(SnackBarHost, ReportsActionDismissAndRemoveAndShowsOneAtATime) {
    ButtonWindow win;
    SnackBarHost *host = SnackBarHost::of(&win.w);
    int actions = 0;
    std::optional<SnackBarClosedReason> first, second, third;
    // Ten seconds is longer than the test should take, so none of the three ends by timeout. The
    // first shows at once and the other two wait, hence the 2 queued.
    watch(host->show({"Deleted", "Undo", [&] { actions++; }, 10s}), &first);
    // The last value gives this bar the close button that is clicked further down.
    watch(host->show({"Second", {}, {}, 10s, true}), &second);
    watch(host->show({"Third", {}, {}, 10s}), &third);
    EXPECT_EQ(host->queued(), 2);

    QTest::mouseClick(host->currentBar()->findChild<QPushButton *>("snack-bar-action"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, SnackBarClosedReason::action);
    EXPECT_EQ(actions, 1);

    // The next bar need not be up yet when the previous one reports its end, so wait before using
    // the pointer.
    ASSERT_TRUE(testutil::waitUntil([&] { return host->currentBar() != nullptr; }));
    QTest::mouseClick(host->currentBar()->findChild<QAbstractButton *>("snack-bar-close"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, SnackBarClosedReason::dismiss);

    ASSERT_TRUE(testutil::waitUntil([&] { return host->currentBar() != nullptr; }));
    host->clear();
    ASSERT_TRUE(testutil::waitUntil([&] { return third.has_value(); }));
    EXPECT_EQ(*third, SnackBarClosedReason::remove);
}

TEST(SnackBarHost, OutlivesThePageThatShowedItAndEndsWithTheWindow) {
    std::optional<SnackBarClosedReason> reason;
    {
        // The window lives only in this block while reason lies outside it, because the future
        // ends as the window is destroyed.
        ButtonWindow win;
        auto *page = new QWidget(&win.w);
        watch(SnackBarHost::of(page)->show({"Saved", {}, {}, 10s}), &reason);
        delete page;
        // Lets an end caused by the page's deletion arrive, so that the check for no reason means
        // something.
        testutil::pump(10ms);
        EXPECT_FALSE(reason.has_value());
        EXPECT_NE(SnackBarHost::of(&win.w)->currentBar(), nullptr);
    }
    ASSERT_TRUE(testutil::waitUntil([&] { return reason.has_value(); }));
    EXPECT_EQ(*reason, SnackBarClosedReason::remove);
}

TEST(ModalOverlay, ADialogActionClosesItWithItsResult) {
    ButtonWindow win;
    std::optional<QVariant> result;
    [](QWidget *ctx, std::optional<QVariant> *out) -> QCoro::Task<> {
        // The second value of an action is the result it closes with and the last is the object
        // name the click below looks for. Delete gives true; Cancel gives false.
        const std::vector<DialogAction> actions{{"Cancel", false, ButtonVariant::text, "cancel"},
                                                {"Delete", true, ButtonVariant::filled, "delete"}};
        QWidget *body = makeDialogBody("Delete chat?", "This cannot be undone.", actions);
        *out = co_await showDialog(ctx, body);
    }(win.behind, &result);
    // The coroutine runs up to its first wait within the call above, so the dialog is already open
    // here.
    ModalOverlay *overlay = ModalOverlay::topOf(&win.w);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->kind(), ModalKind::dialog);
    QTest::mouseClick(overlay->findChild<QPushButton *>("delete"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
    // A dismissal would give an invalid QVariant, which also reads as false, so true can only have
    // come from Delete.
    EXPECT_TRUE(result->toBool());
    EXPECT_EQ(ModalOverlay::topOf(&win.w), nullptr);
}

TEST(ModalOverlay, BlocksTheWindowBehindAndEscDismissesWithNoResult) {
    ButtonWindow win;
    int clicks = 0;
    QObject::connect(win.behind, &QPushButton::clicked, [&] { clicks++; });
    auto *field = new QLineEdit;
    std::optional<QVariant> result;
    watch(ModalOverlay::open(win.behind, field, ModalKind::bottomSheet)->result(), &result);
    // The click is handed to the button itself and not to whatever lies on top, so an overlay that
    // merely covered the window would let it through.
    QTest::mouseClick(win.behind, Qt::LeftButton);
    EXPECT_EQ(clicks, 0) << "input behind the overlay is blocked";
    EXPECT_TRUE(field->hasFocus()) << "focus moves into the sheet";
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
    // An invalid QVariant is how a dismissal differs from an action that returned false.
    EXPECT_FALSE(result->isValid());
    QTest::mouseClick(win.behind, Qt::LeftButton);
    // The count is 1 and not 2: the earlier click was dropped, not held back until the overlay
    // closed.
    EXPECT_EQ(clicks, 1);
}

TEST(ModalOverlay, ANonDismissibleOverlayIgnoresEscAndTheWindowsEndResolvesIt) {
    std::optional<QVariant> result;
    {
        ButtonWindow win;
        auto *body = makeDialogBody("Working", "Please wait", {});
        // The false in braces makes the overlay non-dismissible; with no actions either, nothing
        // the user does here can close it.
        watch(ModalOverlay::open(&win.w, body, ModalKind::dialog, {false})->result(), &result);
        QTest::keyClick(ModalOverlay::topOf(&win.w), Qt::Key_Escape);
        testutil::pump(10ms);
        // Still pending after Esc, so what ends it is the window's destruction at the close of
        // this block.
        EXPECT_FALSE(result.has_value());
    }
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->isValid());
}

// A dialog and a snack bar shown while the theme switches look as they do opened in that theme.
TEST(Overlays, FollowAThemeSwitchWhileShown) {
    struct Case {
        const char *name;
        std::function<void(QWidget *)> open;
    };
    const QList<Case> cases = {
        {"dialog",
         [](QWidget *over) {
             const std::vector<DialogAction> actions{{"Cancel", false, ButtonVariant::text, "cancel"},
                                                     {"Delete", true, ButtonVariant::filled, "delete"}};
             ModalOverlay::open(over, makeDialogBody("Delete chat?", "This cannot be undone.", actions),
                                ModalKind::dialog);
         }},
        {"snack_bar", [](QWidget *over) { SnackBarHost::of(over)->show({"Copied", "Undo", {}, 60s}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> window;
        // Each call makes a fresh window and destroys the one before; the pointer returned is only
        // good until the next call or drop.
        const auto show = [&]() -> QWidget * {
            window = std::make_unique<QWidget>();
            window->resize(640, 480);
            window->setAutoFillBackground(true);
            // The raw pointer is captured by value because window, the variable, is reset and
            // refilled between pictures. The background follows the theme as well, so that it adds
            // no difference of its own.
            Theme::follow(window.get(), [w = window.get()] {
                QPalette p = w->palette();
                p.setColor(QPalette::Window, Theme::current().pageBackground);
                w->setPalette(p);
            });
            window->show();
            QApplication::setActiveWindow(window.get());
            c.open(window.get());
            return window.get();
        };
        // One cleanup serves both cases: it clears the snack bars and closes a dialog if there is
        // one. The pump lets them finish closing before their window goes.
        const auto drop = [&] {
            SnackBarHost::of(window.get())->clear();
            if (ModalOverlay *overlay = ModalOverlay::topOf(window.get())) overlay->close();
            testutil::pump(10ms);
            window.reset();
        };
        const testutil::ThemeSwitchPictures pictures =
            testutil::switchWhileShown(QString::fromLatin1(c.name), show, drop);
        // No tolerance: a single pixel that kept its colour from the earlier theme fails the test,
        // in either direction.
        EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
        EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
    }
}
