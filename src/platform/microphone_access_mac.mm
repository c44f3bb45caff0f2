// The microphone permission of macOS, from AVFoundation.
#include "platform/microphone_access.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <memory>

#import <AVFoundation/AVFoundation.h>

namespace platform {

QCoro::Task<bool> systemMicrophoneAccess() {
    switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
    case AVAuthorizationStatusAuthorized: co_return true;
    case AVAuthorizationStatusDenied:
    case AVAuthorizationStatusRestricted: co_return false;
    case AVAuthorizationStatusNotDetermined: break;
    }
    // The first time: the system asks the user and answers on a queue of its own; the future
    // brings the answer back to the UI thread.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                             completionHandler:^(BOOL granted) {
                               promise->addResult(granted == YES);
                               promise->finish();
                             }];
    const bool granted = co_await answer;
    co_return granted;
}

} // namespace platform
