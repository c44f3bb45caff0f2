#pragma once
// What every account page reaches through its parents: the controller, the
// application's account settings and the handler of outcomes the page does not
// handle itself.

#include "nembrix_auth/api/nembrix_auth_config.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

class NembrixAuthController;
class QWidget;

class NembrixAuthScope : public QObject {
    Q_OBJECT
public:
    using OutcomeHandler = std::function<QCoro::Task<>(QWidget *page, NembrixAuthOutcome outcome)>;

    // Neither the controller nor the configuration is owned.
    NembrixAuthScope(NembrixAuthController *controller, const NembrixAuthConfig *config, OutcomeHandler onOutcome,
                     QObject *parent = nullptr);

    NembrixAuthController *controller() const { return controller_; }
    const NembrixAuthConfig &config() const { return *config_; }
    const OutcomeHandler &onOutcome() const { return onOutcome_; }

    // The server configuration's product name when one is loaded, else the application's.
    QString productName() const;

    // Publishes the scope (not owned) for `host` and its descendants.
    static void provide(QWidget *host, NembrixAuthScope *scope);
    // The nearest scope above `widget`; a page outside a scope is a programming
    // error and throws std::logic_error.
    static NembrixAuthScope &of(const QWidget *widget);

    // Replaces the fields; emits changed() only when the controller or the
    // configuration is another object than before.
    void update(NembrixAuthController *controller, const NembrixAuthConfig *config, OutcomeHandler onOutcome);
    bool updateShouldNotify(const NembrixAuthController *oldController, const NembrixAuthConfig *oldConfig) const;

signals:
    void changed();

private:
    NembrixAuthController *controller_;
    const NembrixAuthConfig *config_;
    OutcomeHandler onOutcome_;
};
