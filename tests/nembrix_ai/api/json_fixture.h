#pragma once

#include "toolkit/json.h"

#include <gtest/gtest.h>

#include <string_view>

// JSON text of a test case as a value; a typo in a fixture fails loudly.
inline Json json(std::string_view text) {
    auto value = toolkit::json::parse(text);
    if (!value) {
        ADD_FAILURE() << "bad JSON in test: " << text;
        return Json();
    }
    return *value;
}
