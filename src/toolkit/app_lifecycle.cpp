#include "toolkit/app_lifecycle.h"

#include "toolkit/async.h"

#include <QCoreApplication>
#include <QEvent>

AppLifecycle::Listener::~Listener() {
    if (!lifecycle_) return;
    auto &handlers = lifecycle_->handlers_;
    for (auto it = handlers.begin(); it != handlers.end(); ++it)
        if (it->first == id_) {
            handlers.erase(it);
            return;
        }
}

AppLifecycle::AppLifecycle(QObject *parent) : QObject(parent) {
    proceed = [this] {
        // Passed through by the filter because the answer is already known.
        passing_ = true;
        QCoreApplication::quit();
        passing_ = false;
    };
}

AppLifecycle::~AppLifecycle() {
    if (application_) application_->removeEventFilter(this);
}

void AppLifecycle::install(QCoreApplication *application) {
    if (application_) application_->removeEventFilter(this);
    application_ = application;
    if (application_) application_->installEventFilter(this);
}

std::unique_ptr<AppLifecycle::Listener> AppLifecycle::listen(ExitRequestHandler handler) {
    const int id = ++nextId_;
    handlers_.emplace_back(id, std::move(handler));
    return std::unique_ptr<Listener>(new Listener(this, id));
}

QFuture<AppExitResponse> AppLifecycle::requestExit() {
    if (pending_) return *pending_;
    if (handlers_.empty()) return QtFuture::makeReadyFuture(AppExitResponse::exit);
    QFuture<AppExitResponse> future = toolkit::share(ask());
    if (!future.isFinished()) pending_ = future;
    return future;
}

QCoro::Task<AppExitResponse> AppLifecycle::ask() {
    QPointer<AppLifecycle> self(this);
    AppExitResponse answer = AppExitResponse::exit;
    std::vector<ExitRequestHandler> handlers;
    for (const auto &entry : handlers_) handlers.push_back(entry.second);
    for (const ExitRequestHandler &handler : handlers) {
        try {
            answer = co_await handler();
        } catch (...) {
            answer = AppExitResponse::exit; // a failing listener never keeps the application alive
        }
        if (!self || answer == AppExitResponse::cancel) break;
    }
    if (self) pending_.reset();
    co_return answer;
}

bool AppLifecycle::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Quit || watched != application_.data() || passing_) return false;
    if (handlers_.empty() && !pending_) return false;
    // Held: the quit is sent again once the listeners agreed. Another quit
    // while they work joins the request already under way.
    event->ignore();
    if (pending_) return true;
    auto waitAndQuit = [](QPointer<AppLifecycle> self, QFuture<AppExitResponse> answer) -> QCoro::Task<> {
        const AppExitResponse response = co_await answer;
        if (self && response == AppExitResponse::exit && self->proceed) self->proceed();
    };
    toolkit::fireAndForget(waitAndQuit(QPointer<AppLifecycle>(this), requestExit()));
    return true;
}
