#pragma once

#include "nembrix_ai/api/task.h"

#include <chrono>

// A finished turn that ran as a background task: how long it took from its start to its end, and
// the last state of its task. Shown under the answer once the turn is over.
struct TurnRecord {
    std::chrono::milliseconds elapsed{0};
    Task task;
};
