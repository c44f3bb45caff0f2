#include "nembrix_ai/api/transcription.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Transcription Transcription::fromJson(const Json &value) {
    Transcription t;
    t.text = str(at(map(value), "text")).trimmed();
    return t;
}
