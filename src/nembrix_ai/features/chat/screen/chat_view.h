#pragma once
// The messages of one chat in one scrolling view, fast at any length.
//
// The view keeps a row per message (its id, its height at the current width and whether that
// height was measured) and the rows' running offsets, and finds what is visible by binary
// search. Only messages near the screen get a MessageLayout (one QTextDocument each), kept in a
// small LRU with the streaming message pinned; the others count with an estimate from their
// Markdown. Before painting, the visible area and a margin are laid out, the offsets corrected,
// and the first visible message kept where it was on screen (or the view stays at its end).
// While the event loop is idle, the messages beyond that margin are laid out ahead, one per
// step and the way the reader last scrolled first, so that a message entering the margin is
// ready and no frame lays out a long one (a long answer a part per step, a table a step of its
// own); then the pictures of large tables near the screen are drawn, a band of rows per step, so
// that no frame draws a whole table either. Painting draws each visible layout under a clip;
// scrolling blits. The widgets of the visible
// messages (action rows, code toolbars, images, chips, the approval card) are placed over the
// viewport by MessagePartWidgets, which recycles them.
//
// Messages come from a Source that the chat screen reads from its turn engine. reset() takes a
// new list at once; refresh() (anything of any message may have changed: streamed text, a
// status, the actions) is applied on the next tick, so a stream of 100 events a second costs one
// edit of the streaming message per frame, and re-inputs only messages whose input changed.
//
// The view owns the selection, within and across messages, by mouse and keyboard (select all,
// copy); copying gives plain text, messages separated by a blank line.

#include "nembrix_ai/features/chat/message/message_layout.h"
#include "nembrix_ai/features/chat/message/message_part_widgets.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QTimer;
class QVariantAnimation;

class ChatView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int layoutCacheSize = 64;
    static constexpr double messageGap = 24;
    static constexpr double topPadding = 16;
    static constexpr double bottomPadding = 16;
    static constexpr double layoutMargin = 400; // laid out beyond the screen, above and below
    static constexpr double aheadDistance = 1600; // laid out while idle, beyond the margin
    static constexpr int tickMs = 16;
    // How long the view stays still before it lets go of the layouts beyond what it keeps ahead
    // (a long scroll leaves up to layoutCacheSize of them, and their tables' pictures).
    static constexpr int releaseAfterMs = 2000;
    // What a step of laying out ahead may take, so that a frame holds it and a paint.
    static constexpr std::chrono::microseconds defaultAheadBudget{3000};
    // What a step drawing a table's picture ahead may take: a band of its rows predicted to fit
    // is drawn, so a step may run past this by a part of a band.
    static constexpr std::chrono::microseconds pictureBudget{1500};

    // What the view shows; read again on reset() and refresh().
    struct Source {
        std::function<int()> count;
        std::function<const Message &(int index)> message;
        std::function<MessageBubbleInput(int index)> input;
    };

    // A place in the text: a message, one of its painted parts, a position in that part.
    struct TextPoint {
        QString id;
        int part = 0;
        int position = 0;
    };

    explicit ChatView(MessageServices services = {}, QWidget *parent = nullptr);
    ~ChatView() override;

    void setSource(Source source);
    // The list itself changed (messages added, removed, replaced): applied at once.
    void reset();
    // Something in the messages changed; `index` (when given) is known to have changed.
    // Applied on the next tick.
    void refresh(int index = -1);
    // Applies a pending refresh now.
    void flush();
    // Drops every message and layout, and the pending ticks (the chat was replaced).
    void clear();
    // Lays out every message again: something they show from the surroundings changed (the
    // display names of tool servers).
    void relayout();

    // A widget of the host shown over the statusView part of message `id` (the approval card);
    // null removes it. The view takes no ownership; it only places and shows it.
    void setStatusView(const QString &id, QWidget *view);

    int count() const { return int(rows_.size()); }
    // Offsets in pixels, from the top of the content.
    int offset() const;
    int maxOffset() const;
    // The reader is at the end, and the view stays there as the content grows.
    bool followsEnd() const { return atEnd_; }
    void setOffset(int offset);
    // Eases to `offset` in `ms` (out-cubic); a new scroll of the reader stops it.
    void animateTo(int offset, int ms);
    double contentHeight() const;

    // The message's rectangle in viewport coordinates (its estimate when not measured).
    QRectF messageRect(int index) const;
    bool isMeasured(int index) const;
    // The layout of a message when it has one now.
    MessageLayout *layoutOf(const QString &id) const;
    int layoutCount() const { return int(layouts_.size()); }
    // A step of laying out ahead is waiting for the event loop.
    bool isLayingOutAhead() const;
    // How many layouts were made or finished at once because the screen or a selection needed
    // them before the steps of laying out ahead had them ready.
    int layoutsMadeAtOnce() const { return madeAtOnce_; }
    // Tests make it 0: a message, or a part of a long answer, per step.
    void setAheadBudget(std::chrono::microseconds budget) { aheadBudget_ = budget; }
    // Tests shorten it.
    void setReleaseDelay(std::chrono::milliseconds delay);
    MessagePartWidgets *partWidgets() const { return parts_; }
    // Rows of the visible messages [first, last]; (-1, -1) for none.
    std::pair<int, int> visibleRows() const;

    // Selection.
    bool hasSelection() const;
    void setSelection(const TextPoint &anchor, const TextPoint &focus);
    void clearSelection();
    void selectAll();
    QString selectedText() const;
    void copy() const;
    // The text point under a viewport position (the nearest text of the message there).
    std::optional<TextPoint> textPointAt(QPointF position) const;

signals:
    // The offset or its maximum changed.
    void offsetChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Row {
        QString id;
        double height = 0;
        bool measured = false;
        bool stale = true; // the layout's input may be out of date
    };
    // What decides whether a layout needs its input again.
    struct Signature {
        const QChar *content = nullptr;
        qsizetype length = -1;
        QString id;
        int status = -1;
        bool active = false, editing = false;
        std::optional<QString> draft;
        int actions = 0;
        bool hasStatus = false;
        std::optional<QDateTime> startedAt;
        std::optional<std::chrono::milliseconds> elapsed;
        int taskStatus = -1;
        qsizetype taskSteps = -1;
        bool approval = false;
        bool statusView = false;
        bool receipt = false;
        qsizetype files = -1, sources = -1;
        bool operator==(const Signature &) const = default;
    };
    struct Live {
        MessageLayout *layout = nullptr;
        Signature signature;
        quint64 used = 0;
    };

    double columnWidth() const;
    double columnLeft() const;
    double top(int row) const { return tops_[size_t(row)]; }
    void recomputeTops(int from = 0);
    int rowAt(double y) const; // the row whose span holds content y (gaps go to the row below)
    int rowOf(const QString &id) const;
    // Rows whose layout is kept under an id the message no longer has: (its id now, row).
    QList<std::pair<QString, int>> renamedLayouts() const;
    void rename(int row, const QString &id);
    void syncScrollBar();
    void setOffsetQuietly(int offset);
    // Lays out what is on screen and near it, corrects the offsets, keeps the anchor.
    void settle();
    // Measures a row; true when its height changed.
    bool measure(int row);
    // The row's layout, complete.
    MessageLayout *ensureLayout(int row);
    // The row's layout with its input, at the view's width; a new one is built in steps when
    // `inSteps`.
    MessageLayout *layoutFor(int row, bool inSteps);
    // The layout of a row when it has a complete one now, else a complete one made at once.
    MessageLayout *readyLayout(int row);
    void applyInput(int row, Live &live, bool inSteps = false);
    Signature signatureOf(const MessageBubbleInput &input) const;
    void evict();
    // The rows kept laid out: the screen, the margin and what lies ahead, beyond the margin.
    std::pair<int, int> keptRows() const;
    // The next row to lay out ahead, or -1 when everything near enough is ready.
    int aheadRow() const;
    // The next laid out row whose answer has a large table to picture ahead, or -1.
    int pictureRow() const;
    void scheduleAhead();
    void layOutAhead();
    // Drops the layouts of the messages beyond the kept rows (not the streaming one).
    void releaseFar();
    void onLayoutChanged(MessageLayout *layout, const QRectF &dirty, bool moved);
    void tick();
    // Repaints after content changed below content height `changedFrom`: the rest is blitted.
    void repaintChanged(double oldOffset, double changedFrom, const QRectF &changedArea);
    void paintArea(QPainter &painter, const QRectF &area);
    void placeParts();
    void applyContext();
    double estimate(int row) const;
    QList<MessageLayout::Selection> selectionsFor(int row, const MessageLayout *layout) const;
    int compare(const TextPoint &a, const TextPoint &b) const;
    QString textOf(int row, const TextPoint &from, const TextPoint &to, bool whole) const;
    void updateHover(QPointF position);
    // Qt hovers and leaves widgets only as the pointer moves: parts that moved under a still
    // pointer get a move where it stands, once the event loop turns.
    void checkPointerLater();
    void checkPointer();

    MessageServices services_;
    MessagePartWidgets *parts_;
    Source source_;
    std::vector<Row> rows_;
    std::vector<double> tops_; // rows_.size() + 1: the last is the content's height
    QHash<QString, int> rowIndex_;
    QHash<QString, Live> layouts_;
    // Heights measured per column width, so that a width seen before costs nothing.
    QHash<int, QHash<QString, double>> heights_;
    QHash<QString, QPointer<QWidget>> statusViews_;
    quint64 useCounter_ = 0;
    int madeAtOnce_ = 0;
    std::chrono::microseconds aheadBudget_ = defaultAheadBudget;
    double laidOutWidth_ = -1;
    double offset_ = 0;
    bool atEnd_ = true;        // the reader is at the end: the view stays there as content grows
    bool quiet_ = false;       // scroll bar changes made by the view itself
    bool settling_ = false;
    int direction_ = 1; // the way the reader last scrolled: 1 down, -1 up
    bool dirtyRefresh_ = false;
    QList<int> refreshed_;
    QHash<QString, QRectF> dirty_; // message coordinates: what changed while a refresh was applied
    QTimer *tick_;
    QTimer *ahead_; // zero-time steps of laying out ahead; stopped with the messages they serve
    QTimer *release_; // releaseFar() once the view has been still for releaseAfterMs
    QVariantAnimation *animation_;

    std::optional<TextPoint> anchor_, focus_;
    bool selecting_ = false;
    bool pointerCheckQueued_ = false;
    QPointF pressPos_;
    AnswerDocument::Target pressed_;
};
