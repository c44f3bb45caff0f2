#pragma once

#include "nembrix_ai/api/project_file.h"
#include "toolkit/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A project that groups conversations, instructions and files.
struct Project {
    QString id;
    QString name;
    std::optional<QString> instructions; // an empty text stays empty
    qint64 conversationCount = 0;
    std::optional<QDateTime> updatedAt;
    QList<ProjectFile> files;

    static Project fromJson(const Json &value);

    struct Changes {
        std::optional<QList<ProjectFile>> files = std::nullopt;
    };
    // project.copyWith({.files = newFiles}); every other field is kept.
    Project copyWith(Changes changes) const;
};
