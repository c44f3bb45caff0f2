#pragma once
// Shown in place of the model picker while a recording runs (key
// "voice-recording"): a pulsing dot, the elapsed time (key "voice-elapsed")
// and a close button that cancels the recording (key "voice-cancel").

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;
class VoiceInputController;

class RecordingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int pulseMilliseconds = 900;

    explicit RecordingIndicator(VoiceInputController *controller, QWidget *parent = nullptr);

    // The platform asks for no animations: the dot stays at full opacity.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return reduceMotion_; }
    // The dot's opacity now, 0.25 to 1.
    double dotOpacity() const;
    // Moves the pulse to `phase` (0 to 1, one swing up and back), running or not.
    void setPulsePhase(double phase);

    QLabel *elapsedLabel() const { return elapsed_; }
    QToolButton *cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshElapsed();
    void syncPulse();

    QPointer<VoiceInputController> controller_;
    QWidget *dot_;
    QLabel *elapsed_;
    QToolButton *cancel_;
    QVariantAnimation *pulse_;
    bool reduceMotion_ = false;
};
