#include "nembrix_ai/api/receipt.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Receipt Receipt::fromJson(const Json &value) {
    const Json &m = map(value);
    Receipt r;
    r.steps = int_(at(m, "steps"));
    r.tier = label(at(m, "tier"));
    r.amountEur = double_(at(m, "amount_eur"));
    r.apiPriceEur = doubleOrNull(at(m, "api_price_eur"));
    for (const auto &[key, amount] : map(at(m, "funded")).items()) {
        if (const auto v = doubleOrNull(amount)) r.funded.append({QString::fromStdString(key), *v});
    }
    r.toolsUnavailable = bool_(at(m, "tools_unavailable"));
    r.savedPct = double_(at(m, "saved_pct"));
    r.freeRetry = bool_(at(m, "free_retry"));
    return r;
}

bool Receipt::fromFreeAllowance() const {
    bool freeFunded = false;
    for (const auto &[source, amount] : funded) {
        if (source == QLatin1String("free")) {
            if (!(amount > 0)) return false;
            freeFunded = true;
        } else if (amount > 0) {
            return false;
        }
    }
    return freeFunded;
}
