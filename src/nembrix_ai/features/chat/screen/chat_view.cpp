#include "nembrix_ai/features/chat/screen/chat_view.h"

#include "nembrix_ai/features/chat/markdown/link_opener.h"
#include "nembrix_ai/features/chat/screen/chat_column_insets.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/process_memory.h"
#include "toolkit/theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <QWindow>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <cmath>

using Kind = MessageLayout::PartKind;

namespace {

constexpr int endPart = INT_MAX / 2; // a text point after every part of its message

int actionMask(const MessageActions &a) {
    return (a.onUndo ? 1 : 0) | (a.onFork ? 2 : 0) | (a.onEdit ? 4 : 0) | (a.onStronger ? 8 : 0) |
           (a.onRegenerate ? 16 : 0) | (a.onEditCancel ? 32 : 0) | (a.onEditSubmit ? 64 : 0);
}

int textLength(const MessageLayout *layout, int part) {
    const QTextDocument *doc = layout->textDocument(part);
    return doc ? std::max(0, doc->characterCount() - 1) : 0;
}

// A line of a document as it is painted: where it is, its text and the formats of its runs.
struct PaintedLine {
    QRectF rect;
    int blockFormat = -1;
    QString text;
    QList<std::pair<int, int>> runs; // (length, format index) from the line's start
    bool operator==(const PaintedLine &) const = default;
};

struct PaintedLines {
    QList<PaintedLine> lines;
    bool all = false; // every line of the blocks from `from` on: above them only margins change
};

// The last lines of a document, at most `count` and none of a block that ends before `from`, top
// to bottom; none when they reach into a table (its cells change together).
PaintedLines lastLines(const QTextDocument *doc, int count, int from) {
    PaintedLines painted;
    QList<PaintedLine> &out = painted.lines;
    bool cut = false;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    struct Run {
        int start, end, format;
    };
    QList<Run> runs;
    QTextBlock b = doc->lastBlock();
    for (; b.isValid() && !cut && b.position() + b.length() > from; b = b.previous()) {
        if (QTextCursor(b).currentTable()) return {};
        const QTextLayout *lines = b.layout();
        const QRectF box = layout->blockBoundingRect(b);
        // Read once per block: a streamed paragraph may be long, and only its last lines are asked for.
        const QString text = b.text();
        runs.clear();
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int start = f.position() - b.position();
            runs.append({start, start + f.length(), f.charFormatIndex()});
        }
        qsizetype run = runs.size() - 1; // the last run that may meet the line, lines taken bottom up
        for (int i = lines->lineCount() - 1; i >= 0; --i) {
            if (out.size() == count) {
                cut = true;
                break;
            }
            const QTextLine line = lines->lineAt(i);
            PaintedLine p;
            p.rect = QRectF(box.left() + line.x(), box.top() + line.y(), line.naturalTextWidth(), line.height());
            p.blockFormat = b.blockFormatIndex();
            const int from = line.textStart(), to = from + line.textLength();
            p.text = text.mid(from, to - from);
            while (run >= 0 && runs[run].start >= to && runs[run].start > from) --run;
            for (qsizetype r = run; r >= 0 && runs[r].end > from; --r)
                if (runs[r].start < to) p.runs.prepend({std::min(runs[r].end, to) - std::max(runs[r].start, from), runs[r].format});
            out.prepend(std::move(p));
        }
    }
    painted.all = !cut && !(b.isValid() && b.position() + b.length() > from);
    return painted;
}

// What of `changed` (document coordinates) really changed, given the document's last lines
// before the change (of the blocks from `from` on, where the update writes): a streamed answer
// writes its trailing paragraph again for each token, but only its last lines look different.
// Lines that kept their place, text and formats are left out; anything else keeps all of `changed`.
QRectF changedLines(const QTextDocument *doc, const PaintedLines &old, int from, const QRectF &changed) {
    const QList<PaintedLine> &before = old.lines;
    // A change from a block's top starts above its first line, in its margin.
    if (before.isEmpty() || changed.isEmpty() || (changed.top() < before.first().rect.top() && !old.all)) return changed;
    const PaintedLines now = lastLines(doc, int(before.size()) + 8, from);
    const QList<PaintedLine> &after = now.lines;
    // Lines above the first one read now might have changed too.
    if (after.isEmpty() || (after.first().rect.top() > before.first().rect.top() && !now.all)) return changed;
    double top = changed.bottom();
    for (const PaintedLine &line : after) {
        if (line.rect.bottom() <= changed.top()) continue;
        const auto same = std::find_if(before.cbegin(), before.cend(),
                                       [&](const PaintedLine &old) { return old.rect.top() == line.rect.top(); });
        if (same == before.cend() || !(*same == line)) {
            // The first line changed: its block's margin too.
            top = &line == &after.first() ? changed.top() : line.rect.top();
            break;
        }
    }
    // A few pixels above, for what a line's neighbour draws into it.
    top = std::max(changed.top(), top - 4);
    return QRectF(changed.left(), top, changed.width(), std::max(1.0, changed.bottom() - top));
}

} // namespace

ChatView::ChatView(MessageServices services, QWidget *parent)
    : QAbstractScrollArea(parent), services_(services), parts_(new MessagePartWidgets(viewport(), services)),
      tick_(new QTimer(this)), ahead_(new QTimer(this)), release_(new QTimer(this)),
      animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("chat-messages"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on the messages gives it the keyboard (mousePressEvent); a click on a control laid
    // over them that takes none (a code block's button) leaves it where it was.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setMouseTracking(true);
    // The view paints all of its background, so scrolling can blit.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // It paints the page's colour, not a list's: the labels of the widgets placed over it (an
    // approval card, a code block's language) draw in their own text colour, which a scroll
    // area's base role would swap for the plain text role.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(48);
    tick_->setSingleShot(true);
    tick_->setInterval(tickMs);
    connect(tick_, &QTimer::timeout, this, &ChatView::flush);
    ahead_->setSingleShot(true);
    ahead_->setInterval(0);
    connect(ahead_, &QTimer::timeout, this, &ChatView::layOutAhead);
    release_->setSingleShot(true);
    release_->setInterval(releaseAfterMs);
    connect(release_, &QTimer::timeout, this, &ChatView::releaseFar);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (animation_->state() == QAbstractAnimation::Running) setOffset(v.toInt());
    });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ChatView::applyContext);
    tops_.assign(1, topPadding);
}

ChatView::~ChatView() {
    // The part widgets go before the layouts they point into.
    delete parts_;
    parts_ = nullptr;
    for (Live &live : layouts_) live.layout->disconnect(this);
}

void ChatView::setSource(Source source) {
    source_ = std::move(source);
    reset();
}

// ---- Rows and offsets.

double ChatView::columnWidth() const {
    const QMargins m = chatColumnInsets(viewport()->width());
    return std::max(1.0, double(viewport()->width() - m.left() - m.right()));
}

double ChatView::columnLeft() const {
    return chatColumnInsets(viewport()->width()).left();
}

double ChatView::estimate(int row) const {
    return std::ceil(MessageLayout::estimateHeight(source_.message(row), columnWidth()));
}

void ChatView::recomputeTops(int from) {
    const size_t n = rows_.size();
    tops_.resize(n + 1);
    if (from <= 0) {
        from = 0;
        tops_[0] = topPadding;
    }
    for (size_t i = size_t(from); i < n; ++i)
        tops_[i + 1] = tops_[i] + rows_[i].height + (i + 1 < n ? messageGap : 0);
}

double ChatView::contentHeight() const {
    return rows_.empty() ? 0 : tops_.back() + bottomPadding;
}

int ChatView::maxOffset() const {
    return std::max(0, int(std::ceil(contentHeight())) - viewport()->height());
}

int ChatView::offset() const {
    return int(std::lround(offset_));
}

int ChatView::rowAt(double y) const {
    if (rows_.empty()) return -1;
    const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    return std::clamp(int(it - tops_.begin()) - 1, 0, int(rows_.size()) - 1);
}

int ChatView::rowOf(const QString &id) const {
    return rowIndex_.value(id, -1);
}

std::pair<int, int> ChatView::visibleRows() const {
    if (rows_.empty()) return {-1, -1};
    return {rowAt(offset_), rowAt(offset_ + viewport()->height())};
}

QRectF ChatView::messageRect(int index) const {
    if (index < 0 || index >= count()) return {};
    return QRectF(columnLeft(), top(index) - offset_, columnWidth(), rows_[size_t(index)].height);
}

bool ChatView::isMeasured(int index) const {
    return index >= 0 && index < count() && rows_[size_t(index)].measured;
}

MessageLayout *ChatView::layoutOf(const QString &id) const {
    const auto it = layouts_.constFind(id);
    return it == layouts_.cend() ? nullptr : it->layout;
}

void ChatView::syncScrollBar() {
    QScrollBar *bar = verticalScrollBar();
    quiet_ = true;
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setRange(0, maxOffset());
    bar->setValue(offset());
    quiet_ = false;
}

// Keeps what the reader looks at in place: the end, or the first visible message at the same
// height on screen.
void ChatView::setOffsetQuietly(int value) {
    offset_ = std::clamp(double(value), 0.0, double(maxOffset()));
    atEnd_ = offset_ >= maxOffset() - 0.5;
    syncScrollBar();
}

// ---- Messages in and out.

void ChatView::reset() {
    // What the reader looks at now stays in place.
    const int anchorRow = rows_.empty() ? -1 : rowAt(offset_);
    const QString anchorId = anchorRow >= 0 ? rows_[size_t(anchorRow)].id : QString();
    const double anchorDelta = anchorRow >= 0 ? offset_ - top(anchorRow) : 0;

    rows_.clear();
    rowIndex_.clear();
    const int n = source_.count ? source_.count() : 0;
    rows_.reserve(size_t(n));
    laidOutWidth_ = columnWidth();
    const QHash<QString, double> &known = heights_[int(laidOutWidth_)];
    for (int i = 0; i < n; ++i) {
        Row row;
        row.id = source_.message(i).id;
        const auto h = known.constFind(row.id);
        if (h != known.cend()) {
            row.height = *h;
            row.measured = true;
        } else {
            row.height = estimate(i);
        }
        if (!rowIndex_.contains(row.id)) rowIndex_.insert(row.id, i);
        rows_.push_back(std::move(row));
    }
    // Layouts of messages that are gone leave once their widgets are released.
    QList<MessageLayout *> gone;
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        if (!rowIndex_.contains(it.key())) {
            gone.append(it->layout);
            it = layouts_.erase(it);
        } else {
            ++it;
        }
    }
    recomputeTops();
    if (atEnd_) {
        offset_ = maxOffset();
    } else {
        const int row = rowOf(anchorId);
        offset_ = row >= 0 ? top(row) + anchorDelta : offset_;
        offset_ = std::clamp(offset_, 0.0, double(maxOffset()));
    }
    settle();
    placeParts();
    for (MessageLayout *layout : gone) {
        layout->disconnect(this);
        delete layout;
    }
    viewport()->update();
    emit offsetChanged();
}

void ChatView::refresh(int index) {
    if (index >= 0 && index < count()) {
        Row &row = rows_[size_t(index)];
        row.stale = true;
        for (QHash<QString, double> &known : heights_) known.remove(row.id);
        refreshed_.append(index);
    }
    dirtyRefresh_ = true;
    if (!tick_->isActive()) tick_->start();
}

void ChatView::flush() {
    tick_->stop();
    if (!dirtyRefresh_) return;
    dirtyRefresh_ = false;
    const int n = source_.count ? source_.count() : 0;
    if (n != count()) {
        reset();
        return;
    }
    // A message may have a new id (the service names a streamed answer): its row and layout
    // follow it, else the layout's own changes would no longer find their row.
    for (const int row : std::as_const(refreshed_))
        if (row < count() && source_.message(row).id != rows_[size_t(row)].id) rename(row, source_.message(row).id);
    for (const auto &[id, row] : renamedLayouts()) rename(row, id);
    bool moved = false;
    const double oldOffset = offset_;
    dirty_.clear();
    settling_ = true; // heights are taken below, not from each change
    for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
        const int row = rowOf(it.key());
        if (row < 0) continue;
        const double before = it->layout->height();
        applyInput(row, *it);
        rows_[size_t(row)].stale = false;
        if (!it->layout->isComplete()) continue; // being laid out ahead: not measured yet
        const double h = std::ceil(it->layout->height());
        if (h != rows_[size_t(row)].height || before != it->layout->height()) {
            rows_[size_t(row)].height = h;
            heights_[int(laidOutWidth_)].insert(it.key(), h);
            moved = true;
        }
    }
    settling_ = false;
    for (const int row : std::as_const(refreshed_)) {
        if (row >= count() || layouts_.contains(rows_[size_t(row)].id)) continue;
        rows_[size_t(row)].measured = false;
        rows_[size_t(row)].height = estimate(row);
        moved = true;
    }
    refreshed_.clear();
    const std::vector<double> oldTops = tops_;
    if (moved) {
        const int anchorRow = rowAt(offset_);
        const double anchorTop = anchorRow >= 0 ? top(anchorRow) : 0;
        recomputeTops();
        if (atEnd_) offset_ = maxOffset();
        else if (anchorRow >= 0) offset_ = std::clamp(offset_ + top(anchorRow) - anchorTop, 0.0, double(maxOffset()));
    }
    // What changed, in content coordinates (rows whose top moved change entirely).
    double changedFrom = contentHeight();
    QRectF changedArea;
    for (auto it = dirty_.cbegin(); it != dirty_.cend(); ++it) {
        const int row = rowOf(it.key());
        if (row < 0 || it->isEmpty()) continue;
        const QRectF area = it->translated(columnLeft(), top(row));
        changedArea |= area;
        changedFrom = std::min(changedFrom, area.top());
    }
    for (size_t r = 0; r < rows_.size() && r < oldTops.size(); ++r)
        if (tops_[r] != oldTops[r]) {
            changedFrom = std::min(changedFrom, r > 0 ? tops_[r - 1] : 0.0);
            changedArea = QRectF(0, changedFrom, viewport()->width(), contentHeight() - changedFrom + 1);
            break;
        }
    dirty_.clear();
    const std::vector<double> settled = tops_;
    settle();
    if (tops_ != settled) changedFrom = 0; // rows were measured only now
    syncScrollBar();
    repaintChanged(oldOffset, changedFrom, changedArea);
    placeParts();
    if (moved || oldOffset != offset_) emit offsetChanged();
}

QList<std::pair<QString, int>> ChatView::renamedLayouts() const {
    QList<std::pair<QString, int>> out;
    for (auto it = layouts_.cbegin(); it != layouts_.cend(); ++it) {
        const int row = rowOf(it.key());
        if (row >= 0 && source_.message(row).id != it.key()) out.append({source_.message(row).id, row});
    }
    return out;
}

void ChatView::rename(int row, const QString &id) {
    Row &r = rows_[size_t(row)];
    const QString old = r.id;
    if (old == id) return;
    if (rowIndex_.value(old, -1) == row) rowIndex_.remove(old);
    rowIndex_.insert(id, row);
    if (const auto it = layouts_.constFind(old); it != layouts_.cend()) {
        const Live live = *it;
        layouts_.erase(it);
        layouts_.insert(id, live);
    }
    for (QHash<QString, double> &known : heights_) known.remove(old);
    for (std::optional<TextPoint> *point : {&anchor_, &focus_})
        if (*point && (*point)->id == old) (*point)->id = id;
    r.id = id;
    r.stale = true;
}

void ChatView::repaintChanged(double oldOffset, double changedFrom, const QRectF &changedArea) {
    const int shift = int(std::lround(oldOffset - offset_));
    const int height = viewport()->height();
    if (changedFrom <= 0 || std::abs(shift) >= height || double(shift) != oldOffset - offset_) {
        viewport()->update();
        return;
    }
    // What lies above the change only moved: blit it, and paint the change.
    if (shift != 0) viewport()->scroll(0, shift);
    const QRectF area = changedArea.translated(0, -offset_).intersected(QRectF(viewport()->rect()));
    if (!area.isEmpty()) viewport()->update(area.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void ChatView::clear() {
    tick_->stop();
    ahead_->stop();
    release_->stop();
    animation_->stop();
    dirtyRefresh_ = false;
    refreshed_.clear();
    source_ = {};
    anchor_.reset();
    focus_.reset();
    statusViews_.clear();
    rows_.clear();
    rowIndex_.clear();
    parts_->clear();
    for (Live &live : layouts_) {
        live.layout->disconnect(this);
        delete live.layout;
    }
    const bool held = !layouts_.isEmpty();
    layouts_.clear();
    heights_.clear();
    if (held) toolkit::giveBackFreedMemorySoon();
    recomputeTops();
    offset_ = 0;
    atEnd_ = true;
    syncScrollBar();
    viewport()->update();
    emit offsetChanged();
}

void ChatView::setStatusView(const QString &id, QWidget *view) {
    for (auto it = statusViews_.begin(); it != statusViews_.end();) {
        if (it.key() == id || !*it) {
            if (*it && *it != view) {
                (*it)->hide();
                (*it)->removeEventFilter(this);
            }
            it = statusViews_.erase(it);
        } else {
            ++it;
        }
    }
    if (view) {
        view->setParent(viewport());
        view->installEventFilter(this);
        statusViews_.insert(id, view);
    }
    refresh(rowOf(id));
}

bool ChatView::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::LayoutRequest) {
        for (auto it = statusViews_.cbegin(); it != statusViews_.cend(); ++it) {
            if (it.value() != watched) continue;
            if (MessageLayout *layout = layoutOf(it.key()); layout && layout->isComplete())
                layout->statusViewResized();
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

ChatView::Signature ChatView::signatureOf(const MessageBubbleInput &input) const {
    Signature s;
    const Message &m = input.message;
    s.content = m.content.constData();
    s.length = m.content.size();
    s.id = m.id;
    s.status = int(m.status);
    s.active = input.active;
    s.editing = input.editing;
    s.draft = input.editDraft;
    s.actions = actionMask(input.actions);
    s.hasStatus = input.status.has_value();
    if (input.status) {
        s.startedAt = input.status->startedAt;
        s.elapsed = input.status->elapsed;
        if (input.status->task) {
            s.taskStatus = int(input.status->task->status);
            s.taskSteps = input.status->task->steps.size();
            s.approval = input.status->task->approval.has_value();
        }
        s.statusView = bool(input.status->viewHeight);
    }
    s.receipt = m.receipt.has_value();
    s.files = m.files.size();
    s.sources = m.sources.size();
    return s;
}

void ChatView::applyInput(int row, Live &live, bool inSteps) {
    MessageBubbleInput input = source_.input(row);
    Signature s = signatureOf(input);
    if (s == live.signature && live.layout->input().message.id == input.message.id) return;
    live.signature = std::move(s);
    MessageLayout *layout = live.layout;
    // A streamed answer changes only its trailing blocks: the message reports all of itself as
    // changed, its answer document knows better.
    AnswerDocument *doc = layout->answer();
    const QList<MessageLayout::Part> before = layout->parts();
    const double oldHeight = layout->height();
    // The last lines of a streaming answer, to tell which of them the new text changes.
    const PaintedLines lastBefore =
        doc && settling_ && input.active && layout->input().active ? lastLines(doc->textDocument(), 48, doc->rewritesFrom())
                                                                   : PaintedLines();
    const int rewritesFrom = doc ? doc->rewritesFrom() : 0;
    QRectF answerDirty;
    QMetaObject::Connection watch;
    if (doc)
        watch = connect(doc, &AnswerDocument::changed, this,
                        [&answerDirty, doc](const AnswerDocument::Change &c) { answerDirty |= c.rect(doc->width()); });
    if (inSteps) layout->setInputInSteps(input);
    else layout->setInput(input);
    if (watch) disconnect(watch);
    const MessageLayout::Part *answer = layout->part(Kind::answer);
    if (!doc || doc != layout->answer() || !answer || !settling_) return;
    // The parts above the answer, and its top, stay where they were (else all of it changed);
    // below it, parts that come (the action row and the receipt at the end of a stream), go or
    // move change from the answer's bottom down.
    const QList<MessageLayout::Part> &after = layout->parts();
    const int part = layout->partIndex(Kind::answer);
    if (part >= before.size()) return;
    for (int i = 0; i <= part; ++i) {
        if (before[i].kind != after[i].kind) return;
        if (i < part ? before[i].rect != after[i].rect : before[i].rect.top() != after[i].rect.top()) return;
    }
    bool below = before.size() != after.size() || oldHeight != layout->height() ||
                 before[part].rect.bottom() != answer->rect.bottom();
    for (qsizetype i = part + 1; !below && i < after.size(); ++i)
        below = before[i].kind != after[i].kind || before[i].rect != after[i].rect || before[i].key != after[i].key;
    if (!lastBefore.lines.isEmpty()) answerDirty = changedLines(doc->textDocument(), lastBefore, rewritesFrom, answerDirty);
    QRectF area = answerDirty.translated(layout->textOrigin(part));
    if (below || area.isEmpty()) {
        const double bottom = std::max(oldHeight, layout->height());
        area |= QRectF(0, answer->rect.bottom(), layout->width(), std::max(1.0, bottom - answer->rect.bottom()));
    }
    dirty_[layout->id()] = area;
}

MessageLayout *ChatView::ensureLayout(int row) {
    const MessageLayout *had = layoutOf(rows_[size_t(row)].id);
    const bool ready = had && had->isComplete();
    MessageLayout *layout = layoutFor(row, false);
    layout->completeBuild();
    if (!ready) ++madeAtOnce_;
    return layout;
}

MessageLayout *ChatView::readyLayout(int row) {
    MessageLayout *layout = layoutOf(rows_[size_t(row)].id);
    return layout && layout->isComplete() ? layout : ensureLayout(row);
}

MessageLayout *ChatView::layoutFor(int row, bool inSteps) {
    Row &r = rows_[size_t(row)];
    auto it = layouts_.find(r.id);
    if (it == layouts_.end()) {
        Live live;
        live.layout = new MessageLayout(services_, this);
        live.layout->setContext(toolkit::Theme::of(this), AppStrings::of(this), layoutDirection());
        live.layout->setWidth(laidOutWidth_ > 0 ? laidOutWidth_ : columnWidth());
        MessageLayout *layout = live.layout;
        connect(layout, &MessageLayout::changed, this,
                [this, layout](const QRectF &dirty, bool moved) { onLayoutChanged(layout, dirty, moved); });
        it = layouts_.insert(r.id, live);
        applyInput(row, *it, inSteps);
        r.stale = false;
    } else {
        if (it->layout->width() != laidOutWidth_) it->layout->setWidth(laidOutWidth_);
        // A change waiting for the tick is applied there, once for all the tokens of the
        // frame, not by a paint (a widget over the view repaints often) or a scroll before it.
        if (r.stale && !dirtyRefresh_) {
            applyInput(row, *it);
            r.stale = false;
        }
    }
    it->used = ++useCounter_;
    return it->layout;
}

bool ChatView::measure(int row) {
    Row &r = rows_[size_t(row)];
    const bool live = layouts_.contains(r.id);
    if (r.measured && !r.stale && live) {
        MessageLayout *layout = layouts_.value(r.id).layout;
        if (layout->width() == laidOutWidth_) return false;
    }
    if (r.measured && !r.stale && !live) return false; // a height from the cache: no layout needed yet
    MessageLayout *layout = ensureLayout(row);
    const double h = std::ceil(layout->height());
    r.measured = true;
    heights_[int(laidOutWidth_)].insert(r.id, h);
    if (h == r.height) return false;
    r.height = h;
    return true;
}

void ChatView::settle() {
    if (settling_ || rows_.empty()) {
        if (rows_.empty()) syncScrollBar();
        return;
    }
    settling_ = true;
    const double width = columnWidth();
    if (width != laidOutWidth_) {
        // Another width: heights seen at it before are reused, the rest estimated from the
        // old ones until measured.
        const int anchorRow = rowAt(offset_);
        const QString anchorId = rows_[size_t(anchorRow)].id;
        const double anchorFraction = rows_[size_t(anchorRow)].height > 0
                                          ? (offset_ - top(anchorRow)) / rows_[size_t(anchorRow)].height
                                          : 0;
        const double scale = laidOutWidth_ > 0 ? laidOutWidth_ / width : 1;
        laidOutWidth_ = width;
        const QHash<QString, double> &known = heights_[int(width)];
        for (Row &r : rows_) {
            const auto h = known.constFind(r.id);
            r.measured = h != known.cend();
            r.height = r.measured ? *h : std::ceil(r.height * std::clamp(scale, 0.5, 2.0));
        }
        recomputeTops();
        const int row = rowOf(anchorId);
        if (atEnd_) offset_ = maxOffset();
        else offset_ = std::clamp(top(row) + anchorFraction * rows_[size_t(row)].height, 0.0, double(maxOffset()));
    }
    const double view = viewport()->height();
    for (int pass = 0; pass < 8; ++pass) {
        const int anchorRow = rowAt(offset_);
        const double anchorDelta = offset_ - top(anchorRow);
        const int first = rowAt(std::max(0.0, offset_ - layoutMargin));
        const int last = rowAt(offset_ + view + layoutMargin);
        int changedFrom = -1;
        for (int r = first; r <= last; ++r)
            if (measure(r) && changedFrom < 0) changedFrom = r;
        if (changedFrom < 0) break;
        recomputeTops(changedFrom);
        if (atEnd_) offset_ = maxOffset();
        else offset_ = std::clamp(top(anchorRow) + anchorDelta, 0.0, double(maxOffset()));
    }
    settling_ = false;
    evict();
    syncScrollBar();
    scheduleAhead();
    if (layouts_.size() > 1) release_->start();
}

void ChatView::evict() {
    if (layouts_.size() <= layoutCacheSize) return;
    const auto [first, last] = keptRows();
    while (layouts_.size() > layoutCacheSize) {
        auto victim = layouts_.end();
        for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
            const int row = rowOf(it.key());
            if (row >= first && row <= last) continue;
            if (it->layout->input().active) continue; // the streaming answer stays
            if (victim == layouts_.end() || it->used < victim->used) victim = it;
        }
        if (victim == layouts_.end()) return;
        MessageLayout *layout = victim->layout;
        const int row = rowOf(victim.key());
        if (row >= 0) rows_[size_t(row)].stale = true;
        layouts_.erase(victim);
        layout->disconnect(this);
        delete layout;
    }
}

void ChatView::setReleaseDelay(std::chrono::milliseconds delay) {
    release_->setInterval(int(delay.count()));
}

void ChatView::releaseFar() {
    if (settling_ || dirtyRefresh_ || rows_.empty()) return;
    const auto [first, last] = keptRows();
    bool released = false;
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        const int row = rowOf(it.key());
        if ((row >= first && row <= last) || it->layout->input().active) {
            ++it;
            continue;
        }
        MessageLayout *layout = it->layout;
        if (row >= 0) rows_[size_t(row)].stale = true;
        it = layouts_.erase(it);
        layout->disconnect(this);
        delete layout;
        released = true;
    }
    if (released) toolkit::giveBackFreedMemorySoon();
}

std::pair<int, int> ChatView::keptRows() const {
    if (rows_.empty()) return {-1, -1};
    const double reach = layoutMargin + aheadDistance;
    return {rowAt(std::max(0.0, offset_ - reach)), rowAt(offset_ + viewport()->height() + reach)};
}

int ChatView::aheadRow() const {
    if (rows_.empty() || columnWidth() != laidOutWidth_) return -1;
    const auto [first, last] = keptRows();
    const auto [top, bottom] = visibleRows();
    const auto needed = [this](int r) {
        const Row &row = rows_[size_t(r)];
        if (row.stale || !row.measured) return true;
        const auto it = layouts_.constFind(row.id);
        return it == layouts_.cend() || it->layout->width() != laidOutWidth_;
    };
    // The way the reader goes first, nearest first; then the other way.
    for (int way : {direction_, -direction_}) {
        if (way > 0) {
            for (int r = bottom + 1; r <= last; ++r)
                if (needed(r)) return r;
        } else {
            for (int r = top - 1; r >= first; --r)
                if (needed(r)) return r;
        }
    }
    return -1;
}

int ChatView::pictureRow() const {
    if (rows_.empty() || columnWidth() != laidOutWidth_) return -1;
    const auto [first, last] = keptRows();
    const auto [top, bottom] = visibleRows();
    const qreal ratio = viewport()->devicePixelRatioF();
    const QColor ground = toolkit::Theme::of(this).pageBackground;
    const auto needed = [&](int r) {
        const MessageLayout *layout = layoutOf(rows_[size_t(r)].id);
        // A streaming answer's tables change with every token: they are painted as they come.
        return layout && layout->isComplete() && !layout->input().active && layout->answer() &&
               !layout->answer()->isStreaming() &&
               layout->answer()->pictureATableAhead(ratio, false, QDeadlineTimer(QDeadlineTimer::Forever), ground);
    };
    for (int way : {direction_, -direction_}) {
        if (way > 0) {
            for (int r = std::max(top, 0); r <= last; ++r)
                if (needed(r)) return r;
        } else {
            for (int r = top - 1; r >= first; --r)
                if (needed(r)) return r;
        }
    }
    return -1;
}

bool ChatView::isLayingOutAhead() const {
    return ahead_->isActive();
}

void ChatView::scheduleAhead() {
    if (!ahead_->isActive() && isVisible() && (aheadRow() >= 0 || pictureRow() >= 0)) ahead_->start();
}

// Steps of a few milliseconds, so that input and painting get their turn between them: as many
// messages as fit, a long one a part at a time.
void ChatView::layOutAhead() {
    // A change waits for the tick: the rows may not match the messages until it is applied.
    if (settling_ || dirtyRefresh_ || !isVisible() || !source_.count || source_.count() != count()) return;
    const QDeadlineTimer deadline(aheadBudget_, Qt::PreciseTimer);
    bool laidOut = false;
    do {
        // Another width: the next settle measures the screen at it first, and starts again.
        const int row = aheadRow();
        if (row < 0) {
            // All near enough is laid out: a large table about to come into view gets its
            // picture now, in steps of its own, rather than in the frames that first show it.
            const int pictured = laidOut ? -1 : pictureRow();
            if (pictured >= 0) {
                const QDeadlineTimer bands(std::min(aheadBudget_, pictureBudget), Qt::PreciseTimer);
                layoutOf(rows_[size_t(pictured)].id)
                    ->answer()
                    ->pictureATableAhead(viewport()->devicePixelRatioF(), true, bands,
                                         toolkit::Theme::of(this).pageBackground);
            }
            break;
        }
        if (!layouts_.contains(rows_[size_t(row)].id) && layouts_.size() >= layoutCacheSize) {
            // Only a layout outside the kept rows may make room; else all that fits is ready.
            const auto [first, last] = keptRows();
            bool room = false;
            for (auto it = layouts_.cbegin(); !room && it != layouts_.cend(); ++it) {
                const int r = rowOf(it.key());
                room = (r < first || r > last) && !it->layout->input().active;
            }
            if (!room) break;
        }
        const int anchorRow = rowAt(offset_);
        const double anchorDelta = offset_ - top(anchorRow);
        settling_ = true;
        // After another message, a part (a table) too long for what is left waits: the step
        // would run past its budget by all of it.
        const bool complete = layoutFor(row, true)->buildStep(deadline, laidOut);
        laidOut = true;
        const bool moved = complete && measure(row);
        settling_ = false;
        if (moved) {
            // Off screen: what the reader sees stays where it is (or at the end).
            recomputeTops(row);
            const double old = offset_;
            if (atEnd_) offset_ = maxOffset();
            else offset_ = std::clamp(top(anchorRow) + anchorDelta, 0.0, double(maxOffset()));
            syncScrollBar();
            if (old != offset_ || row > anchorRow) emit offsetChanged();
        }
        evict();
        // A long answer left unfinished has used the step, or kept a part too long for what
        // is left of it for the next one.
        if (!complete) break;
        // The next message only when a good part of the step is left.
    } while (deadline.remainingTimeNSecs() > 1'000'000);
    scheduleAhead();
}

void ChatView::onLayoutChanged(MessageLayout *layout, const QRectF &dirty, bool moved) {
    if (!layout->isComplete()) return; // being laid out ahead: neither shown nor measured yet
    if (settling_) {
        QRectF &area = dirty_[layout->id()];
        area |= moved ? QRectF(0, dirty.top(), layout->width(), std::max(layout->height() - dirty.top(), 1.0)) : dirty;
        return;
    }
    const int row = rowOf(layout->id());
    if (row < 0 || layoutOf(layout->id()) != layout) return;
    const double h = std::ceil(layout->height());
    Row &r = rows_[size_t(row)];
    if (moved || h != r.height) {
        if (h != r.height) {
            const int anchorRow = rowAt(offset_);
            const double anchorTop = top(anchorRow);
            r.height = h;
            r.measured = true;
            heights_[int(laidOutWidth_)].insert(r.id, h);
            recomputeTops(row);
            if (atEnd_) offset_ = maxOffset();
            else offset_ = std::clamp(offset_ + top(anchorRow) - anchorTop, 0.0, double(maxOffset()));
            syncScrollBar();
            emit offsetChanged();
            viewport()->update();
        } else {
            viewport()->update(QRectF(columnLeft(), top(row) - offset_ + dirty.top(), columnWidth(),
                                      viewport()->height())
                                   .toAlignedRect());
        }
        placeParts();
        return;
    }
    viewport()->update(dirty.translated(columnLeft(), top(row) - offset_).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void ChatView::placeParts() {
    if (!parts_) return;
    QList<MessagePartWidgets::Placement> placements;
    const auto [first, last] = visibleRows();
    QSet<QString> shownViews;
    for (int r = first; r >= 0 && r <= last; ++r) {
        MessageLayout *layout = layoutOf(rows_[size_t(r)].id);
        if (!layout || !layout->isComplete()) continue;
        const QPointF origin(columnLeft(), top(r) - offset_);
        placements.append({layout, origin});
        const auto view = statusViews_.constFind(layout->id());
        if (view != statusViews_.cend() && *view) {
            if (const MessageLayout::Part *part = layout->part(Kind::statusView)) {
                (*view)->setGeometry(part->rect.translated(origin).toAlignedRect());
                (*view)->show();
                (*view)->raise();
                shownViews.insert(layout->id());
            }
        }
    }
    for (auto it = statusViews_.cbegin(); it != statusViews_.cend(); ++it)
        if (*it && !shownViews.contains(it.key())) (*it)->hide();
    parts_->place(placements, QRectF(viewport()->rect()));
    checkPointerLater();
}

void ChatView::checkPointerLater() {
    if (pointerCheckQueued_) return;
    pointerCheckQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pointerCheckQueued_ = false;
            checkPointer();
        },
        Qt::QueuedConnection);
}

void ChatView::checkPointer() {
    // A held button belongs to a drag (selecting, autoscroll), which moves the pointer itself.
    if (!isVisible() || QGuiApplication::mouseButtons() != Qt::NoButton) return;
    QWidget *win = window();
    QWindow *handle = win->windowHandle();
    // A menu open over the window takes the pointer for itself.
    if (!handle || QApplication::activePopupWidget()) return;
    const QPoint global = QCursor::pos();
    const QPoint local = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(local)) return;
    // Not when something else of the window (a dialog, a sheet) stands over the messages there.
    QWidget *top = win->childAt(win->mapFromGlobal(global));
    if (top != viewport() && !viewport()->isAncestorOf(top)) return;
    QWidget *there = top == viewport() ? nullptr : top;
    bool stale = there && !there->underMouse();
    for (const QWidget *w : viewport()->findChildren<QWidget *>())
        if (w->underMouse() && w != there && !w->isAncestorOf(there)) stale = true;
    if (!there && parts_) {
        const int row = rows_.empty() ? -1 : rowAt(local.y() + offset_);
        const QString under =
            row >= 0 && messageRect(row).contains(QPointF(local)) ? rows_[size_t(row)].id : QString();
        if (under != parts_->hovered()) stale = true;
    }
    if (!stale) return;
    const QPointF inWindow = handle->mapFromGlobal(QPointF(global));
    QMouseEvent move(QEvent::MouseMove, inWindow, inWindow, QPointF(global), Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(handle, &move);
}

void ChatView::relayout() {
    applyContext();
}

void ChatView::applyContext() {
    for (Live &live : layouts_)
        live.layout->setContext(toolkit::Theme::of(this), AppStrings::of(this), layoutDirection());
    heights_.clear();
    for (Row &r : rows_) r.measured = false;
    settle();
    placeParts();
    viewport()->update();
}

// ---- Scrolling.

void ChatView::setOffset(int value) {
    const double old = offset_;
    offset_ = std::clamp(double(value), 0.0, double(maxOffset()));
    if (offset_ != old) direction_ = offset_ > old ? 1 : -1;
    atEnd_ = offset_ >= maxOffset() - 0.5;
    settle();
    atEnd_ = offset_ >= maxOffset() - 0.5;
    syncScrollBar();
    placeParts();
    viewport()->update();
    if (old != offset_) emit offsetChanged();
}

void ChatView::animateTo(int value, int ms) {
    animation_->stop();
    animation_->setDuration(std::max(1, ms));
    animation_->setStartValue(offset());
    animation_->setEndValue(value);
    animation_->start();
}

void ChatView::scrollContentsBy(int, int) {
    if (quiet_) return;
    if (animation_->state() == QAbstractAnimation::Running) animation_->stop();
    const double old = offset_;
    offset_ = verticalScrollBar()->value();
    if (offset_ != old) direction_ = offset_ > old ? 1 : -1;
    atEnd_ = offset_ >= maxOffset() - 0.5;
    const std::vector<double> before = tops_;
    settle();
    atEnd_ = offset_ >= maxOffset() - 0.5;
    // Blit when the messages on screen only moved together (heights measured off screen do not
    // count); else paint it all.
    const auto [first, last] = visibleRows();
    bool together = first >= 0 && before.size() == tops_.size();
    const double dy = together ? (top(first) - offset_) - (before[size_t(first)] - old) : 0;
    for (int r = first; together && r <= last + 1; ++r)
        together = (tops_[size_t(r)] - offset_) - (before[size_t(r)] - old) == dy;
    if (together && std::abs(dy) < viewport()->height() && dy == std::round(dy))
        viewport()->scroll(0, int(dy));
    else
        viewport()->update();
    placeParts();
    emit offsetChanged();
}

void ChatView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    if (atEnd_) offset_ = maxOffset();
    settle();
    placeParts();
    viewport()->update();
    emit offsetChanged();
}

void ChatView::paintEvent(QPaintEvent *event) {
    const std::vector<double> before = tops_;
    const double oldOffset = offset_;
    settle();
    if (tops_ != before || oldOffset != offset_) {
        // Something was measured only now: paint all of it, and place the widgets after.
        QTimer::singleShot(0, this, [self = QPointer<ChatView>(this)] {
            if (self) self->placeParts();
        });
        viewport()->update();
    }
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // The region's rectangles one by one: the strip a scroll uncovered at one edge and a widget
    // hidden at the other would otherwise make a bounding rectangle of the whole screen.
    const QRegion region = event->region();
    if (region.rectCount() > 8) {
        paintArea(painter, region.boundingRect());
        return;
    }
    for (const QRect &rect : region) {
        painter.setClipRect(rect);
        paintArea(painter, rect);
    }
}

void ChatView::paintArea(QPainter &painter, const QRectF &area) {
    const QColor ground = toolkit::Theme::of(this).pageBackground;
    painter.fillRect(area, ground);
    if (rows_.empty()) return;
    const int first = rowAt(offset_ + area.top());
    const int last = rowAt(offset_ + area.bottom());
    const double left = columnLeft();
    for (int r = first; r <= last; ++r) {
        MessageLayout *layout = readyLayout(r);
        const QPointF origin(left, top(r) - offset_);
        const QRectF clip = area.translated(-origin).intersected(QRectF(0, 0, layout->width(), layout->height()));
        if (clip.isEmpty()) continue;
        painter.save();
        painter.translate(origin);
        layout->paint(&painter, clip, selectionsFor(r, layout), ground);
        painter.restore();
    }
}

// ---- Selection.

int ChatView::compare(const TextPoint &a, const TextPoint &b) const {
    const int ra = rowOf(a.id), rb = rowOf(b.id);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (a.part != b.part) return a.part < b.part ? -1 : 1;
    if (a.position != b.position) return a.position < b.position ? -1 : 1;
    return 0;
}

bool ChatView::hasSelection() const {
    return anchor_ && focus_ && rowOf(anchor_->id) >= 0 && rowOf(focus_->id) >= 0 && compare(*anchor_, *focus_) != 0;
}

void ChatView::setSelection(const TextPoint &anchor, const TextPoint &focus) {
    anchor_ = anchor;
    focus_ = focus;
    viewport()->update();
}

void ChatView::clearSelection() {
    if (!anchor_ && !focus_) return;
    anchor_.reset();
    focus_.reset();
    viewport()->update();
}

void ChatView::selectAll() {
    if (rows_.empty()) return;
    setSelection({rows_.front().id, 0, 0}, {rows_.back().id, endPart, endPart});
}

QList<MessageLayout::Selection> ChatView::selectionsFor(int row, const MessageLayout *layout) const {
    QList<MessageLayout::Selection> out;
    if (!hasSelection()) return out;
    const bool forward = compare(*anchor_, *focus_) < 0;
    const TextPoint &s = forward ? *anchor_ : *focus_;
    const TextPoint &e = forward ? *focus_ : *anchor_;
    const int rs = rowOf(s.id), re = rowOf(e.id);
    if (row < rs || row > re) return out;
    const QList<MessageLayout::Part> &parts = layout->parts();
    for (int p = 0; p < parts.size(); ++p) {
        if (!parts[p].isPainted() || !layout->textDocument(p)) continue;
        const int len = textLength(layout, p);
        int from = 0, to = len;
        if (row == rs) {
            if (p < s.part) continue;
            if (p == s.part) from = std::min(s.position, len);
        }
        if (row == re) {
            if (p > e.part) continue;
            if (p == e.part) to = std::min(e.position, len);
        }
        if (to > from) out.append({p, from, to});
    }
    return out;
}

QString ChatView::selectedText() const {
    if (!hasSelection()) return {};
    const bool forward = compare(*anchor_, *focus_) < 0;
    const TextPoint &s = forward ? *anchor_ : *focus_;
    const TextPoint &e = forward ? *focus_ : *anchor_;
    auto *self = const_cast<ChatView *>(this);
    QStringList messages;
    for (int row = rowOf(s.id); row <= rowOf(e.id); ++row) {
        MessageLayout *layout = self->readyLayout(row);
        QStringList texts;
        for (const MessageLayout::Selection &sel : selectionsFor(row, layout))
            texts.append(layout->plainText(sel.part, sel.from, sel.to));
        if (!texts.isEmpty()) messages.append(texts.join(QLatin1Char('\n')));
    }
    self->evict();
    return messages.join(QStringLiteral("\n\n"));
}

void ChatView::copy() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

std::optional<ChatView::TextPoint> ChatView::textPointAt(QPointF position) const {
    if (rows_.empty()) return std::nullopt;
    const double y = std::clamp(position.y() + offset_, 0.0, std::max(0.0, tops_.back() - 1));
    const int row = rowAt(y);
    auto *self = const_cast<ChatView *>(this);
    MessageLayout *layout = self->readyLayout(row);
    const QPointF local(position.x() - columnLeft(), y - top(row));
    const QString &id = rows_[size_t(row)].id;
    const MessageLayout::TextPosition hit = layout->hitTest(local);
    if (hit.isValid()) return TextPoint{id, hit.part, hit.position};
    // Outside the text: the nearest text of the message, in reading order.
    const QList<MessageLayout::Part> &parts = layout->parts();
    int lastText = -1;
    for (int p = 0; p < parts.size(); ++p) {
        if (!parts[p].isPainted() || !layout->textDocument(p)) continue;
        const QRectF &rect = parts[p].rect;
        if (local.y() < rect.top()) return TextPoint{id, p, 0};
        if (local.y() < rect.bottom()) {
            const QPointF inside(std::clamp(local.x(), rect.left(), rect.right() - 1), local.y());
            const MessageLayout::TextPosition near = layout->hitTest(inside);
            if (near.isValid()) return TextPoint{id, near.part, near.position};
            const bool before = (local.x() < rect.center().x()) == (layoutDirection() == Qt::LeftToRight);
            return TextPoint{id, p, before ? 0 : textLength(layout, p)};
        }
        lastText = p;
    }
    if (lastText >= 0) return TextPoint{id, lastText, textLength(layout, lastText)};
    return std::nullopt;
}

// ---- Pointer and keys.

void ChatView::updateHover(QPointF position) {
    if (rows_.empty()) {
        parts_->setHovered(QString());
        return;
    }
    const int row = rowAt(position.y() + offset_);
    const QRectF rect = messageRect(row);
    parts_->setHovered(rect.contains(position) ? rows_[size_t(row)].id : QString());
    MessageLayout *layout = layoutOf(rows_[size_t(row)].id);
    if (layout && !layout->isComplete()) layout = nullptr;
    const AnswerDocument::Target target =
        layout && rect.contains(position) ? layout->targetAt(position - rect.topLeft()) : AnswerDocument::Target{};
    viewport()->setCursor(target.url ? Qt::PointingHandCursor : Qt::IBeamCursor);
    viewport()->setToolTip(toolkit::plainToolTip(target.toolTip)); // a source's title: never rich text
}

void ChatView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    pressPos_ = event->position();
    pressed_ = {};
    if (const int row = rowAt(event->position().y() + offset_); row >= 0) {
        const QRectF rect = messageRect(row);
        if (MessageLayout *layout = layoutOf(rows_[size_t(row)].id);
            layout && layout->isComplete() && rect.contains(event->position()))
            pressed_ = layout->targetAt(event->position() - rect.topLeft());
    }
    const std::optional<TextPoint> at = textPointAt(event->position());
    if (!at) {
        clearSelection();
        return;
    }
    if ((event->modifiers() & Qt::ShiftModifier) && anchor_) focus_ = at;
    else anchor_ = focus_ = at;
    selecting_ = true;
    viewport()->update();
}

void ChatView::mouseMoveEvent(QMouseEvent *event) {
    updateHover(event->position());
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    // Dragging past an edge scrolls.
    if (event->position().y() < 0) setOffset(offset() - 24);
    else if (event->position().y() > viewport()->height()) setOffset(offset() + 24);
    if (const std::optional<TextPoint> at = textPointAt(event->position())) focus_ = at;
    viewport()->update();
}

void ChatView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    const bool click = (event->position() - pressPos_).manhattanLength() < 4;
    if (click && pressed_.url) {
        if (const int row = rowAt(event->position().y() + offset_); row >= 0) {
            const QRectF rect = messageRect(row);
            MessageLayout *layout = layoutOf(rows_[size_t(row)].id);
            const AnswerDocument::Target t =
                layout && layout->isComplete() ? layout->targetAt(event->position() - rect.topLeft()) : AnswerDocument::Target{};
            if (t.url && t.kind == pressed_.kind && t.href == pressed_.href && t.source == pressed_.source) {
                const LinkOpener open = services_.openLink ? services_.openLink : linkOpener(this);
                open(*t.url);
            }
        }
    }
    pressed_ = {};
    // A click keeps its point (an empty selection) as the anchor that shift+click extends from.
}

void ChatView::mouseDoubleClickEvent(QMouseEvent *event) {
    const std::optional<TextPoint> at = textPointAt(event->position());
    MessageLayout *layout = at ? layoutOf(at->id) : nullptr;
    QTextDocument *doc = layout ? layout->textDocument(at->part) : nullptr;
    if (!doc) return;
    QTextCursor c(doc);
    c.setPosition(std::clamp(at->position, 0, textLength(layout, at->part)));
    c.select(QTextCursor::WordUnderCursor);
    setSelection({at->id, at->part, c.selectionStart()}, {at->id, at->part, c.selectionEnd()});
}

void ChatView::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    if (event->key() == Qt::Key_Home && !(event->modifiers() & ~Qt::KeypadModifier)) {
        setOffset(0);
        return;
    }
    if (event->key() == Qt::Key_End && !(event->modifiers() & ~Qt::KeypadModifier)) {
        setOffset(maxOffset());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event); // arrows and pages scroll; the rest goes on
}

void ChatView::contextMenuEvent(QContextMenuEvent *event) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("chat-context-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(AppStrings::of(this).copy(), this, &ChatView::copy);
    copyAction->setEnabled(hasSelection());
    copyAction->setShortcut(QKeySequence::Copy);
    QAction *allAction = menu->addAction(AppStrings::of(this).selectAll(), this, &ChatView::selectAll);
    allAction->setObjectName(QStringLiteral("chat-select-all"));
    allAction->setEnabled(count() > 0);
    allAction->setShortcut(QKeySequence::SelectAll);
    menu->popup(event->globalPos());
}

void ChatView::leaveEvent(QEvent *event) {
    QAbstractScrollArea::leaveEvent(event);
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()))) parts_->setHovered(QString());
}

bool ChatView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Leave && !viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos())))
        parts_->setHovered(QString());
    return QAbstractScrollArea::viewportEvent(event);
}

void ChatView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) applyContext();
}
