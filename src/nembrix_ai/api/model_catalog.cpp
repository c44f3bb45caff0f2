#include "nembrix_ai/api/model_catalog.h"

#include "nembrix_ai/api/tolerant_json.h"

#include <QHash>

using namespace tolerant;

ModelCatalog ModelCatalog::fromJson(const Json &value) {
    const Json &m = map(value);
    ModelCatalog c;
    c.pickerEnabled = bool_(at(m, "picker_enabled"));
    for (const Json &item : list(at(m, "items"))) {
        AiModel model = AiModel::fromJson(item);
        if (!model.key.isEmpty()) c.items.append(std::move(model));
    }
    return c;
}

std::optional<AiModel> ModelCatalog::find(const QString &key) const {
    if (!pickerEnabled) return std::nullopt;
    for (const AiModel &model : items) {
        if (model.key == key) return model;
    }
    return std::nullopt;
}

QList<ModelGroup> ModelCatalog::groups() const {
    QList<ModelGroup> groups;
    if (!pickerEnabled) return groups;
    QHash<QString, qsizetype> indexOfMaker;
    for (const AiModel &model : items) {
        auto it = indexOfMaker.constFind(model.maker);
        if (it == indexOfMaker.constEnd()) {
            it = indexOfMaker.insert(model.maker, groups.size());
            groups.append(ModelGroup{model.maker, {}});
        }
        groups[*it].models.append(model);
    }
    return groups;
}
