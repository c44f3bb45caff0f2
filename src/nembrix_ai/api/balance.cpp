#include "nembrix_ai/api/balance.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Balance Balance::fromJson(const Json &value) {
    const Json &m = map(value);
    Balance b;
    b.reservedEur = double_(at(m, "reserved_eur"));
    b.availableEur = double_(at(m, "available_eur"));
    b.freeEur = doubleOrNull(at(m, "free_eur"));
    b.freeDailyLeftEur = doubleOrNull(at(m, "free_daily_left_eur"));
    b.planEur = doubleOrNull(at(m, "plan_eur"));
    b.topupEur = doubleOrNull(at(m, "topup_eur"));
    return b;
}
