/*
 * Fits a plain text editor to its content and styles it from the theme. Whenever the document's
 * size changes, fitHeight() fixes the widget's height within the line limits. A theme change runs
 * refreshStyle(), which sets the fonts and colours before it applies the line spacing and
 * measures. Changes of text or layout direction run followDirection(), and input method events
 * keep composing_ up to date for whoever handles Enter.
 */
#include "nembrix_ai/features/chat/composer/composer_field.h"

#include "toolkit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>

ComposerField::ComposerField(QWidget *parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("composer-input"));
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    // Drops belong to the chat's drop zone around the field: dropped files become attachments.
    viewport()->setAcceptDrops(false);
    setAcceptDrops(false);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerField::fitHeight);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ComposerField::refreshStyle);
    refreshStyle();
    connect(this, &QTextEdit::textChanged, this, &ComposerField::followDirection);
    followDirection();
}

double ComposerField::linePixels() const {
    // Rounded up to whole pixels: a font height of 18 gives 18 * 1.45 = 26.1, so 27.
    return std::ceil(QFontMetricsF(font()).height() * lineHeight);
}

int ComposerField::shownLines() const {
    const double line = linePixels();
    // Rounded to the nearest count because the line was rounded up: a document 80 high with lines
    // of 27 gives 2.96, so 3.
    const int lines = int(std::lround(document()->size().height() / line));
    return std::clamp(lines, 1, maxLines);
}

void ComposerField::fitHeight() {
    const double line = linePixels();
    // With lines of 27 the height stays between 27 and 216; taller content scrolls.
    const double content = std::clamp(document()->size().height(), line, line * maxLines);
    setFixedHeight(int(std::ceil(content)) + 2 * frameWidth());
}

void ComposerField::applyLineHeight() {
    QTextBlockFormat format;
    format.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    QTextCursor cursor(document());
    // Joins the format change to the edit before it, so undo does not stop at a step that only
    // changed spacing.
    cursor.joinPreviousEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    cursor.endEditBlock();
}

void ComposerField::refreshStyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    toolkit::TextStyle style = theme.textTheme.bodyLarge;
    style.size = fontSize;
    style.height = lineHeight;
    const QFont f = style.font();
    setFont(f);
    document()->setDefaultFont(f);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme.colorScheme.onSurface);
    palette.setColor(QPalette::PlaceholderText, theme.input.hint);
    setPalette(palette);
    // Comes after the font is set, and fitHeight() last, since it measures both.
    applyLineHeight();
    fitHeight();
}

void ComposerField::replaceText(const QString &text, int caret) {
    QTextCursor cursor(document());
    // Editing through a cursor keeps the undo history, which setPlainText() would clear.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    // The count includes the closing paragraph mark: "abc" counts 4, so the last valid position is
    // 3.
    cursor.setPosition(std::clamp(caret, 0, int(document()->characterCount()) - 1));
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool ComposerField::canInsertFromMimeData(const QMimeData *source) const {
    if (source && source->hasUrls())
        for (const QUrl &url : source->urls())
            if (url.isLocalFile()) return false;
    return QTextEdit::canInsertFromMimeData(source);
}

void ComposerField::inputMethodEvent(QInputMethodEvent *event) {
    // Updated before the base class acts, so listeners to a text change it causes read the current
    // state. A commit without pre-edit text ends composing.
    composing_ = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
}

void ComposerField::resizeEvent(QResizeEvent *event) {
    QTextEdit::resizeEvent(event);
    // A new width can wrap the text into more or fewer lines.
    fitHeight();
}

void ComposerField::changeEvent(QEvent *event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) fitHeight();
    if (event->type() == QEvent::LayoutDirectionChange) followDirection();
}

// An empty field runs in the window's direction: in Arabic the caret waits at the right. Once
// there is text, its first letter decides the direction of each line, as before.
void ComposerField::followDirection() {
    const Qt::LayoutDirection wanted = document()->isEmpty() ? layoutDirection() : Qt::LayoutDirectionAuto;
    QTextOption option = document()->defaultTextOption();
    // This runs at every text change, so an unchanged direction leaves the document's options
    // untouched.
    if (option.textDirection() == wanted) return;
    option.setTextDirection(wanted);
    document()->setDefaultTextOption(option);
}
