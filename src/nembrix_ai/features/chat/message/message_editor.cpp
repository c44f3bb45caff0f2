/*
 * Edits a message's text in a document that outlives the widget's binding to it, so text, caret
 * and undo stay with the document. bind() swaps the document and the callbacks; the event filter
 * sees keys before the field does and turns Enter and Esc into submit or cancel. Both callbacks
 * only report to the host, and the editor stays as it is until the host acts. heightFor() computes
 * the height without a widget, from the same padding, gap and button row that place() uses, so the
 * two must change together.
 */
#include "nembrix_ai/features/chat/message/message_editor.h"

#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/nembrix_cut_border.h"
#include "toolkit/controls.h"
#include "toolkit/theme.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

namespace {

// Set on the document rather than the editor, so another editor bound to it later leaves the caret
// where it was.
constexpr char kCaretPlaced[] = "messageEditorCaretPlaced";
constexpr double kButtonGap = 8;

toolkit::TextStyle editorStyle(const toolkit::ThemeData &theme) {
    return AnswerStyle::messageStyle(theme);
}

// Merging changes only the line height and keeps the blocks' other formatting. The height, size
// times factor, is the one heightFor() counts with.
void applyLineHeight(QTextDocument *doc, const toolkit::TextStyle &style) {
    QTextCursor all(doc);
    all.select(QTextCursor::Document);
    QTextBlockFormat f;
    f.setLineHeight(style.size * style.height, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(f);
}

} // namespace

MessageEditor::MessageEditor(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("message-editor"));
    input_ = new QTextEdit(this);
    input_->setObjectName(QStringLiteral("message-editor-input"));
    input_->setAcceptRichText(false);
    input_->setFrameShape(QFrame::NoFrame);
    input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    input_->viewport()->setAutoFillBackground(false);
    input_->setAutoFillBackground(false);
    input_->installEventFilter(this);
    // Stands in whenever no message document is bound, so the field has a document of the editor's
    // own to show.
    blank_ = new QTextDocument(this);
    input_->setDocument(blank_);
    toolkit::Theme::follow(input_, [this] {
        QPalette p = input_->palette();
        p.setColor(QPalette::Text, toolkit::Theme::of(this).colorScheme.onSurface);
        // Lets the panel drawn by paintEvent() show through the field.
        p.setColor(QPalette::Base, Qt::transparent);
        input_->setPalette(p);
    });
    const AppStrings texts = AppStrings::of(this);
    cancel_ = toolkit::makeButton(texts.cancel(), toolkit::ButtonVariant::text, this);
    cancel_->setObjectName(QStringLiteral("message-editor-cancel"));
    send_ = toolkit::makeButton(texts.send(), toolkit::ButtonVariant::filled, this);
    send_->setObjectName(QStringLiteral("message-editor-send"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    connect(send_, &QPushButton::clicked, this, &MessageEditor::submit);
    connect(input_, &QTextEdit::textChanged, this, &MessageEditor::refreshSend);
    refreshSend();
}

// Undo is off while the text and line height are written, so the user's first undo steps cannot
// take away the original text.
QTextDocument *MessageEditor::makeDocument(const QString &text, const toolkit::ThemeData &theme, QObject *parent) {
    auto *doc = new QTextDocument(parent);
    const toolkit::TextStyle style = editorStyle(theme);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(style.font());
    doc->setUndoRedoEnabled(false);
    doc->setPlainText(text);
    applyLineHeight(doc, style);
    doc->setUndoRedoEnabled(true);
    return doc;
}

// Counts wrapped lines, clamps them to 1 to 12 and adds the fixed parts. With a line height of 24,
// three lines give 12 + (72 + 4) + 8 + 36 + 12 = 144.
double MessageEditor::heightFor(const toolkit::ThemeData &theme, const QTextDocument &document, double width) {
    const toolkit::TextStyle style = editorStyle(theme);
    const double textWidth = std::max(1.0, textWidthFor(width));
    // Counted without touching the document's own layout, which the editor's field owns.
    int lines = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Stops once 12 lines are reached, since more cannot raise the height; the block in hand is
    // still counted whole.
    for (QTextBlock b = document.begin(); b.isValid() && lines < maxLines; b = b.next()) {
        QTextLayout layout(b.text(), style.font());
        layout.setTextOption(option);
        layout.beginLayout();
        int blockLines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(textWidth);
            ++blockLines;
        }
        layout.endLayout();
        // An empty paragraph takes a line as well.
        lines += std::max(1, blockLines);
    }
    const double lineHeight = style.size * style.height;
    const double text = std::ceil(std::clamp(lines, minLines, maxLines) * lineHeight) + 4;
    return padding + text + kButtonGap + buttonRowHeight + padding;
}

void MessageEditor::bind(const QString &messageId, QTextDocument *document, std::function<void()> onCancel,
                         std::function<void(const QString &)> onSubmit) {
    setObjectName(QStringLiteral("edit-") + messageId);
    // Renewed even when the document is the one already shown; the early return below then leaves
    // caret, focus and composition alone.
    onCancel_ = std::move(onCancel);
    onSubmit_ = std::move(onSubmit);
    if (document == document_) return;
    // The composition belonged to the previous text; kept, it would make the next Enter commit it
    // into the new one.
    preedit_.clear();
    document_ = document;
    input_->setDocument(document ? document : blank_);
    if (document && !document->property(kCaretPlaced).toBool()) {
        document->setProperty(kCaretPlaced, true);
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        input_->setTextCursor(end);
        QPointer<MessageEditor> self(this);
        QPointer<QTextDocument> opened(document);
        // After the first frame, and only while this editor still shows that text.
        QTimer::singleShot(0, this, [self, opened] {
            if (self && opened && self->document_ == opened && self->isVisible()) self->input_->setFocus();
        });
    }
    refreshSend();
}

void MessageEditor::refreshSend() {
    send_->setEnabled(!input_->toPlainText().trimmed().isEmpty());
}

void MessageEditor::submit() {
    const QString text = input_->toPlainText().trimmed();
    // Checked again here because Enter gets here without going through the Send button and its
    // enabled state.
    if (!text.isEmpty() && onSubmit_) onSubmit_(text);
}

// Returning true consumes the event; returning false hands it on to the field.
bool MessageEditor::eventFilter(QObject *watched, QEvent *event) {
    if (watched != input_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::InputMethod) {
        // Only noted here, as the field still has to show the composition. An event with no
        // preedit text, such as a commit, empties it.
        preedit_ = static_cast<QInputMethodEvent *>(event)->preeditString();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape) {
        // A held Esc cancels once; its repeats are consumed without effect.
        if (!key->isAutoRepeat() && onCancel_) onCancel_();
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Shift or Alt leaves the key to the field as a new line. Ctrl is not tested, so Ctrl+Enter
    // sends like plain Enter.
    if (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) return false;
    if (!preedit_.isEmpty()) {
        // The composition is committed as typed; nothing is sent and no line is added.
        QInputMethodEvent commit;
        commit.setCommitString(preedit_);
        preedit_.clear();
        // This event passes through the same filter, which lets it go on to the field.
        QCoreApplication::sendEvent(input_, &commit);
        // Makes the input method drop its own composition, which it might otherwise deliver a
        // second time.
        QGuiApplication::inputMethod()->reset();
        return true;
    }
    if (!key->isAutoRepeat()) submit();
    return true;
}

void MessageEditor::paintEvent(QPaintEvent *) {
    const toolkit::ColorScheme &c = toolkit::Theme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor panel = c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface;
    const NembrixCutBorder border(cut, toolkit::BorderSide::of(c.primary, 1));
    // The kit strokes an inside side half outside the rect it is given: give it one that
    // leaves the stroke inside the widget, or only the cut corners would show.
    const QRectF box = QRectF(rect()).marginsRemoved(border.dimensions());
    border.fill(p, box, panel);
    border.paint(p, box);
}

void MessageEditor::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

// Puts the button row at the bottom and gives the field the rest. Buttons are placed from the end
// inwards and mirrored for right-to-left: at width 400 with Send 80 and Cancel 70 wide, Send
// starts at x 308 and Cancel at 230, or at 12 and 100 when mirrored.
void MessageEditor::place() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width(), h = height();
    const int pad = int(padding);
    const int rowTop = h - pad - int(buttonRowHeight);
    // The lower bound of 1 keeps the field's size positive when the widget is smaller than its
    // padding and buttons.
    input_->setGeometry(pad, pad, std::max(1, w - 2 * pad), std::max(1, rowTop - int(kButtonGap) - pad));
    const int sendW = send_->sizeHint().width(), cancelW = cancel_->sizeHint().width();
    const int bh = int(buttonRowHeight);
    int end = w - pad;
    const auto placeAtEnd = [&](QWidget *b, int bw) {
        b->setGeometry(rtl ? w - end : end - bw, rowTop, bw, bh);
        end -= bw + 8;
    };
    placeAtEnd(send_, sendW);
    placeAtEnd(cancel_, cancelW);
}
