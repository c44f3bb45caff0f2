#include "nembrix_auth/state/nembrix_email_code_step.h"

#include "nembrix_auth/state/nembrix_auth_controller.h"

#include <algorithm>
#include <limits>

namespace {

using R = NembrixAuthFailureReason;

bool isAlreadyVerified(const NembrixAuthOutcome &outcome) {
    const auto *done = std::get_if<NembrixAuthDone>(&outcome);
    return done && done->status == QLatin1String("already_verified");
}

// The verification is over: the service no longer knows the step.
bool endsTheStep(const NembrixAuthFailure &failure) {
    return failure.httpStatus == 401 || failure.reason == R::expired;
}

} // namespace

NembrixTimerTicker::NembrixTimerTicker(std::chrono::milliseconds period) {
    timer_.setInterval(period);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
        if (onTick_) onTick_();
    });
}

void NembrixTimerTicker::start(std::function<void()> onTick) {
    onTick_ = std::move(onTick);
    timer_.start();
}

void NembrixTimerTicker::stop() { timer_.stop(); }

NembrixEmailCodeStep::NembrixEmailCodeStep(NembrixAuthController *controller, NembrixAuthVerifyEmail outcome,
                                           Clock clock, std::unique_ptr<NembrixTicker> ticker, QObject *parent)
    : QObject(parent), controller_(controller), outcome_(std::move(outcome)), clock_(std::move(clock)),
      ticker_(std::move(ticker)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTime(); };
    if (!ticker_) ticker_ = std::make_unique<NembrixTimerTicker>();
    if (outcome_.expiresIn) expiresAt_ = clock_().addSecs(outcome_.expiresIn->count());
    startCountdown(cooldown);
}

NembrixEmailCodeStep::~NembrixEmailCodeStep() { ticker_->stop(); }

bool NembrixEmailCodeStep::controllerBusy() const { return controller_ && controller_->busy(); }

bool NembrixEmailCodeStep::canResend() const {
    if (secondsLeft_ > 0 || end_ || switchedToLink_) return false;
    return !controllerBusy();
}

std::optional<QString> NembrixEmailCodeStep::email() const {
    if (outcome_.email && !outcome_.email->isEmpty()) return outcome_.email;
    return controller_ ? controller_->lastEmail() : std::nullopt;
}

bool NembrixEmailCodeStep::tokenExpired() const { return expiresAt_ && !(clock_() < *expiresAt_); }

void NembrixEmailCodeStep::notify() {
    if (!disposed_) emit changed();
}

void NembrixEmailCodeStep::startCountdown(std::chrono::seconds duration) {
    ticker_->stop();
    secondsLeft_ = static_cast<int>(std::clamp<long long>(duration.count(), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max()));
    if (secondsLeft_ <= 0) return;
    ticker_->start([this]() {
        --secondsLeft_;
        if (secondsLeft_ <= 0) ticker_->stop();
        notify();
    });
}

bool NembrixEmailCodeStep::endIfExpired() {
    if (!tokenExpired()) return false;
    end_ = NembrixEmailCodeEnd::expired;
    notify();
    return true;
}

QCoro::Task<std::optional<NembrixAuthOutcome>> NembrixEmailCodeStep::submit(QString code) {
    QPointer<NembrixEmailCodeStep> self(this);
    if (end_ || switchedToLink_ || controllerBusy() || !controller_) co_return std::nullopt;
    if (endIfExpired()) co_return std::nullopt;

    const NembrixAuthOutcome outcome =
        co_await controller_->verifyEmailCode(code, outcome_.verifyToken.value_or(QString()));
    if (!self || disposed_) co_return outcome;

    resent_ = false;
    if (isAlreadyVerified(outcome)) {
        end_ = NembrixEmailCodeEnd::alreadyVerified;
    } else if (const auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
        if (endsTheStep(*failure)) {
            end_ = NembrixEmailCodeEnd::expired;
        } else {
            error_ = *failure;
            needsNewCode_ = failure->reason == R::codeExpired
                            || (failure->reason == R::invalidCode && failure->attemptsLeft == 0);
        }
    } else if (std::holds_alternative<NembrixAuthDone>(outcome)
               || std::holds_alternative<NembrixAuthPasswordless>(outcome)) {
        NembrixAuthFailure unexpected;
        unexpected.reason = R::unknown;
        error_ = unexpected;
    } else if (std::holds_alternative<NembrixAuthVerifyEmail>(outcome)) {
        error_.reset();
        switchedToLink_ = true;
    } else {
        error_.reset(); // two-factor, terms or signed: the flow takes it from here
    }
    notify();
    co_return outcome;
}

QCoro::Task<> NembrixEmailCodeStep::resend() {
    QPointer<NembrixEmailCodeStep> self(this);
    if (!canResend() || !controller_) co_return;
    if (endIfExpired()) co_return;

    const NembrixAuthOutcome outcome = co_await controller_->sendVerificationCode(outcome_.verifyToken.value_or(QString()));
    if (!self || disposed_) co_return;

    if (isAlreadyVerified(outcome)) {
        end_ = NembrixEmailCodeEnd::alreadyVerified;
    } else if (const auto *done = std::get_if<NembrixAuthDone>(&outcome)) {
        if (toolkit::json::stringMember(done->data, "verification") == QLatin1String("link")) {
            error_.reset();
            switchedToLink_ = true;
        } else {
            error_.reset();
            needsNewCode_ = false;
            resent_ = true;
            startCountdown(cooldown);
        }
    } else if (std::holds_alternative<NembrixAuthVerifyEmail>(outcome)) {
        error_.reset();
        switchedToLink_ = true;
    } else if (const auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
        if (endsTheStep(*failure)) {
            end_ = NembrixEmailCodeEnd::expired;
        } else {
            error_ = *failure;
            resent_ = false;
            if (failure->reason == R::throttled)
                startCountdown(failure->retryAfter ? std::chrono::duration_cast<std::chrono::seconds>(*failure->retryAfter)
                                                   : std::chrono::seconds(cooldown));
        }
    }
    notify();
}

void NembrixEmailCodeStep::dispose() {
    if (disposed_) return;
    disposed_ = true;
    ticker_->stop();
}
