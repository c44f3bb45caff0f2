#pragma once
// One e-mail verification by code: submits the code, asks for a new one after a countdown,
// notices when the verification ran out, and ends the step.

#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NembrixAuthController;

// Calls back once per period until stopped. Tests replace it with one they drive by hand.
class NembrixTicker {
public:
    virtual ~NembrixTicker() = default;
    virtual void start(std::function<void()> onTick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The real one: a one-second QTimer.
class NembrixTimerTicker : public NembrixTicker {
public:
    explicit NembrixTimerTicker(std::chrono::milliseconds period = std::chrono::seconds(1));
    void start(std::function<void()> onTick) override;
    void stop() override;
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> onTick_;
};

class NembrixEmailCodeStep : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::seconds cooldown{60};

    // `outcome` must carry a verify token. No clock takes the system's; no ticker a one-second timer.
    NembrixEmailCodeStep(NembrixAuthController *controller, NembrixAuthVerifyEmail outcome, Clock clock = {},
                         std::unique_ptr<NembrixTicker> ticker = {}, QObject *parent = nullptr);
    ~NembrixEmailCodeStep() override;

    const NembrixAuthVerifyEmail &outcome() const { return outcome_; }
    const std::optional<QDateTime> &expiresAt() const { return expiresAt_; }
    int secondsLeft() const { return secondsLeft_; }
    bool switchedToLink() const { return switchedToLink_; }
    bool needsNewCode() const { return needsNewCode_; }
    bool resent() const { return resent_; }
    const std::optional<NembrixAuthFailure> &error() const { return error_; }
    const std::optional<NembrixEmailCodeEnd> &end() const { return end_; }
    bool isDisposed() const { return disposed_; }

    bool canResend() const;
    std::optional<QString> email() const;
    bool tokenExpired() const;

    // None when the step cannot submit now (ended, switched to a link, controller busy, expired).
    QCoro::Task<std::optional<NembrixAuthOutcome>> submit(QString code);
    QCoro::Task<> resend();

    void dispose();

signals:
    void changed();

private:
    void startCountdown(std::chrono::seconds duration);
    bool endIfExpired();
    void notify();
    bool controllerBusy() const;

    QPointer<NembrixAuthController> controller_;
    NembrixAuthVerifyEmail outcome_;
    Clock clock_;
    std::unique_ptr<NembrixTicker> ticker_;
    std::optional<QDateTime> expiresAt_;
    int secondsLeft_ = 0;
    bool switchedToLink_ = false;
    bool needsNewCode_ = false;
    bool resent_ = false;
    std::optional<NembrixAuthFailure> error_;
    std::optional<NembrixEmailCodeEnd> end_;
    bool disposed_ = false;
};
