#pragma once

#include "toolkit/json.h"

// The user's assistant settings.
struct AssistantSettings {
    bool memory = false;          // the assistant uses memories
    bool euOnly = false;          // only models hosted in the European Union
    bool contentLearning = false; // the service may learn from the user's content

    static AssistantSettings fromJson(const Json &value);
};
