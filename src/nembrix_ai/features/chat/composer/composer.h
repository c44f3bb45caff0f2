#pragma once
// The message box of a chat: the pending attachments as chips, the text field,
// and one row of controls: attach, microphone, the model picker (the recording
// indicator while a recording runs), and send (stop while an answer streams).
// It keeps no message state of its own: attachments, sending, stopping and the
// model belong to the chat; the text is the field's, read by the chat screen.
//
// Keys typed into the field pass through onKey() first: Enter sends (Shift or
// Alt+Enter make a new line), Arrow Up in an empty box edits the last message,
// and the shortcut key with V pastes a picture or picture files before text.
// While a recording runs, Escape cancels it before any other handler sees it.
//
// Keys: "composer-input", "composer-attach", "send", "stop", "model-picker" and
// those of AttachmentChip, MicButton and RecordingIndicator.

#include "nembrix_ai/features/chat/composer/attach_from_disk.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class AttachmentChip;
class ComposerChat;
class ComposerField;
class MicButton;
class ModelPickerButton;
class ModelsController;
struct PendingAttachment;
class QKeyEvent;
class QToolButton;
class RecordingIndicator;
class VoiceInputController;

namespace toolkit {
class WrapLayout;
}

class Composer : public QWidget {
    Q_OBJECT
public:
    // `onEditLast` opens the editor on the last user message: true when it did.
    Composer(ComposerChat *chat, std::function<void()> onSend, std::function<void()> onAttach,
             std::function<bool()> onEditLast, QWidget *parent = nullptr);
    ~Composer() override;

    // The local time a pasted picture is named after; tests set their own.
    std::function<QTime()> clock = [] { return QTime::currentTime(); };

    ComposerField *field() const { return field_; }
    VoiceInputController *voice() const { return voice_; }
    QList<AttachmentChip *> chips() const { return chips_; }
    // The key handling of the text field: true when the event was taken.
    bool onKey(const QKeyEvent &event);
    // Pastes the clipboard's picture, else its picture files, else its text.
    QCoro::Task<> paste();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void refreshChips();
    void refreshTexts();
    void findModels();
    void orderTabs();
    void voiceChanged();
    void insertTranscript(const QString &text);
    void voiceFailed(std::exception_ptr error);

    QPointer<ComposerChat> chat_;
    std::function<void()> onSend_;
    std::function<void()> onAttach_;
    std::function<bool()> onEditLast_;

    QWidget *chipsBox_;
    toolkit::WrapLayout *chipsLayout_;
    QList<AttachmentChip *> chips_;
    QList<std::shared_ptr<const PendingAttachment>> shownAttachments_;
    ComposerField *field_;
    QToolButton *attach_;
    MicButton *mic_;
    RecordingIndicator *indicator_;
    QWidget *pickerSlot_;
    ModelPickerButton *picker_ = nullptr;
    QPointer<ModelsController> models_;
    QToolButton *stop_;
    QToolButton *send_;
    VoiceInputController *voice_;
    int escapeHandler_ = 0; // the window-wide Escape handler of a running recording
    bool disposed_ = false;
};
