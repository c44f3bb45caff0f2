#include "nembrix_ai/api/assistant_settings.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

AssistantSettings AssistantSettings::fromJson(const Json &value) {
    const Json &m = map(value);
    AssistantSettings s;
    s.memory = bool_(at(m, "memory"));
    s.euOnly = bool_(at(m, "eu_only"));
    s.contentLearning = bool_(at(m, "content_learning"));
    return s;
}
