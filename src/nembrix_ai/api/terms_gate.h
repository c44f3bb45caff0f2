#pragma once
// Runs one terms prompt at a time; callers refused while it runs share its answer.

#include "nembrix_ai/api/assistant_terms_required.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>

#include <functional>
#include <optional>

class TermsGate : public QObject {
    Q_OBJECT
public:
    // Yields true when the user accepted the new terms.
    using Handler = std::function<QCoro::Task<bool>(AssistantTermsRequired)>;

    explicit TermsGate(Handler handler, QObject *parent = nullptr);

    // The prompt in progress, started when there is none. Never fails: a handler
    // failure, thrown at once or later, is the answer false.
    QFuture<bool> resolve(const AssistantTermsRequired &demand);

    bool isPending() const { return pending_.has_value(); }

private:
    QCoro::Task<bool> run(AssistantTermsRequired demand, quint64 id);

    Handler handler_;
    std::optional<QFuture<bool>> pending_;
    quint64 runId_ = 0;
};
