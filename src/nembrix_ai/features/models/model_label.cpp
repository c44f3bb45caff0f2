#include "nembrix_ai/features/models/model_label.h"

#include "nembrix_ai/l10n/app_strings.h"

QString modelLabel(const QWidget *context, const ModelCatalog &catalog, const QString &key) {
    const std::optional<AiModel> model = catalog.find(key);
    if (!model) return AppStrings::of(context).modelAuto();
    return model->model.isEmpty() ? model->key : model->model;
}
