#pragma once

#include "toolkit/json.h"

#include <QString>

// One thing the assistant remembers about the user.
struct Memory {
    QString id;
    QString text;

    static Memory fromJson(const Json &value);
};
