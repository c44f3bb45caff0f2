#include "nembrix_ai/api/project_file.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

ProjectFile ProjectFile::fromJson(const Json &value) {
    const Json &m = map(value);
    ProjectFile f;
    f.id = str(at(m, "id"));
    f.name = label(at(m, "name"));
    f.size = int_(at(m, "size"));
    f.truncated = bool_(at(m, "truncated"));
    return f;
}
