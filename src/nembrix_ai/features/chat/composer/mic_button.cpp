/*
 * Turns presses of one button into calls on a VoiceInputController. Each press starts a timer: if
 * it fires, the press is a hold, which records until the release; otherwise the click that follows
 * is a tap. Qt emits released before clicked, and released() relies on that to mark the click of a
 * hold as used up. The look comes from the controller's state in refresh(), not from the presses.
 */
#include "nembrix_ai/features/chat/composer/mic_button.h"

#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QToolButton>

MicButton::MicButton(VoiceInputController *controller, bool desktop, QWidget *parent)
    : QWidget(parent), controller_(controller), desktop_(desktop) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = toolkit::makeIconButton(QStringLiteral("mic"), QString(), this);
    button_->setObjectName(QStringLiteral("voice-mic"));
    spinner_ = new toolkit::BusySpinner(18, this);
    spinner_->setObjectName(QStringLiteral("voice-uploading"));
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->setFixedSize(40, 40);
    row->addWidget(button_);
    row->addWidget(spinner_);

    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(std::chrono::milliseconds(500));
    connect(longPress_, &QTimer::timeout, this, &MicButton::longPressStarted);
    connect(button_, &QToolButton::pressed, this, &MicButton::pressed);
    connect(button_, &QToolButton::released, this, &MicButton::released);
    connect(button_, &QToolButton::clicked, this, &MicButton::clicked);
    if (controller_) {
        connect(controller_, &VoiceInputController::changed, this, &MicButton::refresh);
        // Qt clears QPointers before it emits destroyed, so refresh() already finds a null
        // controller and shows the idle look.
        connect(controller_, &QObject::destroyed, this, &MicButton::refresh);
    }
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &MicButton::refresh);
    refresh();
}

void MicButton::setLongPressDelay(std::chrono::milliseconds delay) {
    longPress_->setInterval(delay);
}

void MicButton::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
}

void MicButton::refresh() {
    const VoiceState state = controller_ ? controller_->state() : VoiceState::idle;
    const bool uploading = state == VoiceState::uploading;
    const bool recording = state == VoiceState::recording;
    // The button is about to be hidden, so a hold in progress is forgotten; a release that still
    // arrives then does not stop anything.
    if (uploading) {
        longPress_->stop();
        holding_ = false;
    }
    button_->setVisible(!uploading);
    spinner_->setVisible(uploading);
    spinner_->setColor(toolkit::Theme::of(this).colorScheme.primary);
    const AppStrings texts = AppStrings::of(this);
    button_->setProperty(toolkit::styleProps::icon, recording ? QStringLiteral("stop_circle") : QStringLiteral("mic"));
    // An invalid QVariant removes the dynamic property, so the error colour does not linger after
    // a recording.
    button_->setProperty(toolkit::styleProps::iconColor,
                         recording ? QVariant(toolkit::Theme::of(this).colorScheme.error) : QVariant());
    const QString tip = recording ? texts.stopRecording() : desktop_ ? texts.voiceInputDesktop() : texts.voiceInputHold();
    button_->setToolTip(tip);
    button_->setAccessibleName(tip);
    button_->update();
}

void MicButton::pressed() {
    // A release outside the button brings no click, so the flag can be left over from the last
    // hold and would swallow this press's tap.
    swallowClick_ = false;
    holding_ = false;
    longPress_->start();
}

void MicButton::longPressStarted() {
    if (!button_->isDown() || !controller_) return;
    holding_ = true;
    // A hold may begin while a tapped recording runs. It then takes that recording over: nothing
    // is started, but the release stops it.
    if (controller_->state() != VoiceState::recording) toolkit::fireAndForget(controller_->start());
}

// A short press ends the timer and leaves the rest to clicked(); a hold stops the recording here.
void MicButton::released() {
    longPress_->stop();
    if (!holding_) return;
    holding_ = false;
    swallowClick_ = true;
    if (controller_) toolkit::fireAndForget(controller_->stop());
}

void MicButton::clicked() {
    // The exchange reads and clears the flag in one step, so just one click is swallowed.
    if (std::exchange(swallowClick_, false) || !controller_) return;
    if (controller_->state() == VoiceState::recording) {
        toolkit::fireAndForget(controller_->stop());
    } else if (desktop_) {
        toolkit::fireAndForget(controller_->start());
    } else if (auto *host = toolkit::SnackBarHost::of(this)) {
        host->hideCurrent();
        toolkit::SnackBar bar;
        bar.text = AppStrings::of(this).voiceInputHold();
        host->show(bar);
    }
}
