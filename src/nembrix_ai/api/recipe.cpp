#include "nembrix_ai/api/recipe.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Recipe Recipe::fromJson(const Json &value) {
    const Json &m = map(value);
    Recipe r;
    r.id = str(at(m, "id"));
    r.name = label(at(m, "name"));
    r.description = label(at(m, "description"), maxNoteLength);
    r.params = RecipeParam::listFrom(at(m, "params"));
    r.runs = int_(at(m, "runs"));
    r.lastRunAt = date(at(m, "last_run_at"));
    return r;
}
