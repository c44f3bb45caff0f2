/*
 * Wraps a plain text editor in a themed panel with a character counter, and keeps its text within
 * a limit and its height within the line count. Each edit first passes onContentsChange(), which
 * cuts what is over the limit; the editor's textChanged then updates height and counter and is
 * passed on to the owner. The flag trimming_ links the two, muting the signals that the cut itself
 * raises. Theme and enabled changes go through refresh(), while width changes go straight to
 * fitHeight().
 */
#include "nembrix_ai/features/settings/memory_text_field.h"

#include "toolkit/painting.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kPadX = 12;
constexpr int kPadY = 10;
} // namespace

MemoryTextField::MemoryTextField(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("editor"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves on to the next widget instead of being typed into the text.
    editor_->setTabChangesFocus(true);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The editor and its viewport leave their background unpainted, so the panel drawn by
    // paintEvent() shows through.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAutoFillBackground(false);
    editor_->document()->setDocumentMargin(0);
    editor_->installEventFilter(this);
    column->addWidget(editor_);
    // No bottom margin: the counter is the last item and sits below the panel, bringing its own
    // gap.
    column->setContentsMargins(kPadX, kPadY, kPadX, 0);

    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setTextFormat(Qt::PlainText);
    counter_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    counter_->setContentsMargins(0, kPadY, 0, 0);
    column->addWidget(counter_);

    connect(editor_->document(), &QTextDocument::contentsChange, this, &MemoryTextField::onContentsChange);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this]() {
        // The cut in onContentsChange() changes the document again; owners should hear of the
        // finished text, not of that step.
        if (trimming_) return;
        fitHeight();
        refresh();
        emit textChanged();
    });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &MemoryTextField::refresh);
    // Lets owners call setFocus() on this widget and have the editor receive it.
    setFocusProxy(editor_);
    refresh();
    fitHeight();
}

int MemoryTextField::charCount(const QString &text) {
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    return n;
}

QString MemoryTextField::limited(const QString &text, int maxChars) {
    qsizetype i = 0;
    for (int n = 0; i < text.size() && n < maxChars; ++i, ++n)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    // i counts UTF-16 units while n counts characters; left() needs the former. A limit of zero or
    // less gives an empty string.
    return text.left(i);
}

QString MemoryTextField::text() const { return editor_->toPlainText(); }

void MemoryTextField::setText(const QString &text) {
    // Cut beforehand, so the new text is within the limit when onContentsChange() sees it.
    editor_->setPlainText(limited(text, maxChars_));
    editor_->moveCursor(QTextCursor::End);
}

void MemoryTextField::setHint(const QString &hint) { editor_->setPlaceholderText(hint); }

void MemoryTextField::setMaxChars(int maxChars) {
    maxChars_ = std::max(0, maxChars);
    // Resets the text only when it is too long, as setText() also moves the cursor to the end.
    if (charCount(text()) > maxChars_) setText(text());
    refresh();
}

// Whatever arrives past the limit (typed, pasted or dropped) is taken off the end
// of what just arrived, so the text that was there stays as it was.
void MemoryTextField::onContentsChange(int position, int, int added) {
    if (trimming_) return;
    const QString all = editor_->toPlainText();
    const int excess = charCount(all) - maxChars_;
    if (excess <= 0) return;
    const QString arrived = all.mid(position, added);
    const int arrivedChars = charCount(arrived);
    trimming_ = true;
    QTextCursor cursor(editor_->document());
    // Example with a limit of 1000: 998 characters are there and 5 are pasted at position 10. The
    // excess is 3, so 2 of the 5 are kept and positions 12 to 15 are removed.
    if (arrivedChars >= excess) {
        const QString kept = limited(arrived, arrivedChars - excess);
        cursor.setPosition(position + int(kept.size()));
        cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    } else {
        // What arrived is shorter than the excess, so removing it would not be enough; the end of
        // the whole text is cut down to the limit.
        cursor.setPosition(int(limited(all, maxChars_).size()));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    trimming_ = false;
}

void MemoryTextField::fitHeight() {
    // The lines the text takes at the editor's width, between one and four; counted
    // here rather than read from the editor, which lays its lines out lazily.
    // The editor's own width, not its viewport's: a scroll bar comes only past four lines.
    const int width = editor_->contentsRect().width() - 2 * int(editor_->document()->documentMargin()) - 4;
    int lines = 0;
    for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), editor_->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int blockLines = 0;
        // Stops at maxLines, so a very long paragraph costs no more than a few lines of layout.
        while (blockLines < maxLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1, width));
            ++blockLines;
        }
        layout.endLayout();
        // An empty paragraph still takes a line: one that wraps to 2 lines, an empty one and a
        // short one give 2 + 1 + 1 = 4.
        lines += std::max(1, blockLines);
        if (lines >= maxLines) break;
    }
    const int lineHeight = editor_->fontMetrics().lineSpacing();
    const int shown = std::clamp(lines, 1, maxLines);
    // The resize this causes comes back through eventFilter(). The width is unchanged then, so the
    // same height results and the cycle ends.
    editor_->setFixedHeight(shown * lineHeight + 2 * int(editor_->frameWidth()) + 2);
}

void MemoryTextField::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

// Applies theme, enabled look and counter together. The fonts are set before fitHeight(), which
// measures with the editor's font.
void MemoryTextField::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    editor_->setFont(theme.textTheme.bodyLarge.font());
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, isEnabled() ? theme.colorScheme.onSurface
                                                 : toolkit::withAlphaF(theme.colorScheme.onSurface, 0.38));
    palette.setColor(QPalette::PlaceholderText, theme.input.hint);
    editor_->setPalette(palette);
    counter_->setFont(theme.textTheme.bodySmall.font());
    QPalette counterPalette = counter_->palette();
    counterPalette.setColor(QPalette::WindowText, theme.colorScheme.onSurfaceVariant);
    counter_->setPalette(counterPalette);
    counter_->setText(QStringLiteral("%1/%2").arg(charCount(text())).arg(maxChars_));
    fitHeight();
    update();
}

void MemoryTextField::paintEvent(QPaintEvent *) {
    // The filled field of the theme behind the editor, as the style paints line edits.
    QStyleOptionFrame option;
    option.initFrom(this);
    // Ends kPadY below the editor, leaving the counter's text outside. For an editor 22 high at y
    // 10, bottom() is 31 and the panel covers rows 0 to 40; the counter starts at 36, and its top
    // margin puts the text at 46.
    option.rect = QRect(0, 0, width(), editor_->geometry().bottom() + kPadY);
    // The focus lies with the editor, not with this widget, so the state is taken from there.
    if (editor_->hasFocus()) option.state |= QStyle::State_HasFocus;
    else option.state &= ~QStyle::State_HasFocus;
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

void MemoryTextField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange) refresh();
    QWidget::changeEvent(event);
}

bool MemoryTextField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == editor_) {
        if (event->type() == QEvent::Resize) fitHeight();
        // The focus look is painted by this widget, which would not repaint by itself when its
        // child gains or loses focus.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(key->modifiers() & Qt::ShiftModifier)) {
                emit submitted();
                // Swallows the key, or the editor would add a line break as well. With Shift held
                // it passes on and does just that.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
