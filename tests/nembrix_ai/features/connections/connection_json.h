#pragma once
// A connection as the service lists it.

#include "toolkit/json.h"

namespace connectionstest {

inline Json connection(const char *server, const char *name, const char *status, const Json &url = Json()) {
    Json c{{"server", server}, {"name", name}, {"status", status}};
    if (!url.is_null()) c["connect_url"] = url;
    return c;
}

} // namespace connectionstest
