#pragma once
// The list of conversations the user browses and edits: a search field and a sort button on top,
// the conversations in sections under group headers, rows that show their actions on hover and open
// a menu (rename in place, pin, move to a project, archive, delete), a footer that loads further
// pages, and an entry that opens the archive.
//
// It reads the application's ConversationListController and never copies its state. Changes are
// coalesced: however many notifications and keystrokes arrive in one pass of the event loop, the
// rows are filtered, sorted and laid out once. Only the rows on screen exist as widgets; they are
// recycled as the list scrolls and re-bound by conversation id when the list changes, so a row's
// hover, open menu and rename survive every rebuild.
//
// Host API: construct it with the list controller and the select callback; give it the projects
// (moving offered only then) and Me (refreshed with the list) controllers when there are any; focus
// searchField() from a shortcut. The Refresh key reloads the list.

#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/features/conversations/conversation_section.h"
#include "nembrix_ai/features/conversations/fold_for_search.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class ConversationListController;
class ConversationListView;
class MeController;
class ProjectsController;
class QLineEdit;
class QMenu;
class QScrollBar;
class QToolButton;
namespace toolkit {
class IconView;
}

// One conversation on screen (key: the conversation id). Made only for the rows in view and
// recycled; the list binds it to a conversation and tells it its state.
class ConversationRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 36;

    explicit ConversationRow(ConversationListView *list);

    QString id() const { return id_; }
    QString displayTitle() const { return text(); }
    bool isPinned() const { return pinned_; }
    bool isSelected() const { return selected_; }
    // The actions button (key "conversation-more") and the pin mark (key "conversation-pinned").
    QToolButton *moreButton() const { return more_; }
    toolkit::IconView *pinMark() const { return pin_; }

    void bind(const ConversationSummary &row, const QString &displayTitle, bool selected, bool menuOpen);
    // The rename field lies over the row while it renames.
    void holdRenameField(QLineEdit *field);
    void refreshParts();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layoutParts();

    ConversationListView *list_;
    QString id_;
    bool pinned_ = false;
    bool selected_ = false;
    bool menuOpen_ = false;
    QToolButton *more_;
    toolkit::IconView *pin_;
    QPointer<QLineEdit> renameField_;
};

class ConversationListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const QString &id)>;
    // What opening a conversation on the archive page does.
    using OnOpenArchived = std::function<void(QWidget *context, const QString &id)>;

    static constexpr int rowGap = 2;
    static constexpr int headerHeight = 30;
    static constexpr int sideInset = 8;
    // Scrolled this close to the end, the next page is asked for.
    static constexpr int loadMoreDistance = 200;
    static constexpr int maxTitleChars = 120;

    // `list` must outlive the view. It is published for the view's subtree (Scope), so the row
    // actions find it.
    ConversationListView(ConversationListController &list, OnSelect onSelect, QWidget *parent = nullptr);
    ~ConversationListView() override;

    // Moving to a project is offered only with a projects controller. Both may be null.
    void setProjects(ProjectsController *projects);
    void setMe(MeController *me);
    // Without it, opening an archived conversation closes the archive page and selects it.
    void setOnOpenArchived(OnOpenArchived onOpenArchived);
    // Shown first, above the search line, scrolling with the list (taken over; null removes it).
    void setHeader(QWidget *header);

    // The search field (key "conversation-search"); the host may focus it.
    QLineEdit *searchField() const { return search_; }
    // The search text without surrounding white space.
    QString query() const;
    // The sort button (key "conversation-sort") and the archive entry (key "conversation-archived").
    QToolButton *sortButton() const { return sort_; }
    QAbstractButton *archivedEntry() const { return archived_; }

    // ---- What it shows, for tests and benchmarks.
    // Applies a coalesced rebuild at once.
    void rebuildNow();
    bool rebuildPending() const { return rebuildPending_; }
    // The conversations in display order, and the group header texts in order.
    QStringList shownIds() const;
    QStringList headerTexts() const;
    // The status line's widget while it shows one (spinner, ErrorRetry or a text), else null.
    QWidget *statusView() const;
    // The footer's widget while it shows one (spinner or the "Load more" button), else null.
    QWidget *footerView() const;
    // The row widget bound to `id` while it is on screen, else null; every row widget that exists.
    ConversationRow *rowFor(const QString &id) const;
    QList<ConversationRow *> rowWidgets() const { return pool_; }
    // Scrolls so the row is on screen; false when it is not shown.
    bool scrollToRow(const QString &id);
    // The menu open now (row menu or sort menu), or null.
    QMenu *openMenu() const;
    const std::optional<QString> &renamingId() const { return renamingId_; }
    QLineEdit *renameField() const { return renameEdit_; }

    // ---- Row actions, as the rows call them.
    void openRowMenu(const QString &id);
    void startRename(const QString &id);
    void tap(const QString &id);
    bool moveOffered() const;
    bool isMenuOpenOn(const QString &id) const { return menuId_ && *menuId_ == id; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void placeOverlayBar();
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitSearchMargins();
    enum class Slot { header, search, status, footer, archived };
    struct Entry {
        enum Kind { slot, group, row } kind;
        int index; // Slot, ConversationGroup or the index into shown_
        int y;
        int height;
    };

    void scheduleRebuild();
    void rebuild();
    void refreshStatus();
    void refreshFooter();
    void layoutEntries();
    // Once on the next turn of the event loop, after the header's own layout has settled.
    void scheduleLayout();
    void placeVisible();
    QWidget *slotWidget(Slot slot) const;
    int entryIndexAt(int y) const;
    void maybeLoadMore();
    void loadAllWhileSearching();
    void clearSearch();
    void openSortMenu();
    void openArchived();
    void focusRenameField(const QString &id, int triesLeft);
    void endRename(bool commit);
    void refreshAll();
    QString displayTitle(const ConversationSummary &row) const;

    QPointer<ConversationListController> list_;
    QPointer<ProjectsController> projects_;
    QPointer<MeController> me_;
    OnSelect onSelect_;
    OnOpenArchived onOpenArchived_;
    QString untitled_;
    FoldCache folds_;

    // The permanent parts, placed at their entries' offsets.
    QPointer<QWidget> header_;
    QWidget *searchLine_;
    QLineEdit *search_;
    QToolButton *searchClear_;
    QToolButton *sort_;
    QWidget *status_;
    QWidget *statusContent_ = nullptr;
    QWidget *footer_;
    QWidget *footerContent_ = nullptr;
    QAbstractButton *archived_;
    std::exception_ptr shownError_;

    // The order of every row for the sort, kept while the same rows are shown under the same
    // sort on the same day.
    struct Sorted {
        QList<ConversationSummary> rows;
        ConversationSort sort = ConversationSort::lastActivity;
        QDate day;
        int offset = 0;
        std::vector<ConversationOrder> sections;
    } sorted_;
    const ConversationSummary &shownRow(int index) const { return sorted_.rows[shown_[size_t(index)]]; }

    // What the last rebuild decided: the rows shown, as positions in sorted_.rows.
    std::vector<qsizetype> shown_;
    std::vector<Entry> entries_;
    int contentHeight_ = 0;
    bool rebuildPending_ = false;
    bool relayoutPending_ = false;
    bool searchStepPending_ = false;

    // Row widgets: those on screen by id, and every one made.
    QHash<QString, ConversationRow *> bound_;
    QList<ConversationRow *> pool_;

    std::optional<QString> menuId_;
    QPointer<QMenu> menu_;
    std::optional<QString> renamingId_;
    QString renameRawTitle_;
    QString renameShownTitle_;
    QScrollBar *overlayBar_ = nullptr;
    QLineEdit *renameEdit_;
};
