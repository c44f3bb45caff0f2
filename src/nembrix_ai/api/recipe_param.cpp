#include "nembrix_ai/api/recipe_param.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

RecipeParamType parseRecipeParamType(const QString &text) {
    if (text == QLatin1String("number")) return RecipeParamType::number;
    if (text == QLatin1String("boolean")) return RecipeParamType::boolean;
    return RecipeParamType::string;
}

QString toWire(RecipeParamType type) {
    switch (type) {
    case RecipeParamType::number: return QStringLiteral("number");
    case RecipeParamType::boolean: return QStringLiteral("boolean");
    case RecipeParamType::string: break;
    }
    return QStringLiteral("string");
}

QList<RecipeParam> RecipeParam::listFrom(const Json &value) {
    QList<RecipeParam> params;
    for (const auto &[name, description] : map(value).items()) {
        const Json &d = map(description);
        RecipeParam p;
        p.name = QString::fromStdString(name);
        if (const Json &type = at(d, "type"); type.is_string()) p.type = parseRecipeParamType(str(type));
        p.description = label(at(d, "description"), maxNoteLength);
        p.required = bool_(at(d, "required"));
        params.append(std::move(p));
    }
    return params;
}
