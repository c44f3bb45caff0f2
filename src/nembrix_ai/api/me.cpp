#include "nembrix_ai/api/me.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Me Me::fromJson(const Json &value) {
    const Json &m = map(value);
    const Json &user = map(at(m, "user"));
    const Json &tenant = map(at(m, "tenant"));
    const Json &features = map(at(m, "features"));
    Me me;
    me.recipesKnown = toolkit::json::has(features, "recipes");
    me.userName = label(at(user, "name"));
    me.userEmail = label(at(user, "email"));
    me.tenantName = label(at(tenant, "name"));
    me.balance = Balance::fromJson(at(m, "balance"));
    if (const Json &plan = at(m, "plan"); plan.is_object()) me.plan = Plan::fromJson(plan);
    me.recipes = bool_(at(features, "recipes"));
    return me;
}
