#include "nembrix_ai/api/attachment.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Attachment Attachment::fromJson(const Json &value) {
    Attachment a;
    a.id = str(at(map(value), "id"));
    return a;
}
