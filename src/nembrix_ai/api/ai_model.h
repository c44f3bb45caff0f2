#pragma once

#include "toolkit/json.h"

#include <QString>

// One model that the user may pick.
struct AiModel {
    QString key;   // sent back when the model is chosen
    QString maker;
    QString model; // display name
    bool vision = false; // accepts images
    bool tools = false;  // can use tools
    double inputEurPer1m = 0;  // euros per million input tokens
    double outputEurPer1m = 0; // euros per million output tokens

    static AiModel fromJson(const Json &value);
};
