#include "nembrix_ai/api/recipe.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Recipe Recipe::fromJson(const Json &value) {
    const Json &m = map(value);
    Recipe r;
    r.id = str(at(m, "id"));
    r.name = str(at(m, "name"));
    r.description = str(at(m, "description"));
    r.params = RecipeParam::listFrom(at(m, "params"));
    r.runs = int_(at(m, "runs"));
    r.lastRunAt = date(at(m, "last_run_at"));
    return r;
}
