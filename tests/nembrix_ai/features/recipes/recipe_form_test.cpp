/*
 * Checks how the typed text of a recipe form is judged and turned into the JSON values of a run,
 * by calling validateRecipeField and recipeValues directly, without widgets.
 */
#include "nembrix_ai/features/recipes/recipe_form.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

RecipeParam param(const char *name, RecipeParamType type, bool required = false) {
    RecipeParam p;
    p.name = QString::fromUtf8(name);
    p.type = type;
    p.required = required;
    return p;
}

TEST(RecipeForm, ValidatesTypedTexts) {
    const RecipeParam text = param("topic", RecipeParamType::string);
    const RecipeParam requiredText = param("topic", RecipeParamType::string, true);
    const RecipeParam number = param("weeks", RecipeParamType::number);
    const RecipeParam requiredNumber = param("weeks", RecipeParamType::number, true);
    const RecipeParam flag = param("draft", RecipeParamType::boolean, true);
    // Each row holds a parameter, the typed text and the expected error, nullopt meaning accepted.
    // Blank text counts as empty, so a required number holding only spaces reports required, not
    // invalidNumber.
    const QList<std::tuple<RecipeParam, QString, std::optional<RecipeFieldError>>> cases = {
        {text, "", std::nullopt},
        {text, "anything at all", std::nullopt},
        {requiredText, "  \t ", RecipeFieldError::required},
        {requiredText, " x ", std::nullopt},
        {number, "", std::nullopt},
        {requiredNumber, "", RecipeFieldError::required},
        {requiredNumber, "   ", RecipeFieldError::required},
        {number, "1 234,5", std::nullopt},
        {number, " -3.25 ", std::nullopt},
        {number, "12abc", RecipeFieldError::invalidNumber},
        {requiredNumber, "lots", RecipeFieldError::invalidNumber},
        {number, "1,2,3.4.5", RecipeFieldError::invalidNumber},
        {flag, "", std::nullopt}, // a switch always has a value
    };
    for (const auto &[p, typed, expected] : cases) {
        SCOPED_TRACE((p.name + " = '" + typed + "'").toStdString());
        EXPECT_EQ(validateRecipeField(p, typed), expected);
    }
}

TEST(RecipeForm, ValuesFollowTheRecipesOrderAndTypes) {
    // The names are not in alphabetical order, so output sorted by key would fail the comparison
    // below.
    const QList<RecipeParam> params = {
        param("zeta", RecipeParamType::string),  param("amount", RecipeParamType::number),
        param("draft", RecipeParamType::boolean), param("notify", RecipeParamType::boolean),
        param("empty", RecipeParamType::number), param("blank", RecipeParamType::string),
        param("count", RecipeParamType::number),
    };
    // Switches take their value from the third argument of recipeValues. The text given for draft
    // has no effect, and as draft is absent there it comes out false.
    const QHash<QString, QString> typed = {
        {"zeta", "  padded text  "}, {"amount", "1 234,5"}, {"empty", ""}, {"blank", "   "}, {"count", "3"},
        {"draft", "ignored for switches"},
    };
    const Json values = recipeValues(params, typed, {{"notify", true}});
    // Comparing the dumped text checks the key order too. The empty number and the blank string
    // are left out, and "1 234,5" becomes 1234.5.
    EXPECT_EQ(values.dump(), R"({"zeta":"padded text","amount":1234.5,"draft":false,"notify":true,"count":3.0})");
    // A whole number is still sent as floating point: "3" goes out as 3.0.
    EXPECT_TRUE(values["count"].is_number_float());
}

} // namespace
