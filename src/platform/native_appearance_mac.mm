// The appearance settings of macOS. Built without ARC, as Qt's own sources are.
#include "platform/native_appearance.h"

#include <QObject>

#import <AppKit/AppKit.h>

namespace platform::native_appearance {

AppearancePreferences read() {
    AppearancePreferences out;
    @autoreleasepool {
        NSAppearance *appearance = NSApp ? NSApp.effectiveAppearance : NSAppearance.currentDrawingAppearance;
        NSAppearanceName best =
            [appearance bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
        out.dark = [best isEqualToString:NSAppearanceNameDarkAqua];
        out.reduceMotion = NSWorkspace.sharedWorkspace.accessibilityDisplayShouldReduceMotion;
    }
    return out;
}

namespace {

// The motion setting is announced by the workspace, not by the appearance Qt follows.
class MotionObserver : public QObject {
public:
    explicit MotionObserver(std::function<void()> changed) {
        std::function<void()> callback = std::move(changed);
        token_ = [[NSWorkspace.sharedWorkspace.notificationCenter
            addObserverForName:NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification
                        object:nil
                         queue:NSOperationQueue.mainQueue
                    usingBlock:^(NSNotification *) {
                      callback();
                    }] retain];
    }
    ~MotionObserver() override {
        [NSWorkspace.sharedWorkspace.notificationCenter removeObserver:token_];
        [token_ release];
    }

private:
    id token_;
};

} // namespace

QObject *watch(std::function<void()> changed) {
    return new MotionObserver(std::move(changed));
}

} // namespace platform::native_appearance
