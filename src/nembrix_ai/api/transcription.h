#pragma once

#include "toolkit/json.h"

#include <QString>

// The text of a recorded question.
struct Transcription {
    QString text; // trimmed

    static Transcription fromJson(const Json &value);
};
