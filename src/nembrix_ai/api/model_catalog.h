#pragma once

#include "nembrix_ai/api/ai_model.h"
#include "toolkit/json.h"

#include <QList>
#include <QString>

#include <optional>

// The models of one maker, in catalog order.
struct ModelGroup {
    QString maker;
    QList<AiModel> models;
};

// The models offered to this user.
struct ModelCatalog {
    bool pickerEnabled = false; // whether the user may pick a model at all
    QList<AiModel> items;       // only models with a non-empty key

    static ModelCatalog fromJson(const Json &value);

    // The first item with this exact key; always nullopt while the picker is off.
    std::optional<AiModel> find(const QString &key) const;
    // The items grouped by maker (exact text), groups in the order their maker
    // first appears; empty while the picker is off.
    QList<ModelGroup> groups() const;
};
