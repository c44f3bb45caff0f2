#pragma once

#include "toolkit/json.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What one answer cost and how it was paid.
struct Receipt {
    qint64 steps = 0;
    QString tier;
    double amountEur = 0;
    std::optional<double> apiPriceEur;
    // Euros per funding source ("free", "plan", ...), in the reply's order.
    QList<QPair<QString, double>> funded;
    bool toolsUnavailable = false;
    double savedPct = 0;
    bool freeRetry = false;

    static Receipt fromJson(const Json &value);

    // The "free" source paid more than 0 and every other source 0 or less.
    bool fromFreeAllowance() const;
};
