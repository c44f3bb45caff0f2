/*
 * Builds the message box and keeps its controls in step with the chat, the text and the recorder.
 * Changes in the chat or the text run refresh(), which works out the state of the controls afresh;
 * recorder changes go through voiceChanged() first, which adds or drops the Escape handler. Key
 * presses reach onKey() through an event filter on the field and end in a callback, a paste or the
 * field itself. The chat may go away before the composer, so it is tested before calls into it,
 * and disposed_ quiets late callbacks once destruction has begun.
 */
#include "nembrix_ai/features/chat/composer/composer.h"

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/chat/composer/attachment_chip.h"
#include "nembrix_ai/features/chat/composer/composer_chat.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/mic_button.h"
#include "nembrix_ai/features/chat/composer/recording_indicator.h"
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/features/models/model_picker_button.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "platform/clipboard_channel.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/key_router.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/painting.h"
#include "toolkit/scope.h"
#include "toolkit/shortcut_modifier.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"
#include "toolkit/wrap_layout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Pixels kept free at the sides and bottom for the shadow. The constructor's margins and
// paintEvent() both count on it, so the controls stay inside the painted box.
constexpr double kShadow = 4;

// The text after the last ".", lower-cased; empty without a ".".
QString extensionOf(const QString &path) {
    // Adding 1 skips the dot itself: "a.tar.PNG" gives "png", and "photo." gives an empty string.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1).toLower();
}

bool isPictureExtension(const QString &extension) {
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("webp"), QStringLiteral("gif")};
    // The comparison is case-sensitive, so it relies on extensionOf() having lower-cased its
    // result.
    return pictures.contains(extension);
}

} // namespace

Composer::Composer(ComposerChat *chat, std::function<void()> onSend, std::function<void()> onAttach,
                   std::function<bool()> onEditLast, QWidget *parent)
    : QWidget(parent), chat_(chat), onSend_(std::move(onSend)), onAttach_(std::move(onAttach)),
      onEditLast_(std::move(onEditLast)) {
    setObjectName(QStringLiteral("composer"));
    toolkit::SnackBarHost::keepClear(this); // its buttons stay reachable under a message bar
    QPointer<Composer> self(this);
    voice_ = new VoiceInputController(
        [chat = chat_](QByteArray bytes, QString name) -> QCoro::Task<Transcription> {
            // Thrown inside a coroutine, this is stored in the task and comes out where the task
            // is awaited.
            if (!chat) throw std::runtime_error("the chat is gone");
            const QByteArray audio = bytes;
            const QString file = name;
            co_return co_await chat->transcribe(audio, file);
        },
        [self](QString text) {
            if (self) self->insertTranscript(text);
        },
        [self](std::exception_ptr error) {
            if (self) self->voiceFailed(error);
        },
        {}, this);

    auto *column = new QVBoxLayout(this);
    const int pad = 14;
    // The sides get 14 + 4 = 18 pixels and the bottom 8 + 4 = 12; the top has no shadow and keeps
    // 10.
    column->setContentsMargins(pad + int(kShadow), 10, pad + int(kShadow), 8 + int(kShadow));
    column->setSpacing(0);

    chipsBox_ = new QWidget(this);
    chipsBox_->setObjectName(QStringLiteral("composer-attachments"));
    chipsLayout_ = new toolkit::WrapLayout(chipsBox_, 8, 8);
    chipsLayout_->setContentsMargins(0, 4, 0, 8);
    // Hidden, the box takes no height in the column; refreshChips() shows it once there are
    // attachments.
    chipsBox_->hide();
    column->addWidget(chipsBox_);

    field_ = new ComposerField(this);
    // The filter lets onKey() see a key before the field turns it into text.
    field_->installEventFilter(this);
    column->addWidget(field_);
    column->addSpacing(6);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    attach_ = toolkit::makeIconButton(QStringLiteral("attach_file"), QString(), this);
    attach_->setObjectName(QStringLiteral("composer-attach"));
    connect(attach_, &QToolButton::clicked, this, [this] {
        if (onAttach_) onAttach_();
    });
    row->addWidget(attach_);
    mic_ = new MicButton(voice_, true, this);
    row->addWidget(mic_);
    indicator_ = new RecordingIndicator(voice_, this);
    indicator_->hide();
    row->addWidget(indicator_);
    // Holds the picker's place in the row, since the picker itself is made later, in findModels().
    pickerSlot_ = new QWidget(this);
    // In a narrow window the picker gives way (its label is cut) before send and stop do.
    pickerSlot_->setMinimumWidth(40);
    auto *pickerBox = new QHBoxLayout(pickerSlot_);
    pickerBox->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pickerSlot_);
    row->addStretch(1);
    stop_ = toolkit::makeIconButton(QStringLiteral("stop"), QString(), this);
    stop_->setObjectName(QStringLiteral("stop"));
    connect(stop_, &QToolButton::clicked, this, [this] {
        if (chat_) chat_->stop();
    });
    row->addWidget(stop_);
    send_ = toolkit::makeIconButton(QStringLiteral("arrow_upward"), QString(), this);
    send_->setObjectName(QStringLiteral("send"));
    connect(send_, &QToolButton::clicked, this, [this] {
        if (onSend_) onSend_();
    });
    row->addWidget(send_);
    column->addLayout(row);

    setFocusProxy(field_);
    orderTabs();
    // Connected only now, because the slots read widgets made above. The two calls at the end give
    // the first state, which no signal has brought yet.
    if (chat_) connect(chat_, &ComposerChat::changed, this, &Composer::refresh);
    connect(field_, &QTextEdit::textChanged, this, &Composer::refresh);
    connect(voice_, &VoiceInputController::changed, this, &Composer::voiceChanged);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &Composer::refreshTexts);
    refreshTexts();
    refresh();
}

// The Escape handler's registration ends with the composer, its owner.
Composer::~Composer() {
    // Set before the recorder is ended, so that refresh(), insertTranscript() and voiceFailed()
    // return at once if dispose() calls back.
    disposed_ = true;
    voice_->dispose();
}

void Composer::findModels() {
    // The catalog's controller is published above the chat; looked up again whenever the
    // composer is moved, so one placed before its chat stands in the window still finds it.
    ModelsController *models = toolkit::Scope<ModelsController>::of(this);
    // Without a picker the work goes on even when no catalog was found, so the row gets its picker
    // anyway; refresh() then keeps it disabled.
    if (picker_ && models == models_) return;
    models_ = models;
    if (models_) models_->ensureLoaded();
    // The picker is given its catalog in its constructor, so another catalog means a new picker.
    // On the first run this deletes null, which does nothing.
    delete picker_;
    // Once a model is chosen the next thing typed is the message.
    picker_ = new ModelPickerButton(models_, chat_ ? chat_->model() : QString(),
                                    [chat = chat_, field = QPointer<QWidget>(field_)](QString key) {
                                        if (chat) chat->selectModel(key);
                                        toolkit::keyboardTo(field);
                                    },
                                    pickerSlot_);
    pickerSlot_->layout()->addWidget(picker_);
    orderTabs();
    refresh();
}

// Tab follows the row as it is read: the picker, made once the composer finds the catalog, and
// the composer itself, moved between the empty home and the messages, would otherwise stand
// wherever Qt put them in the window's chain (after the rest of the window).
void Composer::orderTabs() {
    QList<QWidget *> chain{field_, attach_, mic_->findChild<QWidget *>(QStringLiteral("voice-mic")), picker_, stop_,
                           send_};
    // The picker is still null when the constructor calls this, and the microphone's button is
    // looked up by name and may not be found. The neighbours of a missing entry are then linked
    // directly: without a picker, the microphone leads to stop.
    chain.removeAll(nullptr);
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

bool Composer::event(QEvent *event) {
    const bool result = QWidget::event(event);
    // Show is needed too: when an ancestor is moved, this widget gets no ParentChange of its own.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) findModels();
    return result;
}

void Composer::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refreshTexts();
}

void Composer::refreshTexts() {
    const AppStrings texts = AppStrings::of(this);
    field_->setPlaceholderText(texts.messageHint());
    attach_->setToolTip(texts.attach());
    attach_->setAccessibleName(texts.attach());
    // The key hint is for the tooltip alone; the accessible name stays the bare action.
    stop_->setToolTip(texts.stop() + QStringLiteral(" (Esc)"));
    stop_->setAccessibleName(texts.stop());
    send_->setToolTip(texts.send());
    send_->setAccessibleName(texts.send());
    const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
    send_->setProperty(toolkit::styleProps::iconFill, s.primary);
    send_->setProperty(toolkit::styleProps::iconColor, s.onPrimary);
    stop_->setProperty(toolkit::styleProps::iconFill, s.primary);
    stop_->setProperty(toolkit::styleProps::iconColor, s.onPrimary);
    // The box is drawn from the theme's colours in paintEvent(), so a theme change needs a repaint
    // as well.
    update();
}

void Composer::refresh() {
    if (disposed_) return;
    // Without a chat both flags are false: send is shown but disabled, and stop is hidden.
    const bool busy = chat_ && chat_->busy();
    const bool streaming = chat_ && chat_->streaming();
    const bool recording = voice_->state() == VoiceState::recording;
    attach_->setEnabled(chat_ && !busy);
    indicator_->setVisible(recording);
    pickerSlot_->setVisible(!recording);
    // A catalog that failed to load is asked for again at the next change, not only when the
    // chat is opened; not while busy, when the picker is off and every streamed word is a change.
    if (models_ && !busy) models_->ensureLoaded();
    if (picker_) {
        picker_->setEnabled(models_ && chat_ && !busy);
        // The chat decides which model is selected; the picker is told only when it shows another
        // one.
        if (chat_ && picker_->selected() != chat_->model()) picker_->setSelected(chat_->model());
    }
    // Stop and send share one place, and streaming alone chooses between them. A chat that is busy
    // without streaming keeps send in view.
    stop_->setVisible(streaming);
    send_->setVisible(!streaming);
    // Trimming makes a text of spaces and line breaks count as empty. Attachments without text do
    // not enable the button.
    send_->setEnabled(chat_ && chat_->canSend() && !field_->toPlainText().trimmed().isEmpty());
    refreshChips();
}

void Composer::refreshChips() {
    const QList<std::shared_ptr<const PendingAttachment>> attachments =
        chat_ ? chat_->attachments() : QList<std::shared_ptr<const PendingAttachment>>();
    // Rebuilt when entries came or went; an entry's upload changes it in place, so the chips of a
    // list that stayed the same read their entries again.
    if (attachments == shownAttachments_) {
        for (AttachmentChip *chip : std::as_const(chips_)) chip->syncState();
        return;
    }
    // The list holds shared pointers and compares them by address. Keeping them here also keeps
    // the old entries alive, so a new entry cannot take a freed address and pass for an old one.
    shownAttachments_ = attachments;
    for (AttachmentChip *chip : std::as_const(chips_)) {
        chipsLayout_->removeWidget(chip);
        // Deleted later, not at once: the rebuild may have been started by a click on this very
        // chip, whose handler is then still running.
        chip->deleteLater();
    }
    chips_.clear();
    for (const std::shared_ptr<const PendingAttachment> &attachment : attachments) {
        // The callback holds the entry itself and not its position, so it removes the right one
        // even after the list has shifted.
        auto *chip = new AttachmentChip(attachment, [chat = chat_, attachment] {
            if (chat) chat->removeAttachment(attachment);
        }, chipsBox_);
        chipsLayout_->addWidget(chip);
        chips_.append(chip);
    }
    chipsBox_->setVisible(!attachments.isEmpty());
}

void Composer::voiceChanged() {
    const bool recording = voice_->state() == VoiceState::recording;
    auto *router = toolkit::KeyRouter::of(this);
    // An id of 0 means no handler is registered. Testing it keeps repeated changes during one
    // recording from adding a second handler.
    if (recording && !escapeHandler_ && router) {
        QPointer<VoiceInputController> voice(voice_);
        escapeHandler_ = router->add(this, [voice](const QKeyEvent &event) {
            return voiceEscape(event, voice.data());
        });
    } else if (!recording && escapeHandler_) {
        if (router) router->remove(escapeHandler_);
        // Reset even when no router was found, so the next recording can register again.
        escapeHandler_ = 0;
    }
    refresh();
}

bool Composer::onKey(const QKeyEvent &event) {
    // The event filter passes on presses only, but the method is public and may be given other key
    // events.
    if (event.type() != QEvent::KeyPress) return false;
    // Qt marks keys of the number pad with a flag of their own; without it they are judged like
    // the main keys.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        if (mods & Qt::ShiftModifier) return false;
        if (mods & Qt::AltModifier) return false;
        // While the input method composes, Enter confirms its suggestion and must not send half a
        // word.
        if (field_->composing()) return false;
        // A held Enter sends once, and its repeats are swallowed. The test stands after the Shift
        // and Alt tests, so a held Shift+Enter still repeats its line break.
        if (event.isAutoRepeat()) return true;
        if (chat_ && chat_->canSend() && onSend_) onSend_();
        // Taken even when nothing could be sent, so that a plain Enter adds no line break.
        return true;
    }
    // The text is not trimmed here: a single space is enough to leave Arrow Up to the field.
    if (event.key() == Qt::Key_Up && field_->toPlainText().isEmpty() && chat_ && !chat_->busy() &&
        !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        if (event.isAutoRepeat()) return false;
        // When no editor was opened the result is false, and the key goes on to the field.
        return onEditLast_ && onEditLast_();
    }
    if (event.key() == Qt::Key_V && toolkit::hasShortcutModifier(mods) &&
        !(mods & (Qt::ShiftModifier | Qt::AltModifier))) {
        // Repeats are swallowed, or the field's own paste would run for each of them.
        if (event.isAutoRepeat()) return true;
        // Reading the clipboard takes time, so the key is claimed now and paste() later inserts
        // plain text itself if that is all there is.
        toolkit::fireAndForget(paste());
        return true;
    }
    return false;
}

QCoro::Task<> Composer::paste() {
    QPointer<Composer> self(this);
    const platform::ClipboardChannel clipboard;
    try {
        const std::optional<QByteArray> image = co_await clipboard.image();
        // The composer may be deleted during any wait, so self is tested after a wait before a
        // member is used.
        if (!self) co_return;
        if (image && !image->isEmpty()) {
            if (chat_) toolkit::fireAndForget(chat_->attach(pastedImageName(clock()), *image));
            // Ends here even without a chat: a picture on the clipboard rules out the files and
            // the text.
            co_return;
        }
        const QStringList paths = co_await clipboard.files();
        if (!self) co_return;
        QList<DiskFile> kept;
        // From "a.PNG" and "notes.txt" only "a.PNG" is kept. If no picture is left, the paste
        // falls through to the text.
        for (const QString &path : paths)
            if (isPictureExtension(extensionOf(path))) kept.append(DiskFile{baseNameOfPath(path), path});
        if (!kept.isEmpty()) {
            const QPointer<ComposerChat> chat = chat_;
            // An exception that comes out of this wait is caught below and also leads to the text
            // paste.
            co_await attachFromDisk(chat, kept, UnreadableFile::fail);
            co_return;
        }
    } catch (...) {
        // Whatever could not be read, the clipboard's text is pasted instead.
    }
    // This point is also reached from the catch, possibly after a wait, so self is tested again. A
    // field that is out of sight gets no text.
    if (!self || self->disposed_ || !self->field_->isVisible()) co_return;
    self->field_->paste();
}

void Composer::insertTranscript(const QString &text) {
    if (disposed_) return;
    const QTextCursor cursor = field_->textCursor();
    TextValue value;
    value.text = field_->toPlainText();
    value.selectionStart = cursor.selectionStart();
    value.selectionEnd = cursor.selectionEnd();
    // The leading :: picks the free function; without it the name would mean this method.
    const TextValue next = ::insertTranscript(value, text);
    // Returning on an unchanged value leaves the undo history and the focus alone.
    if (next == value) return;
    field_->replaceText(next.text, next.selectionEnd);
    field_->setFocus(Qt::OtherFocusReason);
}

void Composer::voiceFailed(std::exception_ptr error) {
    if (disposed_ || !error) return;
    // When the chat shows the error as its own notice, no second message appears.
    if (chat_ && chat_->showBillingRefusal(error)) return;
    const AppStrings texts = AppStrings::of(this);
    // The fallback for error types not named below; the last catch leaves it as it is.
    QString text = texts.voiceUnavailable();
    try {
        std::rethrow_exception(error);
    } catch (const VoicePermissionDenied &) {
        text = texts.micPermissionDenied();
    } catch (const NembrixApiException &api) {
        text = AssistantErrors::isTranscriptionUnavailable(api) ? texts.voiceUnavailable() : errorTextOf(this, api);
    } catch (...) {
    }
    toolkit::sayNow(this, text);
}

bool Composer::eventFilter(QObject *watched, QEvent *event) {
    if (watched == field_) {
        // Returning true keeps the key from the field; otherwise it is handled there as usual.
        if (event->type() == QEvent::KeyPress && onKey(*static_cast<QKeyEvent *>(event))) return true;
        // The border colour depends on the field's focus, and a focus change in the field does not
        // by itself repaint the composer around it.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    }
    return QWidget::eventFilter(watched, event);
}

void Composer::paintEvent(QPaintEvent *) {
    const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In a widget of 300 by 100 the box starts at (4, 1) and measures 292 by 94, which leaves the
    // shadow its room at the sides and below.
    const QRectF box = QRectF(rect()).adjusted(kShadow, 1, -kShadow, -kShadow - 1);
    toolkit::paintCutShadow(p, box, toolkit::cuts::card, kShadow, s.shadow);
    toolkit::paintCutShape(p, box, toolkit::cuts::card, s.surface,
                           toolkit::BorderSide::of(field_->hasFocus() ? s.primary : s.outlineVariant, 1));
}
