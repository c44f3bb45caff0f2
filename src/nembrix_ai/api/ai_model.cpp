#include "nembrix_ai/api/ai_model.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

AiModel AiModel::fromJson(const Json &value) {
    const Json &m = map(value);
    AiModel a;
    a.key = str(at(m, "key"));
    a.maker = label(at(m, "maker"));
    a.model = label(at(m, "model"));
    a.vision = bool_(at(m, "vision"));
    a.tools = bool_(at(m, "tools"));
    a.inputEurPer1m = double_(at(m, "input_eur_per_1m"));
    a.outputEurPer1m = double_(at(m, "output_eur_per_1m"));
    return a;
}
