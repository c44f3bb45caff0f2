/*
 * Shows a controller's conversations as a searchable, sortable, grouped list whose rows are drawn
 * by a reused pool of button widgets. rebuild() filters and groups the controller's rows into
 * entries_, layoutEntries() gives those entries their heights and content positions, and
 * placeVisible() binds widgets to the ones the viewport reaches; scrolling repeats just that last
 * step. Controller changes and typing ask for a rebuild through a queue, so a burst of them ends
 * in one. A single text field serves renames and moves into the row being renamed, with
 * renamingId_ telling whether a rename is running. Menus are awaited in coroutines that hold
 * guarded pointers, because the view may be gone when the choice comes.
 */
#include "nembrix_ai/features/conversations/conversation_list_view.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/conversations/archived_conversations_screen.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/conversations/conversation_row_actions.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/painting.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/scope.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace toolkit;

namespace {

constexpr int kSearchLineHeight = 56;
// A floor for the spinner and the error view, which may grow taller; a plain message label gets
// its own fixed height in layoutEntries().
constexpr int kStatusHeight = 72;
constexpr int kFooterHeight = 44;
constexpr int kArchivedHeight = 40;
// A y far above any viewport. placeVisible() parks widgets here instead of hiding them, and
// rowFor() takes a y beyond half of it as "not on screen".
constexpr int kOffscreen = -100000;

// The first `maxChars` characters of `text`, a surrogate pair counting as one and kept whole.
QString limitedChars(const QString &text, int maxChars) {
    int chars = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Tested before the next character is counted, so a text of exactly maxChars characters
        // falls out of the loop and comes back whole. With maxChars 2, "a", a surrogate pair and
        // "b" count a as 1 and the pair as 2, then stop at i = 3: three code units are kept. A
        // lone surrogate counts as one character.
        if (chars == maxChars) return text.left(i);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++chars;
    }
    return text;
}

QString groupLabel(const AppStrings &texts, ConversationGroup group) {
    switch (group) {
    case ConversationGroup::pinned: return texts.groupPinned();
    case ConversationGroup::today: return texts.groupToday();
    case ConversationGroup::yesterday: return texts.groupYesterday();
    case ConversationGroup::previous7: return texts.groupPrevious7();
    case ConversationGroup::older: return texts.groupOlder();
    // Leaves the switch for the shared return below, which also answers a value outside the enum.
    // Without a default label the compiler can still warn when a new group is not handled.
    case ConversationGroup::all: break;
    }
    return texts.groupAll();
}

QString sortText(const AppStrings &texts, ConversationSort sort) {
    switch (sort) {
    case ConversationSort::lastActivity: return texts.sortLastActivity();
    case ConversationSort::created: return texts.sortCreated();
    case ConversationSort::title: break;
    }
    return texts.sortTitle();
}

void setTextColor(QWidget *w, const QColor &color) {
    QPalette p = w->palette();
    // Both roles are set because widgets differ in which one they draw with: a label uses
    // WindowText, an entry field Text.
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

// Shows `menu` at `at` without a nested event loop and ends with the chosen action, or null when
// it was dismissed (or went away).
QCoro::Task<QAction *> chooseFrom(QMenu *menu, QPoint at) {
    // Shared, since the signal handlers below and the timer each keep a copy of finish and may run
    // after one another; the promise has to live until the last of them is gone.
    auto promise = std::make_shared<QPromise<QAction *>>();
    promise->start();
    QFuture<QAction *> chosen = promise->future();
    auto picked = std::make_shared<QPointer<QAction>>();
    auto finish = [promise, picked] {
        // Reached more than once in a normal run: first after the menu hides, then again when the
        // caller deletes the menu. A promise takes one result, so later calls must do nothing.
        if (promise->future().isFinished()) return;
        promise->addResult(picked->data());
        promise->finish();
    };
    // The action is noted before close(), so that whatever hiding the menu sets off already finds
    // it in picked. A dismissed menu never gets here and picked stays null.
    QObject::connect(menu, &QMenu::triggered, menu, [picked, menu](QAction *action) {
        *picked = action;
        menu->close();
    });
    // An action is triggered right after the menu hides: decide one pass later.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [finish] { QTimer::singleShot(0, finish); });
    // Covers a menu deleted before a choice was delivered: the waiting coroutine is resumed rather
    // than left suspended for good.
    QObject::connect(menu, &QObject::destroyed, [finish] { finish(); });
    menu->popup(at);
    QAction *action = co_await chosen;
    co_return action;
}

// The entry that opens the archive: an archive icon and "Archived", muted.
class ArchivedEntry : public QAbstractButton {
public:
    explicit ArchivedEntry(QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("conversation-archived"));
        setCursor(Qt::PointingHandCursor);
        // Hover tracking repaints the entry as the pointer enters and leaves, which the
        // underMouse() test in paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        // Reached with the Tab key but not by clicking, so a click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &t = Theme::of(this);
        const ColorScheme &cs = t.colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
        if (isDown() || underMouse())
            paintCutShape(p, box, cuts::control, withAlphaF(cs.onSurface, isDown() ? 0.12 : 0.08));
        QStyleOption opt;
        opt.initFrom(this);
        // The ring is drawn only for focus that came by keyboard; after a mouse press it would be
        // noise.
        if (hasFocus() && (opt.state & QStyle::State_KeyboardFocusChange))
            paintCutShape(p, box.adjusted(1, 1, -1, -1), cuts::control, QColor(), BorderSide::of(cs.primary, 2));
        const Qt::LayoutDirection dir = layoutDirection();
        // Rectangles are written for left-to-right and mirrored here. In an entry 200 wide the
        // icon at 12 to 30 lands at 170 to 188 when the layout runs right to left.
        auto visual = [&](const QRectF &r) { return QRectF(QStyle::visualRect(dir, rect(), r.toRect())); };
        const double mid = height() / 2.0;
        Icons::paint(p, visual(QRectF(12, mid - 9, 18, 18)), QStringLiteral("archive"), cs.onSurfaceVariant, dir);
        const QFont font = t.textTheme.bodyMedium.font();
        p.setFont(font);
        p.setPen(cs.onSurfaceVariant);
        // The text starts at 40 (12 margin, 18 icon, 10 gap) and leaves 12 at the end: 148 of an
        // entry 200 wide. The clamp keeps the width from going negative in a very narrow list.
        const QRectF textRect(12 + 18 + 10, 0, std::max(0, width() - 40 - 12), height());
        p.drawText(visual(textRect),
                   int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine),
                   QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    }
};

} // namespace

// ---- ConversationRow

namespace {

// Whether `text` fits in `width` on one line, told from its letters' own widths without shaping
// it: only for scripts whose shaping moves letters little (kerning), with room to spare for that.
bool surelyFits(const QFontMetricsF &metrics, const QString &text, double width) {
    // False does not mean that the text is too long, only that it must be measured properly; the
    // caller then asks elidedText(). An empty text returns true.
    double sum = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Lets through Latin and its neighbours below U+0300 and the Greek, Cyrillic and Armenian
        // blocks from U+0370 to U+058F. Combining marks, surrogates and scripts with joined or
        // reordered letters are refused, because the sum of single widths says little about them.
        if (!(u < 0x0300 || (u >= 0x0370 && u < 0x0590)) || c.isMark()) return false;
        // A line break is drawn as a space, so it is measured as one.
        sum += metrics.horizontalAdvance(c == u'\n' ? QChar(u' ') : c);
        // Kept 5% and 2 pixels on the strict side: letters adding up to 100 need a width of at
        // least 107. Testing inside the loop also ends a very long title after the letters that
        // fill the row.
        if (sum * 1.05 + 2 > width) return false;
    }
    return true;
}

} // namespace

// A row is made once and then bound to one conversation after another. The click handlers
// therefore read id_ when they run instead of capturing an id, and never need to be connected
// again.
ConversationRow::ConversationRow(ConversationListView *list) : QAbstractButton(list->viewport()), list_(list) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    more_ = makeIconButton(QStringLiteral("more_horiz"), QString(), this);
    more_->setObjectName(QStringLiteral("conversation-more"));
    more_->setIconSize(QSize(18, 18));
    more_->setFixedSize(28, 28);
    more_->setFocusPolicy(Qt::TabFocus);
    more_->hide();
    connect(more_, &QToolButton::clicked, this, [this] { list_->openRowMenu(id_); });
    pin_ = new IconView(QStringLiteral("push_pin"), 16, this);
    pin_->setObjectName(QStringLiteral("conversation-pinned"));
    pin_->setFixedSize(16, 16);
    // Lets clicks on the pin fall through to the row, so it opens the conversation there too.
    pin_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pin_->hide();
    connect(this, &QAbstractButton::clicked, this, [this] { list_->tap(id_); });
}

// Called by placeVisible() for each row in view on each scroll step, so it compares first and
// repaints only when something differs.
void ConversationRow::bind(const ConversationSummary &row, const QString &displayTitle, bool selected,
                           bool menuOpen) {
    const bool changed = id_ != row.id || text() != displayTitle || pinned_ != row.pinned || selected_ != selected ||
                         menuOpen_ != menuOpen;
    // The object name is the conversation's id. This has to come before id_ is overwritten, or the
    // comparison would never find a difference.
    if (id_ != row.id) setObjectName(row.id);
    id_ = row.id;
    pinned_ = row.pinned;
    selected_ = selected;
    menuOpen_ = menuOpen;
    if (text() != displayTitle) {
        setText(displayTitle);
        setAccessibleName(displayTitle);
    }
    if (changed) {
        refreshParts();
        update();
    }
}

// Takes the list's shared rename field into this row, or lets go of it when given null. Letting go
// does not move or hide the field; endRename() has done both by then.
void ConversationRow::holdRenameField(QLineEdit *field) {
    renameField_ = field;
    if (field) {
        field->setParent(this);
        // setParent() leaves the field hidden, so it can be given its place here before show()
        // makes it appear, and is not seen at its former position.
        layoutParts();
        field->show();
    }
    refreshParts();
}

void ConversationRow::refreshParts() {
    // The pointer alone does not prove a rename: rebuild() can move the field back to the viewport
    // without telling the row. The parent and the visibility are therefore checked as well, here
    // and wherever the row asks.
    const bool renaming = renameField_ && renameField_->parentWidget() == this && renameField_->isVisibleTo(this);
    // The actions button and the pin share one spot, and the button wins: a pinned row that is
    // selected or hovered shows the button. During a rename neither shows, as the field takes the
    // whole row.
    const bool actions = !renaming && (underMouse() || menuOpen_ || selected_);
    more_->setVisible(actions);
    pin_->setVisible(!renaming && pinned_ && !actions);
    // Set on each pass rather than once, so that refreshAll() can bring the pin into a new theme
    // by calling this.
    pin_->setColor(Theme::of(this).colorScheme.onSurfaceVariant);
}

void ConversationRow::layoutParts() {
    const QRect r = rect();
    const Qt::LayoutDirection dir = layoutDirection();
    auto visual = [&](const QRect &x) { return QStyle::visualRect(dir, r, x); };
    // Button and pin are centred on the same point. In a row 300 wide the button covers 268 to 296
    // and the pin 274 to 290, both with their middle at 282.
    more_->setGeometry(visual(QRect(r.width() - 4 - 28, (r.height() - 28) / 2, 28, 28)));
    pin_->setGeometry(visual(QRect(r.width() - 10 - 16, (r.height() - 16) / 2, 16, 16)));
    if (renameField_ && renameField_->parentWidget() == this) renameField_->setGeometry(r.adjusted(0, 1, 0, -1));
}

void ConversationRow::resizeEvent(QResizeEvent *) { layoutParts(); }

// Hovering decides between pin and button, so the parts are refreshed along with the background.
// Moving on to the button, a child, sends the row no leave event, and the button stays while it is
// pointed at.
void ConversationRow::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    refreshParts();
    update();
}

void ConversationRow::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    refreshParts();
    update();
}

bool ConversationRow::event(QEvent *event) {
    // A row made before its window turned right-to-left keeps its size, so no resize places the
    // pin and the actions button at the other end.
    if (event->type() == QEvent::LayoutDirectionChange) layoutParts();
    // The tip is set just before the base class handles the same event and shows it. The pointer
    // is on the row at that time, so the end margin is the 36 kept for the button: in a row 300
    // wide a title wider than 252 gets a tip. An empty string removes the tip of an earlier title.
    if (event->type() == QEvent::ToolTip) {
        // The whole title when it is cut.
        const QFontMetricsF fm(Theme::of(this).textTheme.bodyMedium.font());
        setPlainToolTip(this, fm.horizontalAdvance(text()) > width() - 12 - 36 ? text() : QString());
    }
    return QAbstractButton::event(event);
}

void ConversationRow::paintEvent(QPaintEvent *) {
    const ThemeData &t = Theme::of(this);
    const ColorScheme &cs = t.colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // Stays an invalid colour for a plain row, and then no background is painted. Selection is
    // tested before hovering, so a selected row looks the same under the pointer.
    QColor background;
    if (selected_) background = cs.surfaceContainerHighest;
    else if (underMouse() || menuOpen_) background = cs.surfaceContainerHigh;
    if (background.isValid()) paintCutShape(p, box, cuts::control, background);
    if (isDown()) paintCutShape(p, box, cuts::control, withAlphaF(cs.onSurface, 0.08));
    QStyleOption opt;
    opt.initFrom(this);
    if (hasFocus() && (opt.state & QStyle::State_KeyboardFocusChange))
        paintCutShape(p, box.adjusted(1, 1, -1, -1), cuts::control, QColor(), BorderSide::of(cs.primary, 2));
    // The field lies over the title during a rename; painting the title too would let it show
    // around the field's edges.
    if (renameField_ && renameField_->parentWidget() == this && renameField_->isVisibleTo(this)) return;

    const Qt::LayoutDirection dir = layoutDirection();
    QFont font = t.textTheme.bodyMedium.font();
    // The weight must be settled before the metrics below are made, since the medium cut is wider
    // and would otherwise be measured too narrow.
    if (selected_) font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(cs.onSurface);
    // 36 at the end when the button or the pin shows, else 12: a row 300 wide leaves the title 252
    // or 276.
    const int end = more_->isVisibleTo(this) || pin_->isVisibleTo(this) ? 4 + 28 + 4 : 12;
    const QRect textRect(12, 0, std::max(0, width() - 12 - end), height());
    // One line of plain text: line breaks in a title show as spaces. Cutting it shapes the whole
    // title once more than drawing it: a title that surely fits is drawn as it is.
    const QFontMetricsF metrics(font);
    const QString shown = surelyFits(metrics, text(), textRect.width()) ? text()
                                                                      : metrics.elidedText(text(), Qt::ElideRight, textRect.width());
    p.drawText(QStyle::visualRect(dir, rect(), textRect),
               int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine) |
                   toolkit::ownDirection(text()),
               shown);
}

// ---- ConversationListView

ConversationListView::ConversationListView(ConversationListController &list, OnSelect onSelect, QWidget *parent)
    : QAbstractScrollArea(parent), list_(&list), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("conversation-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar lies over the rows' end margin instead of taking width from the viewport:
    // the search line and the rows keep their width whether the list scrolls or not.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // One arrow click moves the list by the height of a row.
    verticalScrollBar()->setSingleStep(ConversationRow::rowHeight);
    overlayBar_ = new QScrollBar(Qt::Vertical, this);
    overlayBar_->setObjectName(QStringLiteral("conversation-scroll-bar"));
    overlayBar_->hide();
    // The hidden built-in bar stays the source of truth and the overlay bar copies it. The overlay
    // shows only while there is something to scroll, that is when max lies above min.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int min, int max) {
        overlayBar_->setRange(min, max);
        overlayBar_->setPageStep(verticalScrollBar()->pageStep());
        overlayBar_->setSingleStep(verticalScrollBar()->singleStep());
        overlayBar_->setVisible(max > min);
        placeOverlayBar();
    });
    // The two bars drive each other without going round in circles, because a scroll bar emits
    // valueChanged only when its value really changes.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, overlayBar_, &QScrollBar::setValue);
    connect(overlayBar_, &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    Scope<ConversationListController>::provide(this, &list);

    const AppStrings texts = AppStrings::of(this);
    untitled_ = texts.untitled();

    // The search line: the field (search icon at its start, a clear button at its end) and the sort button.
    searchLine_ = new QWidget(viewport());
    auto *line = new QHBoxLayout(searchLine_);
    line->setContentsMargins(sideInset, 8, sideInset, 8);
    line->setSpacing(4);
    search_ = new QLineEdit(searchLine_);
    search_->setObjectName(QStringLiteral("conversation-search"));
    search_->setPlaceholderText(texts.searchConversations());
    search_->setClearButtonEnabled(false);
    fitSearchMargins();
    // The filter handles Escape and also places the icon and the clear button, which are children
    // of the field that no layout manages.
    search_->installEventFilter(this);
    auto *searchIcon = new IconView(QStringLiteral("search"), 18, search_);
    searchIcon->setObjectName(QStringLiteral("conversation-search-icon"));
    searchIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    searchIcon->setFixedSize(18, 18);
    searchClear_ = makeIconButton(QStringLiteral("close"), QString(), search_);
    searchClear_->setObjectName(QStringLiteral("conversation-search-clear"));
    searchClear_->setIconSize(QSize(16, 16));
    searchClear_->setFixedSize(24, 24);
    // Without this the button would inherit the field's text cursor.
    searchClear_->setCursor(Qt::ArrowCursor);
    searchClear_->hide();
    connect(searchClear_, &QToolButton::clicked, this, &ConversationListView::clearSearch);
    line->addWidget(search_, 1);
    sort_ = makeIconButton(QStringLiteral("sort"), texts.sortConversations(), searchLine_);
    sort_->setObjectName(QStringLiteral("conversation-sort"));
    connect(sort_, &QToolButton::clicked, this, &ConversationListView::openSortMenu);
    line->addWidget(sort_);
    // textChanged also fires for clear(), so the clear button, the margins and the list follow
    // however the text was changed.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString &text) {
        searchClear_->setVisible(!text.isEmpty());
        fitSearchMargins();
        scheduleRebuild();
    });

    // The status and footer containers live as long as the view; refreshStatus() and
    // refreshFooter() only exchange what is inside them.
    status_ = new QWidget(viewport());
    auto *statusColumn = new QVBoxLayout(status_);
    statusColumn->setContentsMargins(sideInset, 8, sideInset, 8);
    footer_ = new QWidget(viewport());
    auto *footerColumn = new QVBoxLayout(footer_);
    footerColumn->setContentsMargins(sideInset, 4, sideInset, 4);
    archived_ = new ArchivedEntry(viewport());
    archived_->setText(texts.archivedConversations());
    connect(archived_, &QAbstractButton::clicked, this, &ConversationListView::openArchived);

    // One field for all renames. While none is running it is a hidden child of the viewport, so it
    // does not depend on any row.
    renameEdit_ = new QLineEdit(viewport());
    renameEdit_->setObjectName(QStringLiteral("conversation-rename"));
    renameEdit_->hide();
    renameEdit_->installEventFilter(this);
    // textEdited fires for the user's changes and not for setText(), so the correction below does
    // not call this again. Comparing lengths is enough because limitedChars() returns the text
    // itself or its beginning.
    connect(renameEdit_, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString kept = limitedChars(text, maxTitleChars);
        if (kept.size() == text.size()) return;
        // setText() moves the cursor to the end, so its position is saved first and held within
        // the shortened text.
        const int cursor = std::min(renameEdit_->cursorPosition(), int(kept.size()));
        renameEdit_->setText(kept);
        renameEdit_->setCursorPosition(cursor);
    });
    connect(renameEdit_, &QLineEdit::returnPressed, this, [this] { endRename(true); });

    // Pulling the list down has no desktop form; the Refresh key reloads it (and the account summary).
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    // Lets the key work while the focus is in a child, such as a row or the search field.
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] {
        if (list_) fireAndForget(list_->refresh());
        if (me_) fireAndForget(me_->refresh());
    });

    connect(&list, &ConversationListController::changed, this, &ConversationListView::scheduleRebuild);
    connect(Theme::instance(), &Theme::changed, this, &ConversationListView::refreshAll);
    // The first build runs directly, so the view has its entries as soon as it is constructed.
    rebuild();
}

ConversationListView::~ConversationListView() {
    renamingId_.reset(); // the field's focus loss while it goes must not rename
    if (menu_) menu_->deleteLater();
}

void ConversationListView::setProjects(ProjectsController *projects) {
    // The former controller must be disconnected, or its later destruction would clear the one set
    // here.
    if (projects_) disconnect(projects_, &QObject::destroyed, this, nullptr);
    projects_ = projects;
    Scope<ProjectsController>::provide(this, projects);
    // A controller that goes (a new sign-in) is no longer offered to the row actions.
    if (projects)
        connect(projects, &QObject::destroyed, this, [this] {
            Scope<ProjectsController>::provide(this, nullptr);
            projects_ = nullptr;
        });
}

void ConversationListView::setMe(MeController *me) { me_ = me; }

void ConversationListView::setOnOpenArchived(OnOpenArchived onOpenArchived) {
    onOpenArchived_ = std::move(onOpenArchived);
}

// Takes over the header and gives up the former one to deleteLater(), so pass a different widget
// or null for none.
void ConversationListView::setHeader(QWidget *header) {
    if (header_) header_->deleteLater();
    header_ = header;
    if (header) {
        header->setParent(viewport());
        // What the header holds may change after it was measured (the balance card comes later).
        header->installEventFilter(this);
        // Needed because setParent() hides the widget it moves.
        header->show();
    }
    rebuild();
}

// Trimmed, so a search made of spaces alone counts as no search: nothing is filtered and no
// further pages are fetched.
QString ConversationListView::query() const { return search_->text().trimmed(); }

QString ConversationListView::displayTitle(const ConversationSummary &row) const {
    return row.title.isEmpty() ? untitled_ : row.title;
}

// Further requests before the queued call runs are dropped, so ten changes in one pass cost one
// rebuild. The flag is cleared by rebuild() itself: when rebuildNow() has done the work earlier,
// the queued call finds it false and does nothing.
void ConversationListView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        if (rebuildPending_) rebuild();
    }, Qt::QueuedConnection);
}

void ConversationListView::scheduleLayout() {
    if (relayoutPending_) return;
    relayoutPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the layout runs, so that a request caused by the layout itself is queued
        // again and not lost.
        relayoutPending_ = false;
        layoutEntries();
    }, Qt::QueuedConnection);
}

void ConversationListView::rebuildNow() {
    if (rebuildPending_) rebuild();
}

void ConversationListView::refreshAll() {
    untitled_ = AppStrings::of(this).untitled();
    folds_.clear(); // the untitled rows' display titles changed
    // Emptying the record makes the comparison in rebuild() fail, which forces a new sort:
    // untitled rows may now sort under another word.
    sorted_ = {};
    shownError_ = nullptr; // the error view is made again in the new colours
    if (statusContent_) {
        // Out of the layout at once: until it is deleted it would count in the status' height.
        status_->layout()->removeWidget(statusContent_);
        statusContent_->hide();
        statusContent_->deleteLater();
        statusContent_ = nullptr;
    }
    rebuild();
    // Goes through the whole pool, hidden rows included. bind() skips a row whose contents did not
    // change, so it would not pass on the new pin colour.
    for (ConversationRow *row : pool_) row->refreshParts();
    viewport()->update();
}

void ConversationListView::rebuild() {
    rebuildPending_ = false;
    if (!list_) return;
    // A QList copy shares its data, so this costs little and stays the same even if the controller
    // changes its own rows meanwhile.
    const QList<ConversationSummary> items = list_->items();
    const QString q = query();
    const ConversationTitleOf titleOf = [this](const ConversationSummary &row) { return displayTitle(row); };
    // The sorted order of every row is kept while the same rows are shown under the same sort on
    // the same day: a keystroke of a search then only leaves out the rows that do not match.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date();
    // Compared along with the date because a change of time zone or daylight saving moves the day
    // boundaries, and so the groups, without a new date.
    const int offset = now.offsetFromUtc();
    const ConversationSort sort = list_->sort();
    // Tells "the same rows" by the address of the shared data, without comparing titles. This
    // works because sorted_.rows holds on to that data: it can neither be changed in place nor be
    // freed and its address used again.
    if (items.constData() != sorted_.rows.constData() || items.size() != sorted_.rows.size() || sort != sorted_.sort ||
        day != sorted_.day || offset != sorted_.offset) {
        sorted_.sections = orderConversations(items, sort, now, titleOf, &folds_);
        sorted_.rows = items; // a shared copy: a change of the controller's rows detaches from it
        sorted_.sort = sort;
        sorted_.day = day;
        sorted_.offset = offset;
    }
    std::vector<char> passes;
    // One flag for each position in items, and no flags at all without a search. Matches at 1 and
    // 3 of five rows give 0, 1, 0, 1, 0, which the sections then read in their own sorted order.
    if (!q.isEmpty()) {
        passes.assign(size_t(items.size()), 0);
        for (const qsizetype i : searchPositions(items, q, titleOf, folds_)) passes[size_t(i)] = 1;
    }
    loadAllWhileSearching();

    // A row entry's index counts into shown_, whose values in turn are positions in sorted_.rows.
    // For a group entry the index is the group and for a slot entry the slot, so it must be read
    // together with the kind.
    shown_.clear();
    entries_.clear();
    if (header_) entries_.push_back({Entry::slot, int(Slot::header), 0, 0});
    entries_.push_back({Entry::slot, int(Slot::search), 0, 0});
    entries_.push_back({Entry::slot, int(Slot::status), 0, 0});
    std::vector<std::pair<ConversationGroup, size_t>> groups; // each section shown, and where its rows start in shown_
    for (const ConversationOrder &section : sorted_.sections) {
        const size_t first = shown_.size();
        for (const qsizetype i : section.positions)
            if (passes.empty() || passes[size_t(i)]) shown_.push_back(i);
        // A section in which nothing matched is left out and gets no header.
        if (shown_.size() > first) groups.push_back({section.group, first});
    }
    // Room for the rows, the headers and the five slots at most.
    entries_.reserve(shown_.size() + groups.size() + 5);
    // A list that consists of the one group "all" needs no heading above it.
    const bool onlyAll = groups.size() == 1 && groups.front().first == ConversationGroup::all;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!onlyAll) entries_.push_back({Entry::group, int(groups[g].first), 0, headerHeight});
        // A group ends where the next one starts. With today at 0, older at 3 and five rows shown,
        // today takes 0 to 2 and older 3 to 4.
        const size_t end = g + 1 < groups.size() ? groups[g + 1].second : shown_.size();
        for (size_t i = groups[g].second; i < end; ++i)
            entries_.push_back({Entry::row, int(i), 0, ConversationRow::rowHeight + rowGap});
    }
    entries_.push_back({Entry::slot, int(Slot::footer), 0, 0});
    entries_.push_back({Entry::slot, int(Slot::archived), 0, 0});

    // A rename whose conversation left the list ends without renaming.
    if (renamingId_ && !list_->rowOf(*renamingId_)) {
        renamingId_.reset();
        renameEdit_->hide();
        renameEdit_->setParent(viewport());
    }
    // The status, the footer and the archive entry are settled before layoutEntries(), which
    // derives their heights from what they hold and whether they show.
    refreshStatus();
    refreshFooter();
    archived_->setVisible(!(list_->loading() && items.isEmpty()));
    layoutEntries();
}

void ConversationListView::refreshStatus() {
    const AppStrings texts = AppStrings::of(this);
    const bool empty = list_->items().isEmpty();
    enum class Kind { none, progress, error, noResults, noConversations } kind = Kind::none;
    // The order matters: loading goes before the error, so a retry shows the spinner in place of
    // the old message. An error takes this place only when the list is empty; with rows on show
    // they stay.
    if (list_->loading() && empty) kind = Kind::progress;
    else if (list_->error() && empty) kind = Kind::error;
    else if (!empty && shown_.empty()) kind = (!list_->hasMore() || list_->error()) ? Kind::noResults : Kind::none;
    else if (empty) kind = Kind::noConversations;

    // The object name also records what is on show, and the check below reads it back. Keeping the
    // same widget lets a running spinner go on turning across rebuilds.
    const QString wanted = kind == Kind::progress          ? QStringLiteral("list-progress")
                           : kind == Kind::error           ? QStringLiteral("list-error")
                           : kind == Kind::noResults       ? QStringLiteral("conversation-no-results")
                           : kind == Kind::noConversations ? QStringLiteral("conversation-empty")
                                                           : QString();
    // Two different errors carry the same object name, so the error itself is compared too; a new
    // one gets a new view.
    const bool sameError = kind != Kind::error || shownError_ == list_->error();
    if (statusContent_ && statusContent_->objectName() == wanted && sameError) return;
    if (statusContent_) {
        statusContent_->hide();
        statusContent_->deleteLater();
        statusContent_ = nullptr;
    }
    shownError_ = nullptr;
    QWidget *content = nullptr;
    switch (kind) {
    case Kind::none: break;
    case Kind::progress: {
        auto *spinner = new BusySpinner(28);
        content = spinner;
        break;
    }
    case Kind::error: {
        shownError_ = list_->error();
        // Guarded, because the retry button may be pressed after the controller has gone.
        QPointer<ConversationListController> list = list_;
        content = new ErrorRetry(shownError_, [list] {
            if (list) fireAndForget(list->refresh());
        });
        break;
    }
    case Kind::noResults:
    case Kind::noConversations: {
        auto *label = new QLabel(kind == Kind::noResults ? texts.noSearchResults() : texts.noConversations());
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        const ThemeData &t = Theme::of(this);
        label->setFont(t.textTheme.bodyMedium.font());
        setTextColor(label, t.colorScheme.onSurfaceVariant);
        content = label;
        break;
    }
    }
    if (content) {
        content->setObjectName(wanted);
        status_->layout()->addWidget(content);
        status_->layout()->setAlignment(content, Qt::AlignCenter);
        content->show();
    }
    statusContent_ = content;
}

void ConversationListView::refreshFooter() {
    // Loading is tested first: while a page is on its way the spinner takes the button's place,
    // even though there is more to load.
    const QString wanted = list_->loadingMore() ? QStringLiteral("conversation-loading-more")
                           : list_->hasMore()   ? QStringLiteral("conversation-load-more")
                                                : QString();
    if (footerContent_ && footerContent_->objectName() == wanted) return;
    if (footerContent_) {
        footerContent_->hide();
        footerContent_->deleteLater();
        footerContent_ = nullptr;
    }
    // An empty name means that no further page exists and the footer stays empty; layoutEntries()
    // then gives it no height.
    if (wanted.isEmpty()) return;
    QWidget *content;
    if (list_->loadingMore()) {
        content = new BusySpinner(20);
    } else {
        QPushButton *more = makeButton(AppStrings::of(this).loadMore(), ButtonVariant::text);
        QPointer<ConversationListController> list = list_;
        connect(more, &QPushButton::clicked, this, [list] {
            if (list) fireAndForget(list->loadMore());
        });
        content = more;
    }
    content->setObjectName(wanted);
    footer_->layout()->addWidget(content);
    footer_->layout()->setAlignment(content, Qt::AlignCenter);
    content->show();
    footerContent_ = content;
}

// The header may be null, since it is optional; callers have to check.
QWidget *ConversationListView::slotWidget(Slot slot) const {
    switch (slot) {
    case Slot::header: return header_;
    case Slot::search: return searchLine_;
    case Slot::status: return status_;
    case Slot::footer: return footer_;
    case Slot::archived: return archived_;
    }
    return nullptr;
}

QWidget *ConversationListView::statusView() const { return statusContent_; }
QMenu *ConversationListView::openMenu() const { return menu_; }
bool ConversationListView::moveOffered() const { return projects_ != nullptr; }
QWidget *ConversationListView::footerView() const { return footerContent_; }

// Stacks the entries from top to bottom in content coordinates, where 0 is the top of the
// unscrolled list. The scroll position is taken off later, in placeVisible() and paintEvent().
void ConversationListView::layoutEntries() {
    const int width = viewport()->width();
    int y = 0;
    for (Entry &e : entries_) {
        e.y = y;
        if (e.kind == Entry::slot) {
            QWidget *w = slotWidget(Slot(e.index));
            const Slot slot = Slot(e.index);
            // A missing or hidden part keeps its entry with height 0, and placeVisible() passes
            // over it. Visibility is asked relative to the viewport, as the view itself may not be
            // on screen yet.
            if (!w || (slot == Slot::archived && !w->isVisibleTo(viewport()))) {
                e.height = 0;
            } else if (slot == Slot::search) {
                e.height = kSearchLineHeight;
            } else if (slot == Slot::status) {
                // No content takes no room, a message label 56, and the spinner or error view at
                // least kStatusHeight. heightForWidth() gives no positive value for contents whose
                // height does not depend on the width; then the size hint counts.
                e.height = !statusContent_                   ? 0
                           : qobject_cast<QLabel *>(statusContent_) ? 56
                                                              : std::max(kStatusHeight,
                                                                         status_->heightForWidth(width) > 0
                                                                             ? status_->heightForWidth(width)
                                                                             : status_->sizeHint().height());
            } else if (slot == Slot::footer) {
                e.height = footerContent_ ? kFooterHeight : 0;
            } else if (slot == Slot::archived) {
                e.height = kArchivedHeight;
            } else {
                const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
                e.height = std::max(0, h);
            }
        }
        y += e.height;
    }
    contentHeight_ = y + 8;
    QScrollBar *bar = verticalScrollBar();
    // Set before the range, because the handler of rangeChanged copies the page step to the
    // overlay bar.
    bar->setPageStep(viewport()->height());
    // Content 900 high in a viewport of 600 gives 0 to 300; content that fits gives 0 to 0, which
    // hides the overlay bar.
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    // Called even if setRange() already moved the list, because heights and rows can change while
    // the scroll value stays the same.
    placeVisible();
    // The view paints the group headers, all of them below the search line; the widgets above it
    // repaint themselves when they change.
    int below = 0;
    for (const Entry &e : entries_)
        if (e.kind == Entry::slot && Slot(e.index) == Slot::status) below = std::max(0, e.y - bar->value());
    viewport()->update(QRect(0, below, viewport()->width(), std::max(0, viewport()->height() - below)));
}

int ConversationListView::entryIndexAt(int y) const {
    // The first entry whose bottom lies below y.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), y,
                               [](int value, const Entry &e) { return value < e.y + e.height; });
    return int(it - entries_.begin());
}

void ConversationListView::placeVisible() {
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int width = viewport()->width();
    const AppStrings texts = AppStrings::of(this);

    QHash<QString, ConversationRow *> previous;
    // bound_ is filled anew from here on; whatever stays in previous afterwards is a widget whose
    // conversation is no longer in view.
    previous.swap(bound_);
    // Placing runs in two passes. First each visible conversation claims the widget it already
    // had, then the remaining ones take free widgets. In a single pass a newly visible row could
    // take a widget that a row further down still needs.
    struct Wanted {
        const Entry *entry;
        ConversationRow *row;
    };
    std::vector<Wanted> wanted;
    QSet<QWidget *> placed;
    for (int i = entryIndexAt(top); i < int(entries_.size()) && entries_[size_t(i)].y < bottom; ++i) {
        const Entry &e = entries_[size_t(i)];
        if (e.height <= 0) continue;
        if (e.kind == Entry::slot) {
            QWidget *w = slotWidget(Slot(e.index));
            placed.insert(w);
            if (Slot(e.index) == Slot::archived)
                w->setGeometry(sideInset, e.y - top, std::max(0, width - 2 * sideInset), e.height);
            else
                w->setGeometry(0, e.y - top, width, e.height);
        } else if (e.kind == Entry::row) {
            wanted.push_back({&e, previous.take(shownRow(e.index).id)});
        }
    }
    // The permanent parts stay alive off screen, so a focused field keeps its focus. (Only those
    // not placed above: a widget moved away and back repaints for nothing.)
    for (Slot slot : {Slot::header, Slot::search, Slot::status, Slot::footer, Slot::archived})
        if (QWidget *w = slotWidget(slot); w && !placed.contains(w)) w->move(0, kOffscreen);
    // The renaming row keeps its widget (and the field its focus) while it is scrolled away.
    ConversationRow *renaming = renamingId_ ? previous.take(*renamingId_) : nullptr;
    // Widgets open to a new conversation: those just scrolled out and the hidden ones of the pool.
    // The row being renamed is kept out, as it would carry the field over to another conversation.
    QList<ConversationRow *> free;
    for (ConversationRow *row : std::as_const(previous)) free.append(row);
    for (ConversationRow *row : std::as_const(pool_))
        if (!free.contains(row) && row != renaming && row->isHidden()) free.append(row);
    for (Wanted &w : wanted) {
        if (!w.row) {
            if (!free.isEmpty()) {
                w.row = free.takeLast();
            } else {
                w.row = new ConversationRow(this);
                pool_.append(w.row);
            }
        }
        const ConversationSummary &summary = shownRow(w.entry->index);
        bound_.insert(summary.id, w.row);
        const bool selected = list_ && list_->selectedId() == summary.id;
        w.row->bind(summary, displayTitle(summary), selected, isMenuOpenOn(summary.id));
        // Half of the gap goes above the row, the rest stays below it.
        w.row->setGeometry(sideInset, w.entry->y - top + rowGap / 2, std::max(0, width - 2 * sideInset),
                           ConversationRow::rowHeight);
        // Done only when the field is not in this row yet: setParent() hides the field and would
        // take its focus on each scroll step.
        if (renamingId_ && *renamingId_ == summary.id && renameEdit_->parentWidget() != w.row)
            w.row->holdRenameField(renameEdit_);
        w.row->show();
    }
    // Parked but still listed in bound_, so endRename() can find the row and take the field from
    // it.
    if (renaming) {
        bound_.insert(*renamingId_, renaming);
        renaming->move(sideInset, kOffscreen);
    }
    for (ConversationRow *row : std::as_const(free)) {
        // Hiding a focused widget makes Qt pass the focus on to the next one in the tab order; the
        // list takes it first, and the keys stay here.
        if (row->hasFocus()) setFocus(Qt::OtherFocusReason);
        row->hide();
    }
}

// Nothing is shifted by the distances given; everything is placed again from the scroll bar's
// absolute value. The viewport is repainted because the group headers are drawn on it and do not
// move like widgets.
void ConversationListView::scrollContentsBy(int, int) {
    placeVisible();
    viewport()->update();
    maybeLoadMore();
}

void ConversationListView::maybeLoadMore() {
    QScrollBar *bar = verticalScrollBar();
    // Without a scroll range the bottom is always reached, and each call would ask for another
    // page; the footer's button serves that case.
    if (!list_ || bar->maximum() <= 0) return;
    if (bar->value() >= bar->maximum() - loadMoreDistance) fireAndForget(list_->loadMore());
}

// Fetches the remaining pages one at a time, so that a search covers them too: each rebuild asks
// for one page at most. It ends when no more pages exist, the search is emptied or an error
// occurs; without the last test a failing request would be repeated with each rebuild.
void ConversationListView::loadAllWhileSearching() {
    if (query().isEmpty() || !list_) return;
    if (!list_->hasMore() || list_->loading() || list_->loadingMore() || list_->error()) return;
    if (searchStepPending_) return;
    searchStepPending_ = true;
    // Deferred so that loading does not start in the middle of rebuild(), which calls this. The
    // search is read again, as it may have been cleared meanwhile.
    QTimer::singleShot(0, this, [this] {
        searchStepPending_ = false;
        if (!query().isEmpty() && list_) fireAndForget(list_->loadMore());
    });
}

void ConversationListView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutEntries();
    placeOverlayBar();
}

void ConversationListView::placeOverlayBar() {
    const QRect area = viewport()->geometry();
    // The 1 makes up for QRect::right(), which names the last pixel inside: for an area from 0 and
    // 300 wide it returns 299. The bar thus fills just the side inset, beside the rows.
    const QRect bar(area.right() + 1 - sideInset, area.top(), sideInset, area.height());
    overlayBar_->setGeometry(QStyle::visualRect(layoutDirection(), area, bar));
    overlayBar_->raise();
}

bool ConversationListView::viewportEvent(QEvent *event) {
    return QAbstractScrollArea::viewportEvent(event);
}

void ConversationListView::paintEvent(QPaintEvent *event) {
    // Group headers are painted; everything else is a widget.
    QPainter p(viewport());
    const ThemeData &t = Theme::of(this);
    const AppStrings texts = AppStrings::of(this);
    const QFont font = t.textTheme.labelSmall.font();
    p.setFont(font);
    p.setPen(t.colorScheme.onSurfaceVariant);
    const int top = verticalScrollBar()->value();
    // The area to repaint, moved into content coordinates to be compared with the entries' y.
    const QRect area = event->rect().translated(0, top);
    const Qt::LayoutDirection dir = layoutDirection();
    // QRect::bottom() is the last line inside the area, hence the 1: an area from 0 and 100 high
    // ends at 99 and takes entries starting above 100.
    for (int i = entryIndexAt(area.top()); i < int(entries_.size()) && entries_[size_t(i)].y < area.bottom() + 1; ++i) {
        const Entry &e = entries_[size_t(i)];
        if (e.kind != Entry::group) continue;
        // The additional 12 lines the header up with the titles, which start 12 inside their rows.
        const QRect r(sideInset + 12, e.y - top, std::max(0, viewport()->width() - 2 * sideInset - 24), e.height);
        p.drawText(QStyle::visualRect(dir, viewport()->rect(), r),
                   int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignBottom) | Qt::TextSingleLine),
                   QFontMetrics(font).elidedText(groupLabel(texts, ConversationGroup(e.index)), Qt::ElideRight,
                                                 r.width()));
    }
}

void ConversationListView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        fitSearchMargins();
        layoutEntries();
        placeOverlayBar();
    }
}

// The search icon at the field's start, and room for the clear button at its end only while it
// shows: the hint alone takes the rest of the width (German's is long).
void ConversationListView::fitSearchMargins() {
    // 28 at the start for the icon; at the end 28 for the clear button, or 4 while the field is
    // empty and the button hidden.
    const int start = 28, end = search_->text().isEmpty() ? 4 : 28;
    // Text margins are given as left and right and are not mirrored by Qt, so they are swapped by
    // hand.
    if (layoutDirection() == Qt::RightToLeft) search_->setTextMargins(end, 0, start, 0);
    else search_->setTextMargins(start, 0, end, 0);
}

bool ConversationListView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == header_ && event->type() == QEvent::LayoutRequest) {
        // Goes through the queue, since several such requests can follow each other while the
        // header changes.
        scheduleLayout();
    } else if (watched == search_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Consumed here, so Escape empties the search without also reaching a parent that
            // might close on it.
            clearSearch();
            return true;
        }
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange) {
            const QRect r = search_->rect();
            const Qt::LayoutDirection dir = search_->layoutDirection();
            if (auto *icon = search_->findChild<IconView *>(QStringLiteral("conversation-search-icon")))
                icon->setGeometry(QStyle::visualRect(dir, r, QRect(8, (r.height() - 18) / 2, 18, 18)));
            searchClear_->setGeometry(QStyle::visualRect(dir, r, QRect(r.width() - 4 - 24, (r.height() - 24) / 2, 24, 24)));
        }
    } else if (watched == renameEdit_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Ends the rename before the field loses its focus; the focus loss that follows then
            // finds no rename to commit.
            endRename(false);
            return true;
        }
        // The field's own context menu takes the focus for a moment; that is no leaving.
        if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            endRename(true);
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ConversationListView::clearSearch() {
    search_->clear();
    search_->clearFocus();
}

QStringList ConversationListView::shownIds() const {
    QStringList ids;
    ids.reserve(qsizetype(shown_.size()));
    for (const qsizetype i : shown_) ids << sorted_.rows[i].id;
    return ids;
}

QStringList ConversationListView::headerTexts() const {
    const AppStrings texts = AppStrings::of(this);
    QStringList out;
    for (const Entry &e : entries_)
        if (e.kind == Entry::group) out << groupLabel(texts, ConversationGroup(e.index));
    return out;
}

// Null for a conversation without a widget in view, which includes a renaming row parked off
// screen.
ConversationRow *ConversationListView::rowFor(const QString &id) const {
    ConversationRow *row = bound_.value(id);
    return row && !row->isHidden() && row->y() > kOffscreen / 2 ? row : nullptr;
}

// Moves the list just far enough to show the whole row. In a viewport of 600 at position 0, a row
// at 900 and 50 high scrolls to 350. Returns false when the conversation has no entry, for example
// because the search leaves it out.
bool ConversationListView::scrollToRow(const QString &id) {
    for (const Entry &e : entries_) {
        if (e.kind != Entry::row || shownRow(e.index).id != id) continue;
        QScrollBar *bar = verticalScrollBar();
        if (e.y < bar->value()) bar->setValue(e.y);
        else if (e.y + e.height > bar->value() + viewport()->height()) bar->setValue(e.y + e.height - viewport()->height());
        // When the row was in view already no scrolling took place; this makes sure that bound_
        // holds its widget, which startRename() needs next.
        placeVisible();
        return true;
    }
    return false;
}

void ConversationListView::tap(const QString &id) {
    if (onSelect_) onSelect_(id);
}

void ConversationListView::openRowMenu(const QString &id) {
    ConversationRow *row = bound_.value(id);
    // The menu hangs on a row widget, so the conversation must be bound to one. menu_ is shared
    // with the sort menu, which keeps the two from being open together.
    if (!row || !list_ || menu_) return;
    const std::optional<ConversationSummary> summary = list_->rowOf(id);
    if (!summary) return;
    auto *menu = new QMenu(this);
    // The coroutine below still reads the chosen action after the menu has closed and deletes the
    // menu itself.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    const bool offered = moveOffered();
    for (const ConversationMenuItem &item : conversationMenuItems(AppStrings::of(this), offered, summary->pinned)) {
        QAction *action = menu->addAction(Icons::icon(item.iconName, Theme::of(this).colorScheme.onSurface), item.text);
        action->setObjectName(item.key);
        action->setData(int(item.action));
    }
    menu_ = menu;
    menuId_ = id;
    // Marks the row as having its menu open, so its button and highlight stay while the pointer is
    // over the menu.
    row->bind(*summary, row->displayTitle(), row->isSelected(), true);
    const QPoint corner = layoutDirection() == Qt::RightToLeft ? row->rect().bottomLeft() : row->rect().bottomRight();
    // The menu goes with the view: when the view went first, the pointer is null here.
    fireAndForget([](QPointer<ConversationListView> self, QPointer<QMenu> menu, QPoint at, QString id) -> QCoro::Task<> {
        QPointer<QAction> chosen = co_await chooseFrom(menu, at);
        // The choice is copied out as a plain value before the menu, which owns the actions, is
        // given up.
        const std::optional<ConversationAction> action =
            chosen ? std::optional<ConversationAction>(ConversationAction(chosen->data().toInt())) : std::nullopt;
        if (menu) menu->deleteLater();
        if (!self) co_return;
        // Cleared first, so another menu can open and placeVisible() binds the row as no longer
        // having one.
        self->menu_ = nullptr;
        self->menuId_.reset();
        self->placeVisible();
        if (ConversationRow *r = self->bound_.value(id)) r->refreshParts();
        // The list may have changed while the menu was open, so the conversation is looked up
        // again. Pinning then toggles its present state and not the one the menu was built from.
        if (!action || !self->list_ || !self->list_->rowOf(id)) co_return;
        const std::optional<ConversationSummary> current = self->list_->rowOf(id);
        switch (*action) {
        case ConversationAction::rename: self->startRename(id); break;
        case ConversationAction::pin: fireAndForget(setConversationPinned(self, id, !current->pinned)); break;
        case ConversationAction::move:
            if (self->moveOffered()) fireAndForget(moveConversationToProject(self, id));
            break;
        case ConversationAction::archive: fireAndForget(archiveConversationWithUndo(self, id)); break;
        case ConversationAction::remove: deleteConversationWithUndo(self, id); break;
        }
    }(QPointer<ConversationListView>(this), menu, row->mapToGlobal(corner), id));
}

void ConversationListView::openSortMenu() {
    if (!list_ || menu_) return;
    const AppStrings texts = AppStrings::of(this);
    auto *menu = new QMenu(this);
    // Exclusive by default, so one sort order at a time carries the check mark.
    auto *group = new QActionGroup(menu);
    QAction *current = nullptr;
    for (ConversationSort sort : {ConversationSort::lastActivity, ConversationSort::created, ConversationSort::title}) {
        QAction *action = menu->addAction(sortText(texts, sort));
        action->setObjectName(QStringLiteral("conversation-sort-") + conversationSortName(sort));
        action->setCheckable(true);
        action->setChecked(sort == list_->sort());
        action->setData(int(sort));
        group->addAction(action);
        if (sort == list_->sort()) current = action;
    }
    // Keyboard navigation starts from the order in use.
    menu->setActiveAction(current);
    menu_ = menu;
    const QPoint corner = layoutDirection() == Qt::RightToLeft ? sort_->rect().bottomRight() : sort_->rect().bottomLeft();
    // The lambda captures nothing and gets all it needs as parameters: a coroutine keeps its
    // parameters in its frame, while captures would be gone with the temporary lambda at the first
    // suspension. The other coroutine lambdas here do the same.
    fireAndForget([](QPointer<ConversationListView> self, QPointer<QMenu> menu, QPoint at) -> QCoro::Task<> {
        QPointer<QAction> chosen = co_await chooseFrom(menu, at);
        const std::optional<ConversationSort> sort =
            chosen ? std::optional<ConversationSort>(ConversationSort(chosen->data().toInt())) : std::nullopt;
        if (menu) menu->deleteLater();
        if (!self) co_return;
        self->menu_ = nullptr;
        if (sort && self->list_) fireAndForget(self->list_->setSort(*sort));
    }(QPointer<ConversationListView>(this), menu, sort_->mapToGlobal(corner)));
}

void ConversationListView::startRename(const QString &id) {
    if (!list_) return;
    const std::optional<ConversationSummary> row = list_->rowOf(id);
    if (!row) return;
    // Starting another rename drops the text of the one under way.
    if (renamingId_) endRename(false);
    if (!scrollToRow(id)) return;
    // Set after scrolling, so that placeVisible() does not hand the field to the row before it
    // holds the new text.
    renamingId_ = id;
    renameRawTitle_ = row->title;
    // Filled from the stored title and not from displayTitle(), so an untitled conversation opens
    // with an empty field.
    renameEdit_->setText(limitedChars(row->title, maxTitleChars));
    // Kept beside the raw title for the comparison in endRename(): for a title over the limit the
    // raw one is the whole text and this one its cut form, and leaving either unchanged must not
    // rename.
    renameShownTitle_ = renameEdit_->text().trimmed();
    renameEdit_->selectAll();
    if (ConversationRow *r = bound_.value(id)) r->holdRenameField(renameEdit_);
    // Focused once the row is laid out and a menu that started it has given the focus back.
    focusRenameField(id, 20);
}

void ConversationListView::focusRenameField(const QString &id, int triesLeft) {
    // The first try comes as soon as the event loop is free, later ones 10 ms apart. With a popup
    // still open it retries 20 times, about 200 ms in all, and then takes the focus regardless.
    QTimer::singleShot(triesLeft == 20 ? 0 : 10, this, [this, id, triesLeft] {
        // The rename may have ended or moved to another conversation while the timer ran; the
        // field must not take the focus then.
        if (!renamingId_ || *renamingId_ != id || renameEdit_->isHidden()) return;
        if (QApplication::activePopupWidget() && triesLeft > 0) {
            focusRenameField(id, triesLeft - 1);
            return;
        }
        renameEdit_->setFocus(Qt::OtherFocusReason);
    });
}

void ConversationListView::endRename(bool commit) {
    if (!renamingId_) return;
    const QString id = *renamingId_;
    // Reset before the field is hidden. Hiding it takes its focus, and the event filter answers
    // that with endRename(true), which must return at once instead of renaming a second time.
    renamingId_.reset();
    const QString text = renameEdit_->text().trimmed();
    ConversationRow *row = bound_.value(id);
    // Read before hiding, which would clear it. The row receives the focus only if the field had
    // it; otherwise the user has moved on to something else.
    const bool hadFocus = renameEdit_->hasFocus();
    renameEdit_->hide();
    renameEdit_->setParent(viewport());
    if (row) {
        row->holdRenameField(nullptr);
        if (hadFocus) row->setFocus(Qt::OtherFocusReason);
    }
    // Once the rename is over, a row parked off screen has no special standing; this lets it go
    // back among the free widgets.
    placeVisible();
    if (!list_ || !list_->rowOf(id)) return;
    // A long title shows cut to the typing limit: left as it was shown, it is not a new title.
    if (commit && !text.isEmpty() && text != renameRawTitle_ && text != renameShownTitle_) fireAndForget(renameConversation(this, id, text));
}

void ConversationListView::openArchived() {
    toolkit::Navigator *navigator = toolkit::Navigator::of(this);
    if (!navigator || !list_) return;
    OnOpenArchived open = onOpenArchived_;
    // With no handler set, choosing an archived conversation closes the archive screen and then
    // selects the conversation as a tap on a row would. The view is guarded, because the screen
    // may still be there after it.
    if (!open) {
        QPointer<ConversationListView> self(this);
        open = [self](QWidget *context, const QString &id) {
            if (toolkit::Navigator *nav = toolkit::Navigator::of(context)) nav->pop();
            if (self) self->tap(id);
        };
    }
    auto *page = new ArchivedConversationsScreen(*list_, std::move(open));
    fireAndForget([](toolkit::Navigator *nav, QWidget *page) -> QCoro::Task<> {
        co_await nav->push(page);
    }(navigator, page));
}
