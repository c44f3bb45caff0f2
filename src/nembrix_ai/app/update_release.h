#pragma once
// One entry of the update manifest that passed every rule.

#include "toolkit/json.h"

#include <QString>
#include <QUrl>

#include <optional>

struct UpdateRelease {
    QString version; // only [0-9A-Za-z.+-], 1 to 64 characters: it becomes part of a file name
    qint64 build = 0;
    QUrl url;        // https
    QString sha256;  // 64 lower-case hexadecimal digits

    // version, "+", build
    QString label() const;

    // The release in `json` for `platform` ("macos"), or none when the manifest breaks a rule.
    static std::optional<UpdateRelease> parse(const Json &json, const QString &platform);
};

enum class UpdateStatus { idle, upToDate, downloading, ready, failed };
