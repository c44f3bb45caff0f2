#pragma once
// Shows the welcome page once per account before the signed-in home: asks whether this account
// has seen it (a progress page meanwhile), then shows the home or the welcome page.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppControllers;
class AppServices;
class QVBoxLayout;

class WelcomeGate : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;

    // `makeHome` builds the home once the welcome is seen; `makeConnections` the connections page
    // that the connect button opens above it (null or yielding null: the home alone).
    WelcomeGate(AppServices &hub, AppControllers *controllers, Factory makeHome, Factory makeConnections,
                QWidget *parent = nullptr);

    // None while the answer is awaited.
    std::optional<bool> seen() const { return seen_; }
    QWidget *current() const { return current_; }

private:
    QCoro::Task<> ask();
    QCoro::Task<> done(bool connect);
    void show(QWidget *view);
    void rebuild();

    AppServices &hub_;
    QPointer<AppControllers> controllers_;
    Factory makeHome_;
    Factory makeConnections_;
    std::optional<bool> seen_;
    bool finishing_ = false;
    QVBoxLayout *layout_;
    QPointer<QWidget> current_;
};
