#pragma once

#include "toolkit/json.h"

#include <QString>

#include <optional>

enum class ConnectionStatus { active, needsReauth, revoked, notConnected };

// "active", "needs_reauth", "revoked" give those; anything else notConnected.
ConnectionStatus parseConnectionStatus(const QString &text);
QString toWire(ConnectionStatus status); // notConnected has no text of its own: ""

// The link between the assistant and another Nembrix product.
struct Connection {
    QString server; // the product's tool server
    QString name;   // display name
    ConnectionStatus status = ConnectionStatus::notConnected;
    std::optional<QString> connectUrl; // an empty text counts as none

    static Connection fromJson(const Json &value);
};
