#pragma once

#include "nembrix_ai/api/recipe_param.h"
#include "toolkit/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A prepared request with parameters that the service runs as a task.
struct Recipe {
    QString id;
    QString name;
    QString description;
    QList<RecipeParam> params; // in the service's order
    qint64 runs = 0;           // how often the user ran it
    std::optional<QDateTime> lastRunAt;

    static Recipe fromJson(const Json &value);
};
