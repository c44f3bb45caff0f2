#pragma once

#include "toolkit/json.h"

#include <QString>

// An uploaded chat attachment.
struct Attachment {
    QString id;

    static Attachment fromJson(const Json &value);
};
