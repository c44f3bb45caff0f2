#pragma once

#include "toolkit/json.h"

#include <QString>

// A file uploaded into a project.
struct ProjectFile {
    QString id;
    QString name;
    qint64 size = 0;        // bytes
    bool truncated = false; // the service keeps only part of the file's text

    static ProjectFile fromJson(const Json &value);
};
