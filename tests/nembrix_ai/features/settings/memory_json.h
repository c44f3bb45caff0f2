#pragma once
// Memories as the service lists them: "note 1", "note 2", ...

#include "toolkit/json.h"

#include <QString>

namespace settingstest {

inline Json memoriesOf(int count, int firstId = 1) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"id", firstId + i}, {"text", QStringLiteral("note %1").arg(firstId + i).toStdString()}});
    return list;
}

} // namespace settingstest
