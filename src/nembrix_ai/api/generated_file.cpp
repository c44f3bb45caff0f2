#include "nembrix_ai/api/generated_file.h"

#include "nembrix_ai/api/tolerant_json.h"

#include <QSet>

using namespace tolerant;

GeneratedFile GeneratedFile::fromJson(const Json &value) {
    const Json &m = map(value);
    GeneratedFile f;
    f.id = str(at(m, "id"));
    f.name = label(at(m, "name"));
    f.mime = str(at(m, "mime"));
    f.kind = str(at(m, "kind"));
    f.expiresAt = date(at(m, "expires_at"));
    return f;
}

QList<GeneratedFile> mergeFiles(const QList<GeneratedFile> &existing, const QList<GeneratedFile> &incoming) {
    QSet<QString> seen;
    seen.reserve(existing.size() + incoming.size());
    for (const GeneratedFile &f : existing) seen.insert(f.id);
    QList<GeneratedFile> added;
    for (const GeneratedFile &f : incoming) {
        if (seen.contains(f.id)) continue;
        seen.insert(f.id);
        added.append(f);
    }
    if (added.isEmpty()) return existing;
    QList<GeneratedFile> merged = existing;
    merged.append(added);
    return merged;
}

namespace tolerant {
QList<GeneratedFile> files(const Json &value) {
    QList<GeneratedFile> result;
    for (const Json &element : list(value)) {
        if (element.is_object()) result.append(GeneratedFile::fromJson(element));
    }
    return result;
}
} // namespace tolerant
