#pragma once

#include "toolkit/json.h"

#include <optional>

// Amounts in euros.
struct Balance {
    double reservedEur = 0; // held for answers in progress
    double availableEur = 0;
    std::optional<double> freeEur;
    std::optional<double> freeDailyLeftEur;
    std::optional<double> planEur;
    std::optional<double> topupEur;

    static Balance fromJson(const Json &value);

    // The names the account views use.
    double reserved() const { return reservedEur; }
    double available() const { return availableEur; }
    std::optional<double> free() const { return freeEur; }
    std::optional<double> freeDailyLeft() const { return freeDailyLeftEur; }
    std::optional<double> plan() const { return planEur; }
    std::optional<double> topup() const { return topupEur; }
};
