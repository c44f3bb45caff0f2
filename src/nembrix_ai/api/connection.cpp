#include "nembrix_ai/api/connection.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

ConnectionStatus parseConnectionStatus(const QString &text) {
    if (text == QLatin1String("active")) return ConnectionStatus::active;
    if (text == QLatin1String("needs_reauth")) return ConnectionStatus::needsReauth;
    if (text == QLatin1String("revoked")) return ConnectionStatus::revoked;
    return ConnectionStatus::notConnected;
}

QString toWire(ConnectionStatus status) {
    switch (status) {
    case ConnectionStatus::active: return QStringLiteral("active");
    case ConnectionStatus::needsReauth: return QStringLiteral("needs_reauth");
    case ConnectionStatus::revoked: return QStringLiteral("revoked");
    case ConnectionStatus::notConnected: break;
    }
    return {};
}

Connection Connection::fromJson(const Json &value) {
    const Json &m = map(value);
    Connection c;
    c.server = str(at(m, "server"));
    c.name = label(at(m, "name"));
    if (const Json &status = at(m, "status"); status.is_string()) c.status = parseConnectionStatus(str(status));
    c.connectUrl = strOrNull(at(m, "connect_url"));
    if (c.connectUrl && c.connectUrl->isEmpty()) c.connectUrl.reset();
    return c;
}
