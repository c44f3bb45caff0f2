#include "nembrix_ai/api/memory.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Memory Memory::fromJson(const Json &value) {
    const Json &m = map(value);
    Memory memory;
    memory.id = str(at(m, "id"));
    memory.text = str(at(m, "text"));
    return memory;
}
