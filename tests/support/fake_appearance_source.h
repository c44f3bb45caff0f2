#pragma once
// An appearance source whose preferences a test sets by hand.

#include "platform/system_appearance.h"

class FakeAppearanceSource : public platform::AppearanceSource {
    Q_OBJECT
public:
    platform::AppearancePreferences preferences() const override { return preferences_; }
    void set(platform::AppearancePreferences preferences) {
        preferences_ = preferences;
        emit changed();
    }

private:
    platform::AppearancePreferences preferences_;
};
