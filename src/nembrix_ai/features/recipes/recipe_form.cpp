/*
 * Checks the typed text of a recipe's parameters and turns it into JSON values, both steps
 * trimming it and reading numbers with the same parser, so that they agree on what counts as empty
 * or as a number.
 */
#include "nembrix_ai/features/recipes/recipe_form.h"

#include "nembrix_kit/format/nembrix_numbers.h"

std::optional<RecipeFieldError> validateRecipeField(const RecipeParam &param, const QString &typed) {
    if (param.type == RecipeParamType::boolean) return std::nullopt;
    const QString text = typed.trimmed();
    // Spaces alone count as empty, and only a required field fails for that.
    if (text.isEmpty()) return param.required ? std::optional(RecipeFieldError::required) : std::nullopt;
    if (param.type == RecipeParamType::number && !NembrixNumbers::tryParseLocale(text))
        return RecipeFieldError::invalidNumber;
    return std::nullopt;
}

Json recipeValues(const QList<RecipeParam> &params, const QHash<QString, QString> &typed,
                  const QHash<QString, bool> &flags) {
    Json values = Json::object();
    for (const RecipeParam &param : params) {
        const std::string name = param.name.toStdString();
        if (param.type == RecipeParamType::boolean) {
            values[name] = flags.value(param.name, false);
            continue;
        }
        const QString text = typed.value(param.name).trimmed();
        if (text.isEmpty()) continue;
        // A typed " 12 " is trimmed to 12 and stored as a double, not as an integer.
        if (param.type == RecipeParamType::number) {
            // Validation ran first; a text that is no number is left out rather than sent as one.
            if (const std::optional<double> number = NembrixNumbers::tryParseLocale(text))
                values[name] = *number;
        } else {
            values[name] = text.toStdString();
        }
    }
    return values;
}
