/*
 * Three flags about a load (loading, failed, empty) pick one of four states, checked first through
 * listStateOf alone and then through the widget that shows the choice. The widget tests call
 * setState and read back what is visible. Its error view comes from a factory passed to the
 * constructor, here one that makes a plain button, so a click on it is the retry and may call
 * setState again from within the click.
 */
#include "toolkit/controls.h"
#include "toolkit/list_state_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QCoreApplication>
#include <QTest>

#include <stdexcept>

using namespace toolkit;

namespace {

const char *nameOf(ListState s) {
    switch (s) {
    case ListState::progress: return "progress";
    case ListState::error: return "error";
    case ListState::empty: return "empty";
    case ListState::list: return "list";
    }
    return "?";
}

// Stands in for the application's ErrorRetry: the error's text and a retry button.
QWidget *fakeErrorRetry(std::exception_ptr error, std::function<void()> retry) {
    // Made without a parent, so whoever asked for it has to take it over.
    auto *w = new QPushButton;
    w->setObjectName("fake-error-retry");
    try {
        // An exception_ptr can be read only by throwing it again; it must not be null here, and
        // only a std::exception is caught.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        w->setText(QString::fromUtf8(e.what()));
    }
    QObject::connect(w, &QPushButton::clicked, w, [retry] { retry(); });
    return w;
}

// Two calls with the same text are still two failures, so a test that means the same one again has
// to keep the pointer.
std::exception_ptr failure(const char *what) {
    return std::make_exception_ptr(std::runtime_error(what));
}

} // namespace

TEST(ListStates, ProgressThenErrorThenEmptyTextThenTheList) {
    // The eight rows are every combination of the flags: anything loaded means the list, and with
    // nothing loaded, loading comes before failed.
    struct Case {
        bool loading, failed, empty;
        ListState shown;
    } cases[] = {
        {true, false, true, ListState::progress},
        {true, true, true, ListState::progress}, // a retry runs: the spinner, not the old failure
        {false, true, true, ListState::error},
        {false, false, true, ListState::empty},
        {false, false, false, ListState::list},
        {true, false, false, ListState::list}, // a reload keeps the list
        {false, true, false, ListState::list}, // a failed reload keeps the list
        {true, true, false, ListState::list},
    };
    // One side is a std::string, so the names are compared as text and not as pointers.
    for (const Case &c : cases)
        EXPECT_EQ(nameOf(listStateOf(c.loading, c.failed, c.empty)), std::string(nameOf(c.shown)))
            << "loading " << c.loading << " failed " << c.failed << " empty " << c.empty;
}

TEST(ListStateView, ShowsOneStateAtATimeAndKeepsTheListWhenAReloadFails) {
    auto *list = new QListWidget;
    int retries = 0;
    ListStateView view(list, fakeErrorRetry);
    view.setEmptyText("No saved notes yet.");
    // A retry that fails at once replaces the view whose button is being pressed.
    view.setRetry([&] {
        retries++;
        view.setState(false, failure("Still offline."), true);
    });
    // The view itself is never shown, so isVisible would be false throughout; isVisibleTo tells
    // what would show if it were. Two states at once would read as "progress,list" and fail the
    // comparison.
    auto shown = [&] {
        QStringList out;
        if (view.progress()->isVisibleTo(&view)) out << "progress";
        if (view.errorView() && view.errorView()->isVisibleTo(&view)) out << "error";
        if (view.emptyLabel()->isVisibleTo(&view)) out << "empty";
        if (list->isVisibleTo(&view)) out << "list";
        return out.join(",");
    };

    view.setState(true, nullptr, true);
    EXPECT_EQ(shown(), "progress");

    const auto offline = failure("You are offline.");
    view.setState(false, offline, true);
    EXPECT_EQ(shown(), "error");
    auto *errorView = qobject_cast<QPushButton *>(view.errorView());
    ASSERT_NE(errorView, nullptr);
    EXPECT_EQ(errorView->text(), "You are offline.");
    view.setState(false, offline, true);
    EXPECT_EQ(view.errorView(), errorView) << "the same failure keeps its view";
    QTest::mouseClick(errorView, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(shown(), "error");
    // Asked for again, because errorView still points at the button that was clicked and has since
    // been replaced.
    EXPECT_EQ(qobject_cast<QPushButton *>(view.errorView())->text(), "Still offline.");
    // No event loop runs here, so a button left to deleteLater goes only when these events are
    // sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    view.setState(false, nullptr, true);
    EXPECT_EQ(shown(), "empty");
    EXPECT_EQ(view.emptyLabel()->text(), "No saved notes yet.");
    EXPECT_EQ(view.emptyLabel()->textFormat(), Qt::PlainText);

    view.setState(false, nullptr, false);
    EXPECT_EQ(shown(), "list");
    view.setState(false, failure("Server error"), false);
    EXPECT_EQ(shown(), "list") << "a failed reload keeps what was loaded";

    // A new failure with nothing loaded gets a view of its own.
    view.setState(false, failure("Server error"), true);
    EXPECT_EQ(shown(), "error");
    EXPECT_EQ(qobject_cast<QPushButton *>(view.errorView())->text(), "Server error");
}

TEST(ListStateView, AStatusWithoutAListCollapsesWhenThereIsSomethingToShow) {
    ListStateView status(nullptr, fakeErrorRetry);
    status.setState(false, nullptr, false);
    EXPECT_EQ(status.state(), ListState::list);
    // With no list to show, the list state has to take no room in the layout around it.
    EXPECT_EQ(status.sizeHint().height(), 0);
    status.setState(true, nullptr, true);
    EXPECT_GT(status.sizeHint().height(), 0);
}
