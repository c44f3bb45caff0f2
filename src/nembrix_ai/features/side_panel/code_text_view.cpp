/*
 * Shows code read-only, painting the lines in view and letting the user select and copy text.
 * setCode() records where each line starts, setSpans() adds colour runs by position, and
 * layoutOf() builds a line's layout when painting, hit testing or caret placement first needs it.
 * Mouse, keyboard and screen reader input all end in setSelection(), which moves the anchor and
 * the caret, repaints and notifies accessibility. Positions are offsets into the whole code, and
 * scroll bar values are pixels. Spans belong to the code already set, so setCode() comes before
 * setSpans().
 */
#include "nembrix_ai/features/side_panel/code_text_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Lines kept laid out: a tall screen and the lines scrolled past just before.
constexpr int kKeptLayouts = 400;

// Marks count as part of a word, so a letter followed by a combining accent isn't split by a
// double click.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark(); }

// What screen readers read of the code. Every answer takes the piece asked for: the whole
// text is shared rather than copied, and words and lines are found around the offset (in at
// most a few thousand characters of its line), never by a pass over all the code.
class CodeTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is that of a text field; state() then tells readers it can't be edited.
    explicit CodeTextAccessible(CodeTextView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The text interface is the second base class, so the pointer must be cast to it before it
    // becomes a void pointer; the base class answers for the other interfaces.
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return view()->code();
        return QAccessibleWidget::text(t);
    }

    // The view has one selection, so only index 0 has a range. The offsets come out in text order
    // even when the caret lies before the anchor, and both are 0 when there is nothing to report.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !view()->hasSelection()) return;
        *startOffset = int(std::min(view()->anchor(), view()->cursorPosition()));
        *endOffset = int(std::max(view()->anchor(), view()->cursorPosition()));
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    // With room for one selection only, adding one replaces the present one.
    void addSelection(int startOffset, int endOffset) override { view()->setSelection(startOffset, endOffset); }
    // Removing collapses the selection onto the caret, which stays where it is.
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) view()->setSelection(view()->cursorPosition(), view()->cursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) view()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return int(view()->cursorPosition()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }
    // Offsets outside the code are pulled into it, and a reversed range gives empty text: 10 to 5
    // becomes 10 to 10.
    QString text(int startOffset, int endOffset) const override {
        const QString &code = view()->code();
        const qsizetype from = std::clamp<qsizetype>(startOffset, 0, code.size());
        const qsizetype to = std::clamp<qsizetype>(endOffset, from, code.size());
        return code.mid(from, to - from);
    }
    int characterCount() const override { return int(view()->code().size()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override {
        const auto [from, to] = unitAt(offset, type);
        return piece(from, to, startOffset, endOffset);
    }
    // Finds the unit at the offset, then the one holding the character just before it. In "ab cd"
    // with words, offset 3 lies in [3, 5), so the answer is the space, [2, 3). At the first unit
    // the answer is empty, at 0.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override {
        const qsizetype start = unitAt(offset, type).first;
        if (start <= 0) return piece(0, 0, startOffset, endOffset);
        const auto [from, to] = unitAt(int(start - 1), type);
        return piece(from, to, startOffset, endOffset);
    }
    // A unit's end is exclusive, so it is also the first character of the next unit. In "ab cd"
    // offset 0 gives end 2 and then the space, [2, 3). Past the last unit the answer is empty, at
    // the end of the code.
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override {
        const qsizetype end = unitAt(offset, type).second;
        const qsizetype size = view()->code().size();
        if (end >= size) return piece(size, size, startOffset, endOffset);
        const auto [from, to] = unitAt(int(end), type);
        return piece(from, to, startOffset, endOffset);
    }

    // The width is the distance to the caret place after the character. At a line's end there is
    // no further place on that line, so the average character width stands in, and the width is at
    // least 1 pixel.
    QRect characterRect(int offset) const override {
        CodeTextView *v = view();
        offset = clamped(offset);
        const QRect r = v->cursorRect(offset);
        const qsizetype next = std::min<qsizetype>(offset + 1, v->lineEnd(v->lineOf(offset)));
        const int right = next > offset ? v->cursorRect(next).left() : r.left() + v->fontMetrics().averageCharWidth();
        return QRect(v->viewport()->mapToGlobal(r.topLeft()), QSize(std::max(1, right - r.left()), r.height()));
    }
    // The point is in screen coordinates; -1 means it lies outside the viewport.
    int offsetAtPoint(const QPoint &point) const override {
        CodeTextView *v = view();
        const QPoint at = v->viewport()->mapFromGlobal(point);
        return v->viewport()->rect().contains(at) ? int(v->positionAt(at)) : -1;
    }
    // The end is scrolled to first and the start last, so the start is what stays in view when
    // both don't fit.
    void scrollToSubstring(int startIndex, int endIndex) override {
        view()->ensureVisible(clamped(endIndex));
        view()->ensureVisible(clamped(startIndex));
    }
    // Colours aren't reported: the answer is no attributes over an empty range.
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // Words, sentences and characters are looked for this far around the offset in its line.
    static constexpr qsizetype kReach = 4096;

    // The cast holds because codeTextAccessible() creates this object for a CodeTextView only.
    CodeTextView *view() const { return static_cast<CodeTextView *>(widget()); }
    // Readers may ask about any offset: the view's own calls take those in the code only.
    int clamped(int offset) const { return int(std::clamp<qsizetype>(offset, 0, view()->code().size())); }

    QString piece(qsizetype from, qsizetype to, int *startOffset, int *endOffset) const {
        *startOffset = int(from);
        *endOffset = int(to);
        return view()->code().mid(from, to - from);
    }

    // The unit of `type` that holds the character at `offset`, as [start, end).
    std::pair<qsizetype, qsizetype> unitAt(int offset, QAccessible::TextBoundaryType type) const {
        const CodeTextView *v = view();
        const QString &code = v->code();
        const qsizetype size = code.size();
        // This also settles empty code, so the steps below have at least one character.
        if (type == QAccessible::NoBoundary || size == 0) return {0, size};
        const qsizetype at = std::clamp<qsizetype>(offset, 0, size);
        const int line = v->lineOf(at);
        const qsizetype lineFrom = v->lineStart(line);
        const qsizetype lineTo = line + 1 < v->lineCount() ? v->lineStart(line + 1) : size; // with its line feed
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) return {lineFrom, lineTo};
        // No character stands at the end of the code, so the unit there is empty. The line case
        // comes before this, so a caret at the end can still have its line read.
        if (at == size) return {size, size};
        // At offset 10000 of a line spanning 0 to 20000 the window is [5904, 14096). A unit
        // reaching beyond the window is cut at its edge, which bounds the work on very long lines.
        const qsizetype from = std::max(lineFrom, at - kReach), to = std::min(lineTo, at + kReach);
        QTextBoundaryFinder::BoundaryType kind = QTextBoundaryFinder::Grapheme;
        if (type == QAccessible::WordBoundary) kind = QTextBoundaryFinder::Word;
        else if (type == QAccessible::SentenceBoundary) kind = QTextBoundaryFinder::Sentence;
        const QStringView window = QStringView(code).mid(from, to - from);
        // The finder reads the window in place, so its positions count from the window's start;
        // `from` is added back on return.
        QTextBoundaryFinder finder(kind, window.data(), int(window.size()));
        finder.setPosition(int(at - from));
        // An offset already on a boundary starts its own unit; stepping back from there would give
        // the unit before.
        const qsizetype start = finder.isAtBoundary() ? at - from : std::max<qsizetype>(0, finder.toPreviousBoundary());
        // The search backwards may have moved the finder, so it is put back before searching
        // forwards.
        finder.setPosition(int(at - from));
        qsizetype end = finder.toNextBoundary();
        // A negative answer means no boundary was found ahead, so the unit runs to the window's
        // end.
        if (end < 0) end = window.size();
        return {from + start, from + end};
    }
};

// Qt asks this for other objects too; null leaves them to other factories. The name compared is
// the class name as Qt's meta-object system gives it, so renaming the class means changing it
// here.
QAccessibleInterface *codeTextAccessible(const QString &className, QObject *object) {
    if (className == QLatin1String("CodeTextView") && object && object->isWidgetType())
        return new CodeTextAccessible(static_cast<CodeTextView *>(object));
    return nullptr;
}

} // namespace

CodeTextView::CodeTextView(QWidget *parent) : QAbstractScrollArea(parent), layouts_(kKeptLayouts) {
    // The static makes the installation happen once per process, with the first view; the comma
    // expression only supplies a value to initialise it.
    static const bool accessible = (QAccessible::installFactory(codeTextAccessible), true);
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // A pointer resting outside the view sends no move events, so every 50 ms the timer repeats
    // the drag at the last point, up to 20 steps a second.
    autoScroll_.setInterval(50);
    connect(&autoScroll_, &QTimer::timeout, this, [this] {
        if (dragging_) dragTo(dragPoint_);
    });
    // Line height and character widths must be set before anything is painted or hit tested, since
    // those divide by the line height.
    measure();
}

CodeTextView::~CodeTextView() = default;

// Replaces the code and resets all that was derived from the old one: colours, layouts, selection,
// width and scroll position.
void CodeTextView::setCode(const QString &code) {
    const QString before = code_; // shared, not copied
    code_ = code;
    lineStarts_.assign(1, 0);
    longestLine_ = 0;
    const QStringView text(code_);
    // Each line feed starts a new line: "a\nbc" gives starts 0 and 2 and a longest line of 2. Code
    // ending in a line feed gets an empty last line.
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(QLatin1Char('\n'), from);
        longestLine_ = std::max(longestLine_, (at < 0 ? text.size() : at) - from);
        if (at < 0) break;
        lineStarts_.push_back(at + 1);
        from = at + 1;
    }
    // Runs hold positions in the old code and layouts hold its text by line number, so neither may
    // outlive it.
    runs_.clear();
    layouts_.clear();
    anchor_ = position_ = 0;
    // Starts again from the estimate, dropping what wide lines of the old code had added.
    contentWidth_ = estimatedWidth();
    updateScrollBars();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
    // The change is reported as the whole old text replaced by the new one at offset 0, and only
    // built when an accessibility client is active.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, before, code_);
        QAccessible::updateAccessibility(&event);
    }
}

// Turns consecutive spans into runs that hold just a start and a colour; each lasts until the next
// one starts. "int" in blue followed by " x" without a colour gives runs at 0 and 3. Neighbours of
// the same colour share one run.
void CodeTextView::setSpans(const HighlightSpans &spans) {
    std::vector<Run> runs;
    runs.reserve(size_t(spans.size()));
    qsizetype at = 0;
    for (const HighlightSpan &span : spans) {
        if (span.text.isEmpty()) continue;
        if (runs.empty() || runs.back().color != span.color) runs.push_back({at, span.color});
        at += span.text.size();
    }
    // Spans whose texts don't add up to the code's length are ignored, and the colours stay as
    // they were; otherwise the runs could point past the code.
    if (at != code_.size()) return;
    // A single run without a colour says the same as no runs at all.
    if (runs.size() == 1 && !runs.front().color.isValid()) runs.clear();
    runs_ = std::move(runs);
    // Colours are part of each kept layout, so the lines must be laid out again.
    layouts_.clear();
    viewport()->update();
}

// Layouts can stay: the base colour is the painter's pen, set at each paint, and not one of their
// formats.
void CodeTextView::setBaseColor(const QColor &color) {
    if (base_ == color) return;
    base_ = color;
    viewport()->update();
}

// The text comes without its line break; a line number out of range gives an empty string.
QString CodeTextView::lineText(int line) const {
    if (line < 0 || line >= lineCount()) return {};
    return code_.mid(lineStarts_[size_t(line)], lineEnd(line) - lineStarts_[size_t(line)]);
}

// The run holding a position is the last one starting at or before it: with runs at 0 and 3,
// position 2 belongs to the first. Without a run, or with one that has no colour, the base colour
// applies.
QColor CodeTextView::colorAt(qsizetype position) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), position,
                                        [](qsizetype p, const Run &run) { return p < run.start; });
    if (after == runs_.begin() || !std::prev(after)->color.isValid()) return base_;
    return std::prev(after)->color;
}

int CodeTextView::lineOf(qsizetype position) const {
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
    return int(std::distance(lineStarts_.begin(), after)) - 1;
}

// Where the line's text ends: before its line break, and before a carriage return ending it.
qsizetype CodeTextView::lineEnd(int line) const {
    qsizetype end = size_t(line + 1) < lineStarts_.size() ? lineStarts_[size_t(line + 1)] - 1 : code_.size();
    // "ab\r\n" ends at 2, not 3. The comparison with the line's start keeps an empty line from
    // looking at the character before it.
    if (end > lineStarts_[size_t(line)] && code_.at(end - 1) == QLatin1Char('\r')) --end;
    return end;
}

// Returns the line's layout, building and keeping it if needed. The cache owns it and may delete
// it when another line is inserted, so callers use the pointer at once and don't hold it across a
// call for another line. Text past maxShownLineLength is left out, so a column must be limited to
// the layout's text length.
QTextLayout *CodeTextView::layoutOf(int line) const {
    if (QTextLayout *kept = layouts_.object(line)) return kept;
    const qsizetype start = lineStarts_[size_t(line)];
    const qsizetype length = std::min(lineEnd(line) - start, maxShownLineLength);
    QString text = code_.mid(start, length);
    // Separators would break the line in two; one character stands for each, so that
    // positions in the layout stay positions in the code.
    for (QChar &c : text)
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    auto *layout = new QTextLayout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight); // code reads left to right in every language
    // A tab stop is four digits wide.
    option.setTabStopDistance(4 * advance_);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    QList<QTextLayout::FormatRange> colours;
    // Finds the first run starting after the line's start, then steps back one, since the run
    // before may have begun on an earlier line and reach into this one.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), start,
                                [](qsizetype p, const Run &r) { return p < r.start; });
    if (run != runs_.begin()) --run;
    for (; run != runs_.end() && run->start < start + length; ++run) {
        // Uncoloured text gets no format and so takes the painter's pen, which carries the base
        // colour.
        if (!run->color.isValid()) continue;
        const qsizetype from = std::max(run->start, start);
        // For a line starting at 10 with length 5, a run starting at 8 with the next at 12 is cut
        // to [10, 12), which becomes start 0 and length 2 in the layout.
        const qsizetype to = std::next(run) == runs_.end() ? start + length : std::min(std::next(run)->start, start + length);
        if (to <= from) continue;
        QTextLayout::FormatRange range;
        range.start = int(from - start);
        range.length = int(to - from);
        range.format.setForeground(run->color);
        colours.append(range);
    }
    layout->setFormats(colours);
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    if (textLine.isValid()) {
        textLine.setLineWidth(1e7);
        textLine.setPosition(QPointF(0, textTop_));
    }
    layout->endLayout();
    // Tabs and wide characters can make a line wider than estimated. The width only grows here;
    // setCode() and measure() set it back.
    if (textLine.isValid() && int(std::ceil(textLine.naturalTextWidth())) > contentWidth_) {
        contentWidth_ = int(std::ceil(textLine.naturalTextWidth()));
        // Not while painting: the range changes on the next pass of the event loop.
        auto *self = const_cast<CodeTextView *>(this);
        // Passing the view as context drops the queued call if the view is destroyed first.
        QMetaObject::invokeMethod(self, [self] { self->updateScrollBars(); }, Qt::QueuedConnection);
    }
    layouts_.insert(line, layout);
    return layout;
}

// Derives every size from the font, so it must run again whenever the font changes. Kept layouts
// were made with the old font and go too.
void CodeTextView::measure() {
    const QFontMetricsF metrics(font());
    // 1.5 times the font's size, as the code blocks of answers space their lines, not its height.
    const double size = font().pixelSize() > 0 ? font().pixelSize() : font().pointSizeF() * logicalDpiY() / 72.0;
    // A 14 pixel font gives 21 pixel lines. A font sized in points has no pixel size and is
    // converted first: 10 points at 96 dpi is about 13.3 pixels, giving 20. At least 1, because
    // the height is a divisor.
    lineHeight_ = std::max(1, int(std::round(size * 1.5)));
    // Centres the text in its line: a font 17 pixels high in a 21 pixel line starts 2 pixels down.
    textTop_ = (lineHeight_ - int(std::round(metrics.height()))) / 2;
    advance_ = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('0')));
    charWidth_ = int(std::ceil(advance_));
    layouts_.clear();
    contentWidth_ = estimatedWidth();
    updateScrollBars();
}

// The longest line in digits of the code font: exact for plain code, and corrected by the lines
// laid out (tabs, wide characters).
int CodeTextView::estimatedWidth() const {
    // 80 characters at 8.4 pixels give 672. Longer lines count only up to the length that
    // layoutOf() shows.
    return int(std::ceil(qreal(std::min(longestLine_, maxShownLineLength)) * advance_));
}

void CodeTextView::updateScrollBars() {
    const QSize page = viewport()->size();
    // Computed in 64 bits, as many lines times their height can exceed an int. The limit of half
    // an int's range below leaves room for adding viewport coordinates to the scroll value.
    const qint64 height = qint64(lineCount()) * lineHeight_;
    verticalScrollBar()->setRange(0, int(std::clamp<qint64>(height - page.height(), 0, INT_MAX / 2)));
    verticalScrollBar()->setPageStep(page.height());
    verticalScrollBar()->setSingleStep(lineHeight_);
    // Room for the caret after the longest line.
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ + charWidth_ - page.width()));
    horizontalScrollBar()->setPageStep(page.width());
    horizontalScrollBar()->setSingleStep(charWidth_ * 2);
}

// Paints just the lines that touch the exposed area, so the cost depends on the area and not on
// the length of the code.
void CodeTextView::paintEvent(QPaintEvent *event) {
    QPainter p(viewport());
    const QRect area = event->rect();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    const int first = std::max(0, (top + area.top()) / lineHeight_);
    const int last = std::min(lineCount() - 1, (top + area.bottom()) / lineHeight_);
    const qsizetype from = std::min(anchor_, position_), to = std::max(anchor_, position_);
    const QPalette &pal = palette();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    // Text without a format of its own is drawn with this pen.
    p.setPen(base_.isValid() ? base_ : pal.color(QPalette::Text));
    for (int line = first; line <= last; ++line) {
        QTextLayout *layout = layoutOf(line);
        const qsizetype start = lineStarts_[size_t(line)];
        const qsizetype shown = layout->text().size();
        const QPointF at(-left, qreal(line) * lineHeight_ - top);
        QList<QTextLayout::FormatRange> selection;
        // A selection ending exactly at this line's start doesn't touch it, while one starting at
        // the end of its text does, so that its line break can be marked.
        if (to > start && from <= start + shown) {
            QTextLayout::FormatRange range;
            // For a line at 10 showing 5 characters, a selection of [12, 30) gives start 2 and
            // length 3.
            range.start = int(std::max<qsizetype>(from - start, 0));
            range.length = int(std::min(to - start, shown) - range.start);
            range.format.setBackground(pal.brush(group, QPalette::Highlight));
            range.format.setForeground(pal.brush(group, QPalette::HighlightedText));
            if (range.length > 0) selection.append(range);
            // The line break taken too: a narrow mark after the text.
            const qsizetype next = size_t(line + 1) < lineStarts_.size() ? lineStarts_[size_t(line + 1)] : -1;
            if (next > 0 && to >= next && layout->lineCount() > 0)
                p.fillRect(QRectF(at.x() + layout->lineAt(0).naturalTextWidth(), at.y(), charWidth_ / 2.0, lineHeight_),
                           pal.brush(group, QPalette::Highlight));
        }
        layout->draw(&p, at, selection, QRectF(area));
        // The caret shows only with focus, and not when it stands in the part of a long line that
        // isn't laid out.
        if (hasFocus() && lineOf(position_) == line && position_ - start <= shown)
            layout->drawCursor(&p, at, int(position_ - start));
    }
}

void CodeTextView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // The ranges depend on the viewport's size.
    updateScrollBars();
}

void CodeTextView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    // A new font changes every measure, while palette colours are read at paint time and need only
    // a repaint.
    if (event->type() == QEvent::FontChange) measure();
    else if (event->type() == QEvent::PaletteChange) viewport()->update();
}

// Painting reads the scroll values itself, so a scroll just repaints; lines still in the cache
// aren't laid out again.
void CodeTextView::scrollContentsBy(int, int) { viewport()->update(); }

qsizetype CodeTextView::positionAt(QPoint point) const {
    const qint64 y = qint64(point.y()) + verticalScrollBar()->value();
    if (y < 0) return 0;
    const int line = int(std::min<qint64>(y / lineHeight_, lineCount() - 1));
    if (y >= qint64(lineCount()) * lineHeight_) return code_.size();
    QTextLayout *layout = layoutOf(line);
    if (layout->lineCount() == 0) return lineStarts_[size_t(line)];
    // Picks the nearer edge of the character under the point, so a click on its right half lands
    // after it.
    const int column = layout->lineAt(0).xToCursor(point.x() + horizontalScrollBar()->value());
    return lineStarts_[size_t(line)] + std::clamp<qsizetype>(column, 0, layout->text().size());
}

// The answer is in viewport coordinates, one pixel wide and a full line high. A position beyond a
// line's shown text stands at the end of that text.
QRect CodeTextView::cursorRect(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, code_.size());
    const int line = lineOf(position);
    QTextLayout *layout = layoutOf(line);
    const qsizetype column = std::min(position - lineStarts_[size_t(line)], layout->text().size());
    const qreal x = layout->lineCount() > 0 ? layout->lineAt(0).cursorToX(int(column)) : 0;
    return QRect(int(std::round(x)) - horizontalScrollBar()->value(), line * lineHeight_ - verticalScrollBar()->value(),
                 1, lineHeight_);
}

// The anchor stays put while the position, which is the caret, moves; they may come in either
// order and are limited to the code. It doesn't scroll: callers that need the caret in view call
// ensureVisible() afterwards.
void CodeTextView::setSelection(qsizetype anchor, qsizetype position) {
    const qsizetype was = position_;
    const bool had = hasSelection();
    anchor_ = std::clamp<qsizetype>(anchor, 0, code_.size());
    position_ = std::clamp<qsizetype>(position, 0, code_.size());
    viewport()->update();
    if (!QAccessible::isActive()) return;
    // The earlier state counts too, so that clearing a selection is reported and not only making
    // one. A caret that moves with no selection before or after sends the plain cursor event.
    if (hasSelection() || had) {
        QAccessibleTextSelectionEvent event(this, int(std::min(anchor_, position_)), int(std::max(anchor_, position_)));
        event.setCursorPosition(int(position_));
        QAccessible::updateAccessibility(&event);
    } else if (position_ != was) {
        QAccessibleTextCursorEvent event(this, int(position_));
        QAccessible::updateAccessibility(&event);
    }
}

void CodeTextView::selectAll() {
    setSelection(0, code_.size());
    selectionToPrimary();
}

// Taken from the code and not from the layouts, so tabs, line breaks and text beyond the shown
// length come out as they are.
QString CodeTextView::selectedText() const {
    const qsizetype from = std::min(anchor_, position_), to = std::max(anchor_, position_);
    return code_.mid(from, to - from);
}

// Without a selection the clipboard keeps what it has.
void CodeTextView::copy() const {
    if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

// For platforms with a selection clipboard, pasted with the middle button on X11. Called when a
// selection is finished and not from setSelection(), so a drag doesn't rewrite the clipboard at
// every move.
void CodeTextView::selectionToPrimary() const {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

void CodeTextView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype at = positionAt(event->position().toPoint());
    // Shift extends the selection from where it was anchored.
    setSelection((event->modifiers() & Qt::ShiftModifier) ? anchor_ : at, at);
    dragging_ = true;
    // Kept so that the timer has a point even before the first move.
    dragPoint_ = event->position().toPoint();
    event->accept();
}

void CodeTextView::mouseMoveEvent(QMouseEvent *event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragPoint_ = event->position().toPoint();
    dragTo(dragPoint_);
    // Outside the view the selection goes on growing as the view scrolls.
    if (viewport()->rect().contains(dragPoint_)) autoScroll_.stop();
    else if (!autoScroll_.isActive()) autoScroll_.start();
}

// Scrolls one step for each side the point has passed, a line or two characters, then extends the
// selection. It must scroll first, since positionAt() reads the scroll values.
void CodeTextView::dragTo(QPoint point) {
    const QRect r = viewport()->rect();
    if (point.y() < r.top()) verticalScrollBar()->setValue(verticalScrollBar()->value() - lineHeight_);
    else if (point.y() > r.bottom()) verticalScrollBar()->setValue(verticalScrollBar()->value() + lineHeight_);
    if (point.x() < r.left()) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - charWidth_ * 2);
    else if (point.x() > r.right()) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + charWidth_ * 2);
    setSelection(anchor_, positionAt(point));
}

void CodeTextView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    autoScroll_.stop();
    selectionToPrimary();
}

// Selects the word under the pointer within its line: in "foo_bar = 1" a double click inside the
// name takes "foo_bar", one on the equals sign just that sign. At the end of a line nothing is
// selected. Dragging isn't started, so moving on doesn't change the word.
void CodeTextView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const qsizetype at = positionAt(event->position().toPoint());
    const int line = lineOf(at);
    const qsizetype start = lineStarts_[size_t(line)], end = lineEnd(line);
    qsizetype from = at, to = at;
    if (to < end && isWordChar(code_.at(to))) {
        while (from > start && isWordChar(code_.at(from - 1))) --from;
        while (to < end && isWordChar(code_.at(to))) ++to;
    } else if (to < end) {
        ++to; // a space or a sign on its own
    }
    setSelection(from, to);
    selectionToPrimary();
}

void CodeTextView::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const int line = lineOf(position_);
    const qsizetype column = position_ - lineStarts_[size_t(line)];
    // At least one line, so that the page keys still move in a view lower than a line.
    const int pageLines = std::max(1, viewport()->height() / lineHeight_);
    // Keeps the column on another line, or takes that line's end when it is shorter: column 10
    // moved to a line of 4 characters lands at 4. Line numbers are limited, so moving up from the
    // first line stays there.
    const auto onLine = [&](int to) {
        to = std::clamp(to, 0, lineCount() - 1);
        return lineStarts_[size_t(to)] + std::min(column, lineEnd(to) - lineStarts_[size_t(to)]);
    };
    // Pairs the key that moves the caret with the one that extends the selection to the same
    // place.
    struct Move {
        QKeySequence::StandardKey plain, extend;
        qsizetype to;
    };
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, std::min(position_ + 1, code_.size())},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, std::max<qsizetype>(position_ - 1, 0)},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, onLine(line + 1)},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, onLine(line - 1)},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, onLine(line + pageLines)},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, onLine(line - pageLines)},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, lineStarts_[size_t(line)]},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, lineEnd(line)},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, 0},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, code_.size()},
    };
    // Matching against standard keys follows the platform's own bindings.
    for (const Move &move : moves) {
        if (event->matches(move.plain) || event->matches(move.extend)) {
            moveTo(move.to, event->matches(move.extend));
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// A plain move puts the anchor on the caret, dropping any selection; extending leaves the anchor.
// Only an extended selection goes to the selection clipboard.
void CodeTextView::moveTo(qsizetype position, bool extend) {
    setSelection(extend ? anchor_ : position, position);
    ensureVisible(position);
    if (extend) selectionToPrimary();
}

void CodeTextView::ensureVisible(qsizetype position) {
    const int line = lineOf(position);
    const int y = line * lineHeight_;
    QScrollBar *v = verticalScrollBar();
    if (y < v->value()) v->setValue(y);
    else if (y + lineHeight_ > v->value() + viewport()->height()) v->setValue(y + lineHeight_ - viewport()->height());
    QTextLayout *layout = layoutOf(line);
    if (layout->lineCount() == 0) return;
    const qsizetype column = std::min(position - lineStarts_[size_t(line)], layout->text().size());
    const int x = int(layout->lineAt(0).cursorToX(int(column)));
    QScrollBar *h = horizontalScrollBar();
    // Sideways it leaves four characters of room, so the text around the caret shows too: at 8
    // pixels a character, a caret at 100 left of the view scrolls to 68.
    if (x < h->value()) h->setValue(std::max(0, x - charWidth_ * 4));
    else if (x + charWidth_ > h->value() + viewport()->width()) h->setValue(x + charWidth_ * 4 - viewport()->width());
}

void CodeTextView::contextMenuEvent(QContextMenuEvent *event) {
    // The texts and keys of Qt's own read-only text menu, in the language Qt was given.
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu must delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this,
                                          [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu->addSeparator();
    QAction *all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this,
                                   [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!code_.isEmpty());
    menu->popup(event->globalPos());
}

// Focus decides the selection's colour group and whether the caret is drawn, so gaining or losing
// it repaints the view.
void CodeTextView::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void CodeTextView::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
