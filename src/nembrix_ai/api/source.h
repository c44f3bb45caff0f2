#pragma once

#include "toolkit/json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// A web source cited by an answer.
struct Source {
    qint64 n = 0;   // the citation number used in the answer text
    QString title;  // trimmed; the site when the service sends none
    QString url;    // trimmed
    QString site;   // trimmed; else the url's host, or the url itself when it is no URI

    static Source fromJson(const Json &value);

    // The url when it is an http or https address with a host; else nullopt.
    std::optional<QUrl> link() const;
};

// `existing` plus the sources of `incoming` whose `n` is new (each `n` once),
// sorted by `n`. When nothing is new the result is `existing` itself: it shares
// its data (QList::isSharedWith), so callers can tell that nothing changed.
QList<Source> mergeSources(const QList<Source> &existing, const QList<Source> &incoming);

// The same sources in the same order, field by field (shared data is the same at once).
bool sameSources(const QList<Source> &a, const QList<Source> &b);

namespace tolerant {
// Each object of the array as a Source, kept when its `n` is above 0; other
// elements skipped; order kept; duplicates kept.
QList<Source> sources(const Json &value);
} // namespace tolerant
