#pragma once
// The service failure a call ended with, for tests that expect one.

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "support/async_test_util.h"

#include <gtest/gtest.h>

namespace testutil {

template <typename T>
NembrixApiException failureOf(QCoro::Task<T> task) {
    try {
        run(std::move(task));
    } catch (const NembrixApiException &e) {
        return e;
    }
    ADD_FAILURE() << "the call did not fail";
    return {};
}

} // namespace testutil
