#pragma once
// Holds the pictures' workers at the start of each decode until released, for tests that show
// what happens to decodes queued behind them. Lets them go, and waits for them, as it goes.

#include "toolkit/picture_decode.h"

#include <QSemaphore>

#include <atomic>

namespace testutil {

struct HeldPictureWorkers {
    QSemaphore gate;
    std::atomic<int> waiting{0}; // decodes that have begun and are held

    HeldPictureWorkers() {
        toolkit::setPictureDecodeProbe([this] {
            ++waiting;
            gate.acquire();
        });
    }
    ~HeldPictureWorkers() {
        release();
        toolkit::waitForPictureDecodes(60000);
        toolkit::setPictureDecodeProbe({});
    }
    void release() { gate.release(100000); }
};

} // namespace testutil
