#pragma once

#include "nembrix_ai/api/balance.h"
#include "nembrix_ai/api/plan.h"
#include "toolkit/json.h"

#include <QString>

#include <optional>

// The signed-in user's summary.
struct Me {
    bool recipesKnown = false; // the features say anything about recipes, whatever the value
    QString userName;
    QString userEmail;
    QString tenantName;
    Balance balance; // zeros when the reply has none
    std::optional<Plan> plan;
    bool recipes = false; // the recipes feature is on

    static Me fromJson(const Json &value);
};
