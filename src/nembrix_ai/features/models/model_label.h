#pragma once

#include "nembrix_ai/api/model_catalog.h"

#include <QString>

class QWidget;

// The key that stands for the service's own choice; never a catalog entry.
inline const QString autoModelKey = QStringLiteral("auto");

// The display name of the model `key` names in `catalog` (its key when the
// name is empty); "Auto" for a key the catalog does not offer, "auto" itself
// and every key while the picker is off included.
QString modelLabel(const QWidget *context, const ModelCatalog &catalog, const QString &key);
