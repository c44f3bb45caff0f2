/*
 * Builds a page of archived conversations and keeps it in step with an
 * ArchivedConversationsController that the page creates and owns. That controller's changed signal
 * leads to refresh, which updates the loading, error and empty state, rebuilds the rows when their
 * ids or titles differ, and swaps the footer between a spinner, a button and nothing. User input
 * runs the other way: row clicks go to the onOpen callback, restore buttons to the controller
 * together with the shared list controller, and scrolling or the footer button asks for another
 * page. Since a restore can outlast the page, it works only on guarded pointers and on texts read
 * beforehand.
 */
#include "nembrix_ai/features/conversations/archived_conversations_screen.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/conversations/archived_conversations_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/list_state_view.h"
#include "toolkit/painting.h"
#include "toolkit/scope.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

using namespace toolkit;

namespace {

// In scroll bar units, which for a QScrollArea are pixels: the next page is asked for this far
// before the end.
constexpr int kLoadMoreDistance = 200;

// One archived conversation: its title (a click opens it) and a button that restores it.
class ArchivedRow : public QAbstractButton {
public:
    ArchivedRow(const QString &id, const QString &title, QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("archived-") + id);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which the hover fill in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        // Reachable with Tab, but a mouse click does not move the focus here.
        setFocusPolicy(Qt::TabFocus);
        setMinimumHeight(44);
        row_ = new QHBoxLayout(this);
        row_->setSpacing(8);
        alignMargins();
        title_ = new ElidedLabel(title, this);
        // Without this the label would receive the presses itself, and a click on the title would
        // not reach the row.
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The colour depends on the theme, so it is set in a callback tied to the label rather
        // than once here.
        Theme::follow(title_, [this] {
            const ThemeData &t = Theme::of(this);
            title_->setTextStyle(t.textTheme.bodyMedium.withColor(t.colorScheme.onSurface));
        });
        // The stretch of 1 gives the title all the spare width, so the restore button keeps its
        // own size at the end.
        row_->addWidget(title_, 1);
        restore_ = makeButton(AppStrings::of(this).restoreConversation(), ButtonVariant::text, this,
                              QStringLiteral("unarchive"));
        restore_->setObjectName(QStringLiteral("restore-") + id);
        row_->addWidget(restore_);
    }
    QPushButton *restoreButton() const { return restore_; }

protected:
    void changeEvent(QEvent *event) override {
        // A direction switch at run time swaps the left and right margins; the constructor's call
        // covers only the initial direction.
        if (event->type() == QEvent::LayoutDirectionChange) alignMargins();
        QAbstractButton::changeEvent(event);
    }

    void paintEvent(QPaintEvent *) override {
        const ColorScheme &cs = Theme::of(this).colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A press gives the stronger tint (0.12) and hovering the weaker one (0.06); otherwise no
        // background is painted and the page shows through.
        if (isDown() || underMouse())
            paintCutShape(p, QRectF(rect()), cuts::control, withAlphaF(cs.onSurface, isDown() ? 0.12 : 0.06));
        QStyleOption opt;
        opt.initFrom(this);
        // The ring is drawn only when the focus arrived by keyboard. Its rectangle is pulled in by
        // 1 on each side to leave room for the 2 wide border within the widget.
        if (hasFocus() && (opt.state & QStyle::State_KeyboardFocusChange))
            paintCutShape(p, QRectF(rect()).adjusted(1, 1, -1, -1), cuts::control, QColor(), BorderSide::of(cs.primary, 2));
    }

private:
    // The title's inset sits at the start side: layouts do not mirror their margins.
    void alignMargins() {
        if (isRightToLeft()) row_->setContentsMargins(4, 2, 12, 2);
        else row_->setContentsMargins(12, 2, 4, 2);
    }

    QHBoxLayout *row_;
    ElidedLabel *title_;
    QPushButton *restore_;
};

} // namespace

ArchivedConversationsScreen::ArchivedConversationsScreen(ConversationListController &list, OnOpen onOpen,
                                                         QWidget *parent)
    : QWidget(parent), list_(&list), onOpen_(std::move(onOpen)),
      archived_(new ArchivedConversationsController(list.api(), this)) {
    setObjectName(QStringLiteral("archived-conversations"));
    // Published before the child widgets are built, so that anything created below the page can
    // look the list controller up.
    Scope<ConversationListController>::provide(this, &list);
    const AppStrings texts = AppStrings::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new AppBar(texts.archivedConversations(), this);
    bar->setBackText(texts.back());
    bar->titleLabel()->setObjectName(QStringLiteral("archived-title"));
    column->addWidget(bar);

    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(12, 8, 12, 24);
    contentColumn->setSpacing(2);
    // Rows have a layout of their own, so rebuildRows can empty it completely without touching the
    // footer or the stretch that follow it.
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    contentColumn->addLayout(rows_);
    footer_ = new QWidget(content);
    auto *footerColumn = new QVBoxLayout(footer_);
    footerColumn->setContentsMargins(0, 4, 0, 4);
    contentColumn->addWidget(footer_);
    // Takes up the leftover height, so a short list stays at the top instead of being spread over
    // the page.
    contentColumn->addStretch(1);

    area_ = new QScrollArea;
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->viewport()->setAutoFillBackground(false);
    area_->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on
    connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ArchivedConversationsScreen::maybeLoadMore);

    states_ = new ListStateView(area_, [](std::exception_ptr e, std::function<void()> retry) {
        return new ErrorRetry(e, std::move(retry));
    });
    states_->setEmptyText(texts.noArchivedConversations());
    states_->setRetry([this] { fireAndForget(archived_->refresh()); });
    column->addWidget(states_, 1);

    // Pulling the list down has no desktop form; the Refresh key reloads it.
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { fireAndForget(archived_->refresh()); });

    // Connected before the first load starts, so a change announced while refresh is starting is
    // not missed.
    connect(archived_, &ArchivedConversationsController::changed, this, &ArchivedConversationsScreen::refresh);
    fireAndForget(archived_->refresh());
    // Draws the state the controller has right now; later states arrive through changed.
    refresh();
}

// The controller is a child object and would be deleted only by the base destructor, after this
// class's fields are gone. Disposing it here comes while they still exist.
ArchivedConversationsScreen::~ArchivedConversationsScreen() { archived_->dispose(); }

// Runs on every change of the controller and is written to be repeated: rows and footer are
// replaced only when what they show differs, so an unrelated change does not disturb a button that
// is hovered or focused.
void ArchivedConversationsScreen::refresh() {
    const QList<ConversationSummary> items = archived_->items();
    states_->setState(archived_->loading(), archived_->error(), items.isEmpty());
    rebuildRows();

    // The wanted footer is identified by its object name, and a running load wins over a known
    // next page. With neither, the name is empty and the footer ends up without content.
    const QString wanted = archived_->loadingMore()  ? QStringLiteral("archived-loading-more")
                           : archived_->nextCursor() ? QStringLiteral("archived-load-more")
                                                     : QString();
    // Comparing names avoids a rebuild: while "archived-load-more" is both shown and wanted, the
    // same button stays. Once loading starts the names differ and the spinner takes its place.
    if (!footerContent_ || footerContent_->objectName() != wanted) {
        if (footerContent_) {
            // The old content may be the very button whose click led here, so it is deleted later;
            // hiding it keeps it from showing beside its successor until then.
            footerContent_->hide();
            footerContent_->deleteLater();
            footerContent_ = nullptr;
        }
        if (archived_->loadingMore()) {
            footerContent_ = new BusySpinner(20);
        } else if (archived_->nextCursor()) {
            QPushButton *more = makeButton(AppStrings::of(this).loadMore(), ButtonVariant::text);
            connect(more, &QPushButton::clicked, this, [this] { fireAndForget(archived_->loadMore()); });
            footerContent_ = more;
        }
        if (footerContent_) {
            footerContent_->setObjectName(wanted);
            footer_->layout()->addWidget(footerContent_);
            footer_->layout()->setAlignment(footerContent_, Qt::AlignCenter);
        }
    }
    // Hiding the empty footer also removes its 4 pixel top and bottom margins from the column.
    footer_->setVisible(footerContent_ != nullptr);
}

void ArchivedConversationsScreen::rebuildRows() {
    const QList<ConversationSummary> items = archived_->items();
    const QString untitled = AppStrings::of(this).untitled();
    QStringList keys;
    // Only the id and the title are shown, so only they decide on a rebuild. The null character
    // keeps the two apart: id "a" with title "bc" and id "ab" with title "c" would otherwise give
    // the same key.
    for (const ConversationSummary &row : items) keys << row.id + QChar(0) + row.title;
    if (keys == shown_) return;
    shown_ = keys;
    // Rows leave at once (a click that rebuilt them may still be running in one).
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that item does not delete its widget,
        // hence the separate steps above.
        delete item;
    }
    for (const ConversationSummary &row : items) {
        // Copied so that each lambda owns its id; the list being iterated is gone when a click
        // comes.
        const QString id = row.id;
        auto *widget = new ArchivedRow(id, row.title.isEmpty() ? untitled : row.title, nullptr);
        connect(widget, &QAbstractButton::clicked, this, [this, id] {
            if (onOpen_) onOpen_(this, id);
        });
        connect(widget->restoreButton(), &QPushButton::clicked, this, [this, id] { restore(id); });
        rows_->addWidget(widget);
    }
}

// With a maximum of 1000 the load starts at position 800. With a maximum of 150 the threshold is
// negative, so any movement starts it. A maximum of 0 means everything fits and nothing can be
// scrolled, which leaves the footer button as the way to load more.
void ArchivedConversationsScreen::maybeLoadMore() {
    QScrollBar *bar = area_->verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() >= bar->maximum() - kLoadMoreDistance) fireAndForget(archived_->loadMore());
}

void ArchivedConversationsScreen::restore(const QString &id) {
    // Read before waiting: the page may close meanwhile.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    const NembrixErrorText errors = NembrixAuthLocalizations::of(this)->errorText();
    // The lambda captures nothing and takes everything as parameters, because those are copied
    // into the coroutine and survive its waits. Captures would live in the temporary lambda
    // object, which is destroyed at the end of this statement.
    fireAndForget([](QPointer<ArchivedConversationsController> archived, QPointer<ConversationListController> list,
                     QString id, QPointer<SnackBarHost> host, NembrixErrorText errors) -> QCoro::Task<> {
        if (!archived) co_return;
        try {
            co_await archived->restore(id, list);
        } catch (...) {
            // The page may be gone by now, so only the parameters are used here. Without a host
            // there is nowhere to show the message, and the failure is dropped.
            if (!host) co_return;
            SnackBar bar;
            bar.text = errors.of(std::current_exception());
            host->show(bar);
        }
    }(archived_, list_, id, host, errors));
}
