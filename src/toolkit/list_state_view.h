#pragma once
// The states of a page that loads a list, in their order of precedence: a
// centred progress indicator while loading with nothing loaded yet; the error
// view while the last load failed with nothing loaded; the empty text; else the
// list. A failed or running reload keeps the loaded list on screen. Until the list shows, the
// view itself can hold the keyboard (a page that opens while its list loads); the list takes it
// over when it shows.
//
// The error view comes from the caller, so that the toolkit stays free of the
// application's texts; in the application it is ErrorRetry:
//
//     auto *states = new ListStateView(list, [](std::exception_ptr e, std::function<void()> retry) {
//         return new ErrorRetry(e, std::move(retry));
//     });
//     states->setEmptyText(texts.noMemories());
//     states->setRetry([c] { c->load(); });
//     // on every controller change:
//     states->setState(c->loading(), c->error(), c->memories().empty());

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace toolkit {

class BusySpinner;

enum class ListState { progress, error, empty, list };

// Which state shows for a load state. `failed`: the last load failed.
ListState listStateOf(bool loading, bool failed, bool empty);

class ListStateView : public QWidget {
    Q_OBJECT
public:
    using ErrorViewFactory = std::function<QWidget *(std::exception_ptr error, std::function<void()> retry)>;

    // Takes `list` (may be null: then the list state shows nothing, for a status
    // line above a list laid out elsewhere).
    ListStateView(QWidget *list, ErrorViewFactory errorView, QWidget *parent = nullptr);

    void setEmptyText(const QString &text);
    // What the error view's retry runs.
    void setRetry(std::function<void()> retry);
    // Shows the state listStateOf(loading, error != null, empty). The error view
    // is made again for each new error.
    void setState(bool loading, std::exception_ptr error, bool empty);

    ListState state() const { return state_; }
    QWidget *list() const { return list_; }
    QWidget *errorView() const { return errorView_; }
    // Keys: "list-progress", "list-empty".
    BusySpinner *progress() const { return progress_; }
    QLabel *emptyLabel() const { return empty_; }

private:
    void refresh();
    void restyle();

    QPointer<QWidget> list_;
    ErrorViewFactory makeErrorView_;
    std::function<void()> retry_;
    QVBoxLayout *column_;
    QWidget *progressBox_;
    BusySpinner *progress_;
    QLabel *empty_;
    QPointer<QWidget> errorView_;
    std::exception_ptr error_;
    ListState state_ = ListState::list;
};

} // namespace toolkit
