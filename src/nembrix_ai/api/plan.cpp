#include "nembrix_ai/api/plan.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Plan Plan::fromJson(const Json &value) {
    const Json &m = map(value);
    Plan p;
    if (QString code = label(at(m, "code")).trimmed(); !code.isEmpty()) p.code = std::move(code);
    p.status = labelOrNull(at(m, "status"));
    if (p.status && p.status->isEmpty()) p.status.reset();
    p.periodEnd = date(at(m, "period_end"));
    return p;
}
