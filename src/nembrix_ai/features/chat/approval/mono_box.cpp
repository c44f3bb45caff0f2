/*
 * Shows plain text in a read-only text view whose height follows its content, and paints the panel
 * behind it. A new text, a theme change and a new parent lead to render(), which rebuilds the
 * document from the stored text and ends in fit(). fit() measures the filled document and fixes
 * the view's height, so it has to come last; a resize repeats it without a rebuild. MonoBox
 * supplies the padding that fit() takes off the height limit.
 */
#include "nembrix_ai/features/chat/approval/mono_box.h"

#include "toolkit/fonts.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFontSize = 14;
// Percent of the line's natural height, not of the font's pixel size.
constexpr int kLineHeightPercent = 150;

} // namespace

QFont MonoTextView::monoFont() {
    QFont font(toolkit::fontFamilies::mono);
    font.setPixelSize(int(kFontSize));
    font.setStyleHint(QFont::Monospace);
    return font;
}

MonoTextView::MonoTextView(QWidget *parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The view fills no background of its own, so the shape MonoBox paints shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    // Code reads left to right in every language.
    setLayoutDirection(Qt::LeftToRight);
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    document()->setDefaultTextOption(option);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this] { render(); });
}

void MonoTextView::setText(const QString &text) {
    text_ = text;
    render();
}

QString MonoTextView::text() const { return document()->toPlainText(); }

// A cleared document still holds one empty block. The first line formats that block, since
// inserting another would leave a blank line on top.
void MonoTextView::startBlock(QTextCursor &cursor, bool first, const QColor &background) {
    QTextBlockFormat block;
    block.setLineHeight(kLineHeightPercent, QTextBlockFormat::ProportionalHeight);
    if (background.isValid()) block.setBackground(background);
    if (first)
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block);
}

void MonoTextView::render() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    document()->clear();
    document()->setDefaultFont(monoFont());
    QTextCursor cursor(document());
    QTextCharFormat format;
    format.setFont(monoFont());
    format.setForeground(theme.colorScheme.onSurface);
    // An empty text gives one empty line, and "a\nb\n" gives three, the last of them empty.
    const QStringList lines = text_.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        startBlock(cursor, i == 0);
        cursor.insertText(lines[i], format);
    }
    fit();
}

void MonoTextView::fit() {
    // Lines never wrap, and the document is at least as wide as the box so
    // that line backgrounds run across all of it.
    const QFontMetricsF metrics(monoFont());
    qreal natural = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        natural = std::max(natural, metrics.horizontalAdvance(block.text()));
    // A widest line of 311.2 pixels gives 312 + 2 = 314; in a viewport of 300 the document is then
    // 314 wide and scrolls sideways.
    const int lineWidth = int(std::ceil(natural)) + 2;
    const int width = std::max(lineWidth, viewport()->width());
    if (lineWrapMode() != QTextEdit::FixedPixelWidth || lineWrapColumnOrWidth() != width) {
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(width);
    }
    // Read after the wrap width is set, because that width decides the layout being measured.
    const int content = int(std::ceil(document()->size().height()));
    const bool sideways = lineWidth > viewport()->width() + 1;
    int h = content + (sideways ? horizontalScrollBar()->sizeHint().height() : 0);
    // With the padding above and below, the box stays within its limit: 320 - 2 * 10 = 300 for the
    // view.
    h = std::min(h, MonoBox::maxHeight - 2 * MonoBox::padding);
    // Setting the height causes another resize and so another fit(); this check ends the cycle
    // once the height is settled.
    if (h != height() || minimumHeight() != h) {
        setFixedHeight(h);
        updateGeometry();
    }
}

QSize MonoTextView::sizeHint() const { return {120, height()}; }
QSize MonoTextView::minimumSizeHint() const { return {40, height()}; }

void MonoTextView::resizeEvent(QResizeEvent *event) {
    QTextEdit::resizeEvent(event);
    fit();
}

void MonoTextView::changeEvent(QEvent *event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::ParentChange) render(); // the theme may come from the new parents
}

MonoBox::MonoBox(MonoTextView *content, QWidget *parent) : QWidget(parent), content_(content) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    // Gives the view this box as its parent, which also makes it render again through
    // changeEvent().
    column->addWidget(content_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MonoBox::paintEvent(QPaintEvent *) {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    toolkit::paintCutShape(p, QRectF(rect()), toolkit::cuts::control, theme.colorScheme.surfaceContainerHighest);
}
