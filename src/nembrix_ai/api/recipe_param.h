#pragma once

#include "toolkit/json.h"

#include <QList>
#include <QString>

enum class RecipeParamType { string, number, boolean };

// Exactly "number" or "boolean" give those; anything else string.
RecipeParamType parseRecipeParamType(const QString &text);
QString toWire(RecipeParamType type); // "string", "number", "boolean"

// One parameter of a recipe.
struct RecipeParam {
    QString name;
    RecipeParamType type = RecipeParamType::string;
    QString description;
    bool required = false;

    // The parameters of a recipe's "params" object, one per key in the
    // object's order; anything but an object (an array too) gives none.
    static QList<RecipeParam> listFrom(const Json &value);
};
