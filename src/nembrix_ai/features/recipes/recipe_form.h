#pragma once
// What the run sheet makes of the typed parameter values: their validation and
// the values sent to the service.

#include "nembrix_ai/api/recipe_param.h"
#include "toolkit/json.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

enum class RecipeFieldError { required, invalidNumber };

// The failure of a string or number field as typed, or none when it is valid.
// An empty optional field is valid; numbers are read in any national form.
std::optional<RecipeFieldError> validateRecipeField(const RecipeParam &param, const QString &typed);

// The parameters to send, by name in the recipe's order: a boolean's flag
// (false when never switched), a number as a floating-point number, a text
// trimmed; an empty text or number is left out.
Json recipeValues(const QList<RecipeParam> &params, const QHash<QString, QString> &typed,
                  const QHash<QString, bool> &flags);
