/*
 * Keeps real widgets over messages that are otherwise painted, and renders message and widgets
 * together into pictures. place() lists what the given layouts need, releases each binding that no
 * need matches, then takes or reuses a widget for each need and fills it from the layout. bound_
 * holds the bindings by key, keys_ leads from a widget back to its key, and spare_ holds the
 * hidden widgets by pool. Signals from the widgets go back through keys_ and bound_, so a recycled
 * widget acts on the message it serves now. Captures read placed_ and bound_, so they depend on
 * the latest place().
 */
#include "nembrix_ai/features/chat/message/message_part_widgets.h"

#include "nembrix_ai/features/chat/markdown/code_block_toolbar.h"
#include "nembrix_ai/features/chat/markdown/source_chips.h"
#include "nembrix_ai/features/chat/message/generated_image.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/message_action_row.h"
#include "nembrix_ai/features/chat/message/message_editor.h"
#include "nembrix_ai/features/chat/message/message_export.h"
#include "nembrix_ai/features/chat/message/read_aloud_controller.h"
#include "nembrix_ai/features/chat/message/stream_progress.h"
#include "nembrix_ai/features/chat/message/thinking_block.h"
#include "nembrix_ai/features/chat/message/working_line.h"
#include "toolkit/async.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QCoroFuture>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

using Kind = MessageLayout::PartKind;

namespace {

// The pool of a part's widget; -1 for parts that are painted or the host's own.
int poolOf(Kind kind) {
    switch (kind) {
    case Kind::status:
    case Kind::thinkingToggle:
    case Kind::image:
    case Kind::sources:
    case Kind::progress:
    case Kind::actions:
    case Kind::editor:
        // The enum value itself is the pool number, so make() and bind() can cast a pool back to a
        // Kind. Toolbars and scroll bars, which have no Kind, use 100 to 102.
        return int(kind);
    default:
        // The answer part ends up here: place() asks its document for the code blocks and wide
        // formulas instead.
        return -1;
    }
}

// The picture's pixel ratio: 2, or less for an area that would take more pixels than allowed.
double ratioFor(const QRectF &area) {
    const double ratio = MessagePartWidgets::pictureRatio;
    const double pixels = area.width() * area.height() * ratio * ratio;
    // An area of 800 by 5000 takes 1600 by 10000 pixels, exactly 16,000,000, and still gets the
    // full ratio.
    if (pixels <= double(MessagePartWidgets::maxPicturePixels)) return ratio;
    // Pixels grow with the square of the ratio, hence the root: 800 by 20000 would take 64,000,000
    // at ratio 2, the root of 16/64 is 0.5, and the ratio becomes 1.
    return ratio * std::sqrt(double(MessagePartWidgets::maxPicturePixels) / pixels);
}

// Uses nothing but its arguments, because captureInSteps() runs it on a worker thread.
QImage blankPicture(const QRectF &area, double ratio, const toolkit::ThemeData &theme) {
    // Rounded up so a fractional last row or column is not cut off, and at least 1 by 1, since a
    // QImage without a width or height is null.
    QImage image(QSize(std::max(1, int(std::ceil(area.width() * ratio))), std::max(1, int(std::ceil(area.height() * ratio)))),
                 QImage::Format_ARGB32_Premultiplied);
    // Lets a painter on this image work in logical pixels; Qt applies the ratio.
    image.setDevicePixelRatio(ratio);
    image.fill(theme.pageBackground.isValid() ? theme.pageBackground : theme.colorScheme.surface);
    return image;
}

// Logical pixels of the column painted in one step.
constexpr double kBandHeight = 512;
// Times a capture begins again for an answer that changed under it before it gives up.
constexpr int kCaptureAttempts = 5;

} // namespace

MessagePartWidgets::MessagePartWidgets(QWidget *surface, MessageServices services)
    : QObject(surface), surface_(surface), services_(std::move(services)) {
    connect(readAloud(), &ReadAloudController::changed, this, &MessagePartWidgets::refreshReveal);
    // `now` is null when no widget of the application has the focus; messageOf() then returns an
    // empty id and the row that the focus had revealed can hide.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        const QString id = messageOf(now);
        // Moving the focus between two widgets of the same message changes nothing in the rows.
        if (id == focused_) return;
        focused_ = id;
        refreshReveal();
    });
}

MessagePartWidgets::~MessagePartWidgets() = default;

ReadAloudController *MessagePartWidgets::readAloud() const {
    if (services_.readAloud) return services_.readAloud;
    return ReadAloudController::of(surface_);
}

QString MessagePartWidgets::keyOf(const QString &id, int pool, int index) {
    // Toolbar 2 of message "m1" gets "m1", "100" and "2" joined by the control character \x1f, so
    // the digits of pool and index cannot run together.
    return QStringLiteral("%1\x1f%2\x1f%3").arg(id).arg(pool).arg(index);
}

QWidget *MessagePartWidgets::acquire(int pool) {
    // operator[] creates an empty list the first time a pool is used.
    QList<QWidget *> &spare = spare_[pool];
    // A spare widget comes back hidden and with its signals still connected; the bind functions
    // must set whatever depends on the message.
    if (!spare.isEmpty()) return spare.takeLast();
    return make(pool);
}

// Looks up the layout when a signal arrives rather than when it is connected, as the widget may
// have changed messages since. Null for a spare widget, and for a bound one whose layout has been
// deleted.
MessageLayout *MessagePartWidgets::layoutOf(QWidget *widget) const {
    const auto key = keys_.constFind(widget);
    if (key == keys_.cend()) return nullptr;
    return bound_.value(*key).layout;
}

// Connections are made once and last for the widget's life, through any number of messages. The
// handlers therefore capture the widget and look up its current entry; capturing a layout or id
// here would tie a recycled widget to its first message.
QWidget *MessagePartWidgets::make(int pool) {
    ++created_;
    QWidget *w = nullptr;
    if (pool == codeToolbars) {
        w = new CodeBlockToolbar(surface_);
    } else if (pool == codeScrollBars) {
        auto *bar = new QScrollBar(Qt::Horizontal, surface_);
        bar->setObjectName(QStringLiteral("code-scroll"));
        bar->setLayoutDirection(Qt::LeftToRight); // code and formulas run left to right in every language
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            const auto key = keys_.constFind(bar);
            if (key == keys_.cend()) return;
            // Held by value: should the call below lead to place(), changes to bound_ leave this
            // copy intact.
            const Entry e = bound_.value(*key);
            if (e.layout && e.layout->answer()) e.layout->answer()->setCodeScroll(e.index, value);
        });
        w = bar;
    } else if (pool == formulaScrollBars) {
        auto *bar = new QScrollBar(Qt::Horizontal, surface_);
        bar->setObjectName(QStringLiteral("formula-scroll"));
        bar->setLayoutDirection(Qt::LeftToRight); // code and formulas run left to right in every language
                // Here e.index is the formula's id, which place() passes in as the index.
                connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            const auto key = keys_.constFind(bar);
            if (key == keys_.cend()) return;
            const Entry e = bound_.value(*key);
            if (e.layout && e.layout->answer()) e.layout->answer()->setFormulaScroll(e.index, value);
        });
        w = bar;
    } else {
        switch (Kind(pool)) {
        case Kind::status: {
            auto *line = new WorkingLine(surface_);
            connect(line, &WorkingLine::expandedChanged, this, [this, line](bool expanded) {
                if (MessageLayout *l = layoutOf(line)) l->setStepsExpanded(expanded);
            });
            w = line;
            break;
        }
        case Kind::thinkingToggle: {
            auto *toggle = new ThinkingToggle(surface_);
            connect(toggle, &QAbstractButton::clicked, this, [this, toggle] {
                if (MessageLayout *l = layoutOf(toggle)) l->toggleThinking();
            });
            w = toggle;
            break;
        }
        case Kind::image: w = new GeneratedImage(surface_); break;
        case Kind::sources: {
            // Starts without sources; bind() supplies them, along with the link opener, on each
            // placement.
            auto *chips = new SourceChips(QString(), {}, services_.openLink, QString(), surface_);
            connect(chips, &SourceChips::expandedChanged, this, [this, chips](bool expanded) {
                if (MessageLayout *l = layoutOf(chips)) l->setSourcesExpanded(expanded);
            });
            w = chips;
            break;
        }
        case Kind::progress: w = new StreamProgress(surface_); break;
        case Kind::actions: {
            auto *row = new MessageActionRow(surface_);
            connect(row, &MessageActionRow::triggered, this, [this, row](MessageActionRow::Action action) {
                // The action travels as an int because run() is declared without the row's Action
                // type; run() casts it back.
                if (MessageLayout *l = layoutOf(row)) run(l, int(action));
            });
            w = row;
            break;
        }
        case Kind::editor: w = new MessageEditor(surface_); break;
        default: w = new QWidget(surface_); break;
        }
    }
    w->setAttribute(Qt::WA_Hover);
    // Lets eventFilter() see the pointer enter the widget. Installed once, it stays through
    // recycling.
    w->installEventFilter(this);
    return w;
}

MessagePartWidgets::Entry &MessagePartWidgets::entryFor(const QString &id, int pool, int index, MessageLayout *layout) {
    const QString key = keyOf(id, pool, index);
    // Inserts a blank entry for an unknown key, and the null widget below marks it as new. The
    // reference lasts only until bound_ next changes, so use it before asking for another entry.
    Entry &e = bound_[key];
    if (!e.widget) {
        e.widget = acquire(pool);
        e.pool = pool;
        e.index = index;
        e.id = id;
        keys_.insert(e.widget, key);
    }
    // Set on every call, since a host may pass a different layout object with the same id; the
    // widget stays as it is.
    e.layout = layout;
    return e;
}

void MessagePartWidgets::place(const QList<Placement> &messages, const QRectF &visible) {
    // What each placed message needs, first, so that widgets no longer needed go back to the
    // pool before new ones are taken from it.
    struct Need {
        MessageLayout *layout;
        QPointF origin;
        int pool;
        int index;
        const MessageLayout::Part *part = nullptr;
        AnswerDocument::CodeBlock block;
        AnswerDocument::WideFormula formula;
    };
    QList<Need> needs;
    // Rebuilt on each call, so only messages of the latest placement can be captured.
    placed_.clear();
    for (const Placement &pl : messages) {
        MessageLayout *layout = pl.layout;
        if (!layout) continue;
        placed_.insert(layout->id(), {layout, pl.origin});
        for (const MessageLayout::Part &part : layout->parts()) {
            const int pool = poolOf(part.kind);
            // The need keeps a pointer to the part, so the layout's parts must not be rebuilt
            // before the binding loop below is done.
            if (pool >= 0) needs.append({layout, pl.origin, pool, part.index, &part, {}, {}});
        }
        const MessageLayout::Part *answer = layout->part(Kind::answer);
        if (!answer || !layout->answer()) continue;
        const QPointF answerOrigin = pl.origin + answer->rect.topLeft();
        // Turns the visible area into the answer's coordinates: with the message at y 300 and the
        // answer 40 below its top, a visible top of 1000 becomes 660. An empty `visible` selects
        // the whole answer.
        const QRectF area = visible.isEmpty() ? QRectF(0, 0, answer->rect.width(), answer->rect.height())
                                              : visible.translated(-answerOrigin);
        for (const AnswerDocument::CodeBlock &block : layout->answer()->codeBlocksIn(area)) {
            needs.append({layout, answerOrigin, codeToolbars, block.index, nullptr, block, {}});
            // An empty scroll bar rectangle means the block gets a toolbar only.
            if (!block.scrollBar.isEmpty())
                needs.append({layout, answerOrigin, codeScrollBars, block.index, nullptr, block, {}});
        }
        for (const AnswerDocument::WideFormula &f : layout->answer()->wideFormulasIn(area))
            needs.append({layout, answerOrigin, formulaScrollBars, f.id, nullptr, {}, f});
    }
    QSet<QString> wanted;
    for (const Need &n : std::as_const(needs)) wanted.insert(keyOf(n.layout->id(), n.pool, n.index));
    // Advanced by hand because erase() returns the next position. release() has to come first, as
    // it reads the widget and pool from the entry. With no messages nothing is wanted, which is
    // how clear() empties the table.
    for (auto it = bound_.begin(); it != bound_.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        release(it.value());
        it = bound_.erase(it);
    }
    for (const Need &n : std::as_const(needs)) {
        Entry &e = entryFor(n.layout->id(), n.pool, n.index, n.layout);
        // Only needs that come from layout parts carry a part pointer; for the others the pool
        // tells formulas from code.
        if (n.part) bind(e, n.part, n.origin);
        else if (n.pool == formulaScrollBars) bindFormula(e, n.formula, n.origin);
        else bindCode(e, n.block, n.origin);
    }
    // Needed after binding: release() leaves action rows unrevealed, so a recycled one must learn
    // the state of its new message.
    refreshReveal();
}

// Pushes the layout's state into the widget at every placement, also when the binding is old. The
// layout holds the lasting state, so a choice kept only in the widget could be overwritten here.
void MessagePartWidgets::bind(Entry &entry, const MessageLayout::Part *part, QPointF origin) {
    MessageLayout *layout = entry.layout;
    // Grows to whole pixels so nothing is cut: a part from y 10.4 to 30.4 gets a widget from 10 to
    // 31.
    const QRect geometry = part->rect.translated(origin).toAlignedRect();
    QWidget *w = entry.widget;
    switch (Kind(entry.pool)) {
    case Kind::status: {
        auto *line = static_cast<WorkingLine *>(w);
        line->setServerNames(services_.serverNames);
        line->setStatus(layout->input().status);
        line->setExpanded(layout->stepsExpanded());
        break;
    }
    case Kind::thinkingToggle: {
        auto *toggle = static_cast<ThinkingToggle *>(w);
        toggle->setState(layout->thinking().live, layout->thinking().isOpen());
        break;
    }
    case Kind::image: static_cast<GeneratedImage *>(w)->bind(layout->image(entry.index)); break;
    case Kind::sources: {
        auto *chips = static_cast<SourceChips *>(w);
        chips->setOnOpen(services_.openLink ? services_.openLink : linkOpener(surface_));
        chips->setSources(entry.id, layout->input().message.sources, layout->split().content);
        // Blocks signals for setExpanded(), whose expandedChanged would otherwise write the value
        // back into the layout in the middle of a placement.
        const QSignalBlocker quiet(chips);
        chips->setExpanded(layout->sourcesExpanded());
        break;
    }
    case Kind::actions: {
        auto *row = static_cast<MessageActionRow *>(w);
        row->bind(layout->input());
        break;
    }
    case Kind::editor: {
        auto *editor = static_cast<MessageEditor *>(w);
        const MessageActions &a = layout->input().actions;
        editor->bind(entry.id, layout->editorDocument(), a.onEditCancel, a.onEditSubmit);
        break;
    }
    // The progress bar needs no data from the layout, only the geometry below.
    default: break;
    }
    if (w->geometry() != geometry) w->setGeometry(geometry);
    w->show();
}

void MessagePartWidgets::bindCode(Entry &entry, const AnswerDocument::CodeBlock &block, QPointF answerOrigin) {
    AnswerDocument *doc = entry.layout->answer();
    if (entry.pool == codeToolbars) {
        auto *toolbar = static_cast<CodeBlockToolbar *>(entry.widget);
        toolbar->setOpenInPanel(services_.openInPanel);
        // No geometry is set for a toolbar here; it receives the answer's origin along with the
        // block's index.
        toolbar->bind(doc, block.index, answerOrigin);
    } else {
        auto *bar = static_cast<QScrollBar *>(entry.widget);
        // Without this, a recycled bar standing at 300 and given a range up to 100 would drop to
        // 100, and its valueChanged handler would store that as the new block's scroll position.
        const QSignalBlocker quiet(bar);
        bar->setGeometry(block.scrollBar.translated(answerOrigin).toAlignedRect());
        // Rounded up so the end of the line can be reached: content 900.5 wide in a body of 600
        // gives a maximum of 301. The range must be set before the value, which QScrollBar clamps
        // to it.
        bar->setRange(0, int(std::ceil(block.contentWidth - block.body.width())));
        bar->setPageStep(int(block.body.width()));
        bar->setValue(int(block.scroll));
    }
    entry.widget->show();
}

void MessagePartWidgets::bindFormula(Entry &entry, const AnswerDocument::WideFormula &formula, QPointF answerOrigin) {
    auto *bar = static_cast<QScrollBar *>(entry.widget);
    // As in bindCode(), setting range and value must not write back into the document.
    const QSignalBlocker quiet(bar);
    bar->setGeometry(formula.scrollBar.translated(answerOrigin).toAlignedRect());
    bar->setRange(0, int(std::ceil(formula.contentWidth - formula.viewport.width())));
    bar->setPageStep(int(formula.viewport.width()));
    bar->setValue(int(formula.scroll));
    bar->show();
}

// Resets the widgets that would otherwise keep hold of their message or keep running, and only
// hides the rest. The caller must erase the entry afterwards, or the widget would be both bound
// and spare.
void MessagePartWidgets::release(Entry &entry) {
    QWidget *w = entry.widget;
    // Before hide(), which can move the focus: signals sent meanwhile then no longer lead from
    // this widget to the message.
    keys_.remove(w);
    w->hide();
    if (entry.pool == codeToolbars) {
        static_cast<CodeBlockToolbar *>(w)->bind(nullptr, -1, {});
    } else if (entry.pool == int(Kind::status)) {
        static_cast<WorkingLine *>(w)->setStatus(std::nullopt); // stops its clock
    } else if (entry.pool == int(Kind::image)) {
        static_cast<GeneratedImage *>(w)->bind(nullptr);
    } else if (entry.pool == int(Kind::editor)) {
        static_cast<MessageEditor *>(w)->bind(QString(), nullptr, {}, {});
    } else if (entry.pool == int(Kind::actions)) {
        static_cast<MessageActionRow *>(w)->setRevealed(false, false);
    }
    spare_[entry.pool].append(w);
}

void MessagePartWidgets::setHovered(const QString &messageId) {
    if (messageId == hovered_) return;
    hovered_ = messageId;
    refreshReveal();
}

bool MessagePartWidgets::isRevealed(const QString &messageId) const {
    // hovered_ and focused_ are empty when there is no such message, so an empty id would match
    // them.
    if (messageId.isEmpty()) return false;
    return messageId == hovered_ || messageId == focused_ || readAloud()->isSpeaking(messageId);
}

void MessagePartWidgets::refreshReveal() {
    ReadAloudController *speech = readAloud();
    for (const Entry &e : std::as_const(bound_)) {
        if (e.pool != int(Kind::actions)) continue;
        auto *row = static_cast<MessageActionRow *>(e.widget);
        row->setSpeaking(speech->isSpeaking(e.id));
        row->setRevealed(isRevealed(e.id));
    }
}

QWidget *MessagePartWidgets::widget(const QString &messageId, MessageLayout::PartKind kind, int index) const {
    // An unknown key yields a default Entry, whose widget is null.
    return bound_.value(keyOf(messageId, int(kind), index)).widget;
}

CodeBlockToolbar *MessagePartWidgets::codeToolbar(const QString &messageId, int codeIndex) const {
    return static_cast<CodeBlockToolbar *>(bound_.value(keyOf(messageId, codeToolbars, codeIndex)).widget);
}

QString MessagePartWidgets::messageOf(const QWidget *widget) const {
    // Climbs through the parents, so the focus in a field inside the editor counts for the
    // editor's message. Reaching the surface, or starting from null, gives an empty id.
    for (const QWidget *w = widget; w && w != surface_; w = w->parentWidget()) {
        const auto key = keys_.constFind(w);
        if (key != keys_.cend()) return bound_.value(*key).id;
    }
    return {};
}

bool MessagePartWidgets::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Enter && watched->isWidgetType()) {
        const QString id = messageOf(static_cast<QWidget *>(watched));
        // Entering only ever sets the hovered message; clearing it is left to the host's
        // setHovered().
        if (!id.isEmpty()) setHovered(id);
    }
    return QObject::eventFilter(watched, event);
}

// Paints everything in one go, with the band equal to the whole area, and blocks until it is done.
QImage MessagePartWidgets::capture(const QString &messageId) const {
    const auto placed = placed_.constFind(messageId);
    if (placed == placed_.cend() || !placed->first) return {};
    const QRectF area = placed->first->captureRect();
    if (area.isEmpty()) return {};
    QImage image = blankPicture(area, ratioFor(area), placed->first->theme());
    if (!paintBand(messageId, image, area, area)) return {};
    return image;
}

// Takes the id by value, as a caller's string may be gone once the coroutine has been suspended.
QCoro::Task<MessagePartWidgets::Picture> MessagePartWidgets::captureInSteps(QString messageId) {
    // The pool and the layout can both be deleted during a wait, so both pointers are tested after
    // each co_await before any member is used.
    QPointer<MessagePartWidgets> self(this);
    const auto placed = placed_.constFind(messageId);
    if (placed == placed_.cend() || !placed->first) co_return Picture{};
    const QPointer<MessageLayout> layout = placed->first;
    // The answer may change while it is painted (a picture above loads, the window is resized):
    // the picture is then begun again for what the answer now is, a few times at most.
    for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
        if (!self || !layout) co_return Picture{};
        const QRectF area = layout->captureRect();
        if (area.isEmpty()) co_return Picture{};
        const double ratio = ratioFor(area);
        // Tens of megabytes, made and filled on a worker: the pages a picture this size takes cost the
        // system a noticeable time to hand out.
        // It comes back through a slot of its own rather than as the future's result, which the
        // future and its watchers would share: painting into a shared picture would copy it whole.
        const toolkit::ThemeData theme = layout->theme();
        auto made = std::make_shared<QImage>();
        // The worker gets copies and a share in `made`, so the image outlives the coroutine should
        // that be destroyed first.
        QFuture<void> making = QtConcurrent::run([made, area, ratio, theme] { *made = blankPicture(area, ratio, theme); });
        co_await making;
        if (!self || !layout) co_return Picture{};
        // The new image has the size of the old area; starting over uses up one attempt.
        if (layout->captureRect() != area) continue;
        Picture picture;
        picture.image = std::move(*made);
        picture.scaled = ratio < pictureRatio;
        bool changed = false;
        // A column 1300 high is painted as 512, 512 and finally 276.
        for (double top = area.top(); top < area.bottom() && !changed; top += kBandHeight) {
            if (top > area.top()) {
                // Even a zero sleep hands control back to the event loop. The first band skips it,
                // as the checks have only just been made.
                co_await toolkit::sleepFor(std::chrono::milliseconds(0));
                if (!self || !layout) co_return Picture{};
                changed = layout->captureRect() != area;
                if (changed) break;
            }
            const QRectF band(area.left(), top, area.width(), std::min(kBandHeight, area.bottom() - top));
            // Fails when a place() during the wait has dropped the message.
            if (!paintBand(messageId, picture.image, area, band)) co_return Picture{};
        }
        if (!changed) co_return picture;
    }
    co_return Picture{};
}

QCoro::Task<std::optional<QString>> MessagePartWidgets::savePicture(QString messageId) {
    // Copied into the coroutine because the pool itself may be gone after the wait, and surface_
    // with it.
    QPointer<QWidget> context = surface_;
    Picture picture = co_await captureInSteps(messageId);
    if (!context || picture.image.isNull()) co_return std::nullopt;
    QWidget *at = context.data();
    const bool scaled = picture.scaled;
    co_return co_await saveAnswerPicture(at, std::move(picture.image), scaled);
}

bool MessagePartWidgets::paintBand(const QString &messageId, QImage &image, const QRectF &area,
                                   const QRectF &band) const {
    // Looked up anew for each band, since the message may have moved or left between two of them.
    const auto placed = placed_.constFind(messageId);
    if (placed == placed_.cend() || !placed->first) return false;
    MessageLayout *layout = placed->first;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Puts the area's top-left at the image's corner, so everything below is painted in message
    // coordinates.
    painter.translate(-area.topLeft());
    // Keeps this band's painting out of its neighbours, where soft edges drawn twice would come
    // out darker.
    painter.setClipRect(band);
    layout->paint(&painter, band);
    // The widgets of the column, where they stand over the message.
    const QPointF origin = placed->second;
    for (const Entry &e : std::as_const(bound_)) {
        if (e.id != messageId || !e.widget->isVisible()) continue;
        // From surface to message coordinates: a widget at y 340 over a message at y 300 stands at
        // 40.
        const QRectF at = QRectF(e.widget->geometry()).translated(-origin);
        // Action rows are left out of the picture. A widget that crosses a band's edge meets both
        // bands and is rendered in each.
        if (!at.intersects(band) || e.pool == int(Kind::actions)) continue;
        // Masks only shape where the pointer goes (the code toolbars): the whole widget is drawn.
        e.widget->render(&painter, at.topLeft().toPoint(), QRegion(e.widget->rect()),
                         QWidget::DrawChildren | QWidget::IgnoreMask);
    }
    painter.end();
    return true;
}

void MessagePartWidgets::run(MessageLayout *layout, int action) {
    using Action = MessageActionRow::Action;
    // Id and text are copied up front, so nothing below reads the layout once a callback has run.
    const QString id = layout->id();
    const QString answer = layout->split().content;
    // Copied first: a callback may give the layout a new input.
    const MessageActions actions = layout->input().actions;
    switch (Action(action)) {
    case Action::copy: copyToClipboard(surface_, answer); break;
    case Action::readAloud: toolkit::fireAndForget(readAloud()->toggle(id, answer)); break;
    case Action::saveImage: {
        QPointer<MessagePartWidgets> parts(this);
        QString message = id;
        // Passed as parameters, not captured: a coroutine keeps its parameters in its own frame,
        // while captures live in the lambda object, which is gone at the end of this statement
        // though the saving goes on.
        toolkit::fireAndForget([](QPointer<MessagePartWidgets> self, QString of) -> QCoro::Task<> {
            if (self) co_await self->savePicture(of);
        }(parts, message));
        break;
    }
    case Action::stronger:
        // A callback may be unset, here and in the cases below; the action then does nothing.
        if (actions.onStronger) actions.onStronger();
        break;
    case Action::regenerate:
        if (actions.onRegenerate) actions.onRegenerate();
        break;
    case Action::fork:
        if (actions.onFork) actions.onFork();
        break;
    case Action::undo:
        if (actions.onUndo) actions.onUndo();
        break;
    case Action::edit:
        if (actions.onEdit) actions.onEdit();
        break;
    }
}
