#include "nembrix_ai/api/source.h"

#include "nembrix_ai/api/tolerant_json.h"
#include "toolkit/text_cut.h"

#include <QSet>

#include <algorithm>

using namespace tolerant;

Source Source::fromJson(const Json &value) {
    const Json &m = map(value);
    Source s;
    s.n = int_(at(m, "n"));
    s.url = str(at(m, "url")).trimmed();
    s.site = str(at(m, "site")).trimmed();
    if (s.site.isEmpty()) {
        const QUrl parsed(s.url, QUrl::StrictMode);
        s.site = parsed.isValid() ? parsed.host() : s.url;
    }
    s.site = toolkit::cutText(s.site, maxLabelLength);
    s.title = label(at(m, "title")).trimmed();
    if (s.title.isEmpty()) s.title = s.site;
    return s;
}

std::optional<QUrl> Source::link() const {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return parsed;
}

QList<Source> mergeSources(const QList<Source> &existing, const QList<Source> &incoming) {
    QSet<qint64> seen;
    seen.reserve(existing.size() + incoming.size());
    for (const Source &s : existing) seen.insert(s.n);
    QList<Source> added;
    for (const Source &s : incoming) {
        if (seen.contains(s.n)) continue;
        seen.insert(s.n);
        added.append(s);
    }
    if (added.isEmpty()) return existing;
    QList<Source> merged = existing;
    merged.append(added);
    std::stable_sort(merged.begin(), merged.end(), [](const Source &a, const Source &b) { return a.n < b.n; });
    return merged;
}

namespace tolerant {
QList<Source> sources(const Json &value) {
    QList<Source> result;
    for (const Json &element : list(value)) {
        if (!element.is_object()) continue;
        Source s = Source::fromJson(element);
        if (s.n > 0) result.append(std::move(s));
    }
    return result;
}
} // namespace tolerant

bool sameSources(const QList<Source> &a, const QList<Source> &b) {
    if (a.isSharedWith(b)) return true;
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].n != b[i].n || a[i].title != b[i].title || a[i].url != b[i].url || a[i].site != b[i].site)
            return false;
    return true;
}
