#pragma once

#include "toolkit/json.h"

#include <QString>
#include <QStringList>

// What an undo of the last turn gives back to the composer.
struct UndoneTurn {
    QString content;
    QStringList attachmentIds; // in the reply's order; null and empty entries left out

    static UndoneTurn fromJson(const Json &value);
};
