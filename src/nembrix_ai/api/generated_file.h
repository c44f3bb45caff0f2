#pragma once

#include "toolkit/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A file that the assistant produced (an image, for example).
struct GeneratedFile {
    QString id;
    QString name;
    QString mime;
    QString kind;
    std::optional<QDateTime> expiresAt;

    static GeneratedFile fromJson(const Json &value);

    // The expiry lies strictly before now (a file expiring exactly now is still there).
    bool expired() const { return expired(QDateTime::currentDateTime()); }
    bool expired(const QDateTime &now) const { return expiresAt && *expiresAt < now; }
};

// `existing` followed by the files of `incoming` whose `id` is new (each id
// once, in incoming order). When nothing is new the result is `existing` itself
// and shares its data (QList::isSharedWith).
QList<GeneratedFile> mergeFiles(const QList<GeneratedFile> &existing, const QList<GeneratedFile> &incoming);

namespace tolerant {
// Each object of the array as a GeneratedFile; other elements skipped; order kept.
QList<GeneratedFile> files(const Json &value);
} // namespace tolerant
