#pragma once
// Tickers made for a page under test, driven by hand; each leaves its set when its owner
// drops it, so the set holds only live ones. The set must outlive the pages.

#include "nembrix_auth/state/nembrix_email_code_step.h"

#include <functional>
#include <set>
#include <vector>

class ManualTicker : public NembrixTicker {
public:
    explicit ManualTicker(std::set<ManualTicker *> &live) : live_(live) { live_.insert(this); }
    ~ManualTicker() override { live_.erase(this); }
    void start(std::function<void()> onTick) override {
        onTick_ = std::move(onTick);
        active_ = true;
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    void tick() {
        if (active_) onTick_();
    }

    // One period passes for every live ticker in `live`, `times` times over.
    static void tickAll(std::set<ManualTicker *> &live, int times = 1) {
        for (int i = 0; i < times; ++i) {
            const std::vector<ManualTicker *> snapshot(live.begin(), live.end());
            for (auto *t : snapshot)
                if (live.count(t)) t->tick();
        }
    }

private:
    std::set<ManualTicker *> &live_;
    std::function<void()> onTick_;
    bool active_ = false;
};
