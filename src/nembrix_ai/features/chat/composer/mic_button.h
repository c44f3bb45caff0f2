#pragma once
// The microphone button of a voice input: a tap stops a running recording, and
// otherwise starts one (`desktop`) or explains that the button is held
// ("Hold to talk"); holding the button down records for as long as it is held.
// While the recording is transcribed it is a spinner that takes no input.
// Keys: "voice-mic" (the button), "voice-uploading" (the spinner).

#include <QPointer>
#include <QWidget>

#include <chrono>

class QTimer;
class QToolButton;
class VoiceInputController;

namespace toolkit {
class BusySpinner;
}

class MicButton : public QWidget {
    Q_OBJECT
public:
    MicButton(VoiceInputController *controller, bool desktop, QWidget *parent = nullptr);

    // How long a press lasts before it counts as holding the button.
    void setLongPressDelay(std::chrono::milliseconds delay);
    QToolButton *button() const { return button_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void pressed();
    void released();
    void clicked();
    void longPressStarted();

    QPointer<VoiceInputController> controller_;
    bool desktop_;
    QToolButton *button_;
    toolkit::BusySpinner *spinner_;
    QTimer *longPress_;
    bool holding_ = false;     // the current press became a long press
    bool swallowClick_ = false; // the click that ends a long press is no tap
};
