#include "nembrix_ai/api/project.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Project Project::fromJson(const Json &value) {
    const Json &m = map(value);
    Project p;
    p.id = str(at(m, "id"));
    p.name = label(at(m, "name"));
    p.instructions = strOrNull(at(m, "instructions"));
    p.conversationCount = int_(at(m, "conversation_count"));
    p.updatedAt = date(at(m, "updated_at"));
    for (const Json &file : list(at(m, "files"))) p.files.append(ProjectFile::fromJson(file));
    return p;
}

Project Project::copyWith(Changes changes) const {
    Project copy = *this;
    if (changes.files) copy.files = std::move(*changes.files);
    return copy;
}
