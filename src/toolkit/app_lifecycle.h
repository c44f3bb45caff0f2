#pragma once
// The application's exit request, which listeners may hold until they have
// finished their own shutdown. Installed on the application, it catches the
// platform's quit requests; the exit goes on once every listener agreed.

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

enum class AppExitResponse { exit, cancel };

class QCoreApplication;

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using ExitRequestHandler = std::function<QCoro::Task<AppExitResponse>()>;

    // Removes its handler when destroyed.
    class Listener {
    public:
        ~Listener();
        Listener(const Listener &) = delete;
        Listener &operator=(const Listener &) = delete;

    private:
        friend class AppLifecycle;
        Listener(AppLifecycle *lifecycle, int id) : lifecycle_(lifecycle), id_(id) {}
        QPointer<AppLifecycle> lifecycle_;
        int id_;
    };

    explicit AppLifecycle(QObject *parent = nullptr);
    ~AppLifecycle() override;

    // Catches quit requests sent to the application (QEvent::Quit).
    void install(QCoreApplication *application);

    std::unique_ptr<Listener> listen(ExitRequestHandler handler);
    int listenerCount() const { return static_cast<int>(handlers_.size()); }

    // Asks every listener in turn; the exit goes on only when all answered exit.
    // A request while one is under way shares its answer.
    QFuture<AppExitResponse> requestExit();
    bool exitPending() const { return pending_.has_value(); }

    // What lets the exit go on; by default the application quits.
    std::function<void()> proceed;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<AppExitResponse> ask();

    QPointer<QCoreApplication> application_;
    std::vector<std::pair<int, ExitRequestHandler>> handlers_;
    int nextId_ = 0;
    std::optional<QFuture<AppExitResponse>> pending_;
    bool passing_ = false;
};
