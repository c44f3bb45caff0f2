#include "nembrix_ai/api/memory.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Memory Memory::fromJson(const Json &value) {
    const Json &m = map(value);
    Memory memory;
    memory.id = str(at(m, "id"));
    memory.text = label(at(m, "text"), maxNoteLength);
    return memory;
}
