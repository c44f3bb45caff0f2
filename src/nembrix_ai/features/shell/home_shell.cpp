/*
 * Holds the app's main view in two layouts, built on first need and kept in a stack: a wide one
 * with sidebar, chat pane and side panel, and a narrow one with the conversation list, from which
 * chats open as pages. In the wide layout a chosen conversation goes through the list's selection,
 * whose change signal swaps the pane's chat; in the narrow one a page is pushed on a navigator.
 * Both share the controllers passed in and one key handler, registered at the first show. Work
 * that continues after a page closes keeps guarded pointers, since the shell may be gone by then.
 */
#include "nembrix_ai/features/shell/home_shell.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/app/terms_renewal_page.h"
#include "nembrix_ai/features/balance/balance_card.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/composer/attach_from_disk.h"
#include "nembrix_ai/features/chat/composer/chat_drop_target.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/controller_composer_chat.h"
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/features/chat/message/thinking_split.h"
#include "nembrix_ai/features/chat/new_chat_controller.h"
#include "nembrix_ai/features/chat/screen/conversation_opener.h"
#include "nembrix_ai/features/chat/screen/chat_page.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/desktop_shell_hooks.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/projects/project_screen.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/features/settings/settings_screen.h"
#include "nembrix_ai/features/shell/home_sidebar.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/features/shell/search_focus.h"
#include "nembrix_ai/features/shell/sidebar_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_split.h"
#include "nembrix_ai/features/side_panel/side_panel_view.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/key_router.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/modal.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/shortcut_modifier.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <limits>

namespace {

// The sidebar's box: as wide as the slide's value allows, the sidebar at its full width aligned
// to the box's end, so that it slides in from the window's edge.
class SidebarFrame : public QWidget {
public:
    // The fixed horizontal policy lets the row give this box exactly the width set in setValue,
    // while the split beside it takes the rest.
    explicit SidebarFrame(QWidget *parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding); }
    // Passing null only makes the frame forget its content: the old widget stays a child of the
    // frame until the caller deletes it, as setSidebarValue does.
    void setContent(QWidget *content) {
        content_ = content;
        if (content_) {
            content_->setParent(this);
            content_->show();
        }
        place();
    }
    void setValue(double value) {
        // Adding 0.5 before the cut to int rounds to the nearest pixel: with a sidebarWidth of
        // 301, a value of 0.5 gives 150.5 + 0.5, so 151.
        setFixedWidth(int(value * HomeShell::sidebarWidth + 0.5));
        place();
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place() {
        if (!content_) return;
        // The content keeps its full width and is clipped by the box. With a sidebar of 300 and a
        // box of 100, x is -200 in a left-to-right window, so its right 100 pixels show; right to
        // left, x is 0 and its left 100 pixels show.
        const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - HomeShell::sidebarWidth;
        content_->setGeometry(x, 0, HomeShell::sidebarWidth, height());
    }
    QPointer<QWidget> content_;
};

QColor sidebarBackground(const toolkit::ThemeData &theme) {
    return theme.isDark() ? QColor(0x0B, 0x0C, 0x0E) : QColor(0xF6, 0xF7, 0xF9);
}

QColor dividerColor(const toolkit::ThemeData &theme) {
    return theme.colorScheme.outlineVariant.isValid() ? theme.colorScheme.outlineVariant : theme.colorScheme.onSurface;
}

} // namespace

// Builds neither layout: the width is not settled yet, so layoutFor makes the one that is needed
// at the first resize or show. The scopes are provided here, before there are any views to look
// them up. The projects controller is optional, and its scope is provided only when there is one.
HomeShell::HomeShell(Controllers controllers, ShellViews views, QWidget *parent)
    : QWidget(parent), conversations_(controllers.conversations), me_(controllers.me), models_(controllers.models),
      connections_(controllers.connections), projects_(controllers.projects), views_(std::move(views)) {
    setObjectName(QStringLiteral("home-shell"));
    sidebar_ = new SidebarController(this);
    sidePanel_ = new SidePanelController(this);
    searchFocus_ = new SearchFocus(this);
    // What the views below and the pages pushed from here (scoped routes) see.
    toolkit::Scope<ConversationListController>::provide(this, controllers.conversations);
    toolkit::Scope<MeController>::provide(this, controllers.me);
    toolkit::Scope<ModelsController>::provide(this, controllers.models);
    toolkit::Scope<ConnectionDirectory>::provide(this, controllers.connections);
    if (controllers.projects) toolkit::Scope<ProjectsController>::provide(this, controllers.projects);
    toolkit::Scope<SidePanelController>::provide(this, sidePanel_);

    slide_ = new QVariantAnimation(this);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setSidebarValue(value.toDouble()); });

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    connect(sidebar_, &SidebarController::changed, this, &HomeShell::sidebarChanged);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &HomeShell::restyleSidebar);
    connect(sidePanel_, &SidePanelController::changed, this, &HomeShell::panelChanged);
    if (conversations_) connect(conversations_, &ConversationListController::changed, this, &HomeShell::selectionChanged);
    if (me_) connect(me_, &MeController::changed, this, &HomeShell::refreshNarrowHeader);
}

// The slide is stopped first so that no further value reaches setSidebarValue during teardown. The
// current chat is disposed of here because replaceChat does so only for a chat that it replaces.
HomeShell::~HomeShell() {
    slide_->stop();
    sidePanel_->dispose();
    if (chat_) chat_->dispose();
}

QWidget *HomeShell::sidebarView() const { return sidebarView_; }

void HomeShell::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!laidOut_) layoutFor(width());
    // Done at the first show, when the shell has its place in the window, and not in the
    // constructor, where it may still lack one. The flag keeps later shows from adding the handler
    // and the desktop hooks again.
    if (!keysRegistered_) {
        keysRegistered_ = true;
        toolkit::KeyRouter::of(this)->add(this, [this](const QKeyEvent &e) { return handleKey(e); });
        // The desktop window controller's tray, notices and quick ask open chats here.
        if (AppServices *hub = toolkit::Scope<AppServices>::of(this); hub && hub->desktop()) {
            desktop_ = hub->desktop();
            // Starts a new chat and returns its controller, or null when a page that must be
            // answered keeps the chat back. In the wide layout newChat has just set chat_. In the
            // narrow one the chat is a page, so it is looked for in the root navigator's top page,
            // either as that page itself or somewhere inside it; this relies on the page having
            // been pushed by the time newChat returns.
            attachDesktopHooks(desktop_, this, {[this]() -> ChatController * {
                                                    if (!bringChatForward()) return nullptr;
                                                    newChat();
                                                    if (wide_) return chat_.data();
                                                    toolkit::Navigator *nav = toolkit::Navigator::rootOf(this);
                                                    QWidget *top = nav ? nav->currentPage() : nullptr;
                                                    auto *page = qobject_cast<ChatPage *>(top);
                                                    if (!page && top) page = top->findChild<ChatPage *>();
                                                    return page ? page->controller() : nullptr;
                                                },
                                                [this](const QString &id) {
                                                    if (bringChatForward()) open(id);
                                                }});
        }
    }
}

void HomeShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutFor(width());
}

// Acts at the first call and then only when the width crosses wideBreakpoint; a width equal to it
// counts as wide. A body is built once and reused, so crossing back and forth keeps the state of
// both layouts.
void HomeShell::layoutFor(int width) {
    const bool wide = width >= wideBreakpoint;
    if (laidOut_ && wide == wide_) return;
    laidOut_ = true;
    wide_ = wide;
    if (wide_) {
        if (!wideBody_) stack_->addWidget(wideBody_ = buildWide());
        stack_->setCurrentWidget(wideBody_);
        // The pane follows the selection, which the narrow layout may have changed.
        if (conversations_) chatFor(conversations_->selectedId());
    } else {
        const bool first = !narrowBody_;
        if (first) stack_->addWidget(narrowBody_ = buildNarrow());
        stack_->setCurrentWidget(narrowBody_);
        // The list takes the keyboard when it is first shown, and gets it back from the pages
        // above it rather than the bar's first button.
        if (first && narrowList_) narrowList_->setFocus(Qt::OtherFocusReason);
        // A panel that was open beside the chat has no place in this layout; if it has content, it
        // is now pushed as a page.
        panelChanged();
    }
}

QWidget *HomeShell::buildWide() {
    // The whole layout takes dropped files, the sidebar too: they go to the chat while nothing
    // stands above the shell.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("shell-wide"));
    QPointer<HomeShell> self(this);
    // The drop target is what this method returns and what the stack holds, not the bare body. Its
    // callbacks test the guarded pointer, and files are accepted only while the shell is the
    // current route.
    dropTarget_ = new ChatDropTarget(
        body, [self](const QStringList &paths) { if (self) self->dropped(paths); },
        [self] { return self && self->isCurrentRoute(); }, this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebarFrame_ = new SidebarFrame(body);
    sidebarFrame_->setObjectName(QStringLiteral("sidebar"));
    row->addWidget(sidebarFrame_);

    chatHolder_ = new QWidget;
    chatHolder_->setObjectName(QStringLiteral("chat-holder"));
    // A conversation the pane opens (a fork) is selected in the list; the pane follows.
    toolkit::Scope<ConversationOpener>::provideOwned(
        chatHolder_, std::make_shared<ConversationOpener>(ConversationOpener{[self](const QString &id) {
            if (self) self->open(id);
        }}));
    auto *holderColumn = new QVBoxLayout(chatHolder_);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->setSpacing(0);

    auto *split = new SidePanelSplit(sidePanel_, chatHolder_, body);
    row->addWidget(split, 1);
    // The panel closed (Escape, its close button) with the keyboard on one of its buttons: the
    // keyboard goes back to the chat beside it.
    if (auto *panel = split->findChild<SidePanelView *>())
        toolkit::setKeyboardHome(panel, [holder = QPointer<QWidget>(chatHolder_)]() -> QWidget * {
            // Only a visible composer field is taken, because a chat pane that has just been
            // replaced is hidden but may still be a child of the holder until the event loop
            // deletes it.
            if (holder)
                for (ComposerField *field : holder->findChildren<ComposerField *>())
                    if (field->isVisible()) return field;
            return nullptr;
        });
    // Set directly, without the slide: the first layout shows the sidebar as its controller has
    // it.
    setSidebarValue(sidebar_->collapsed() ? 0 : 1);
    return dropTarget_;
}

// The tools of a collapsed sidebar, made for each pane, which places them at the start of its
// title row; shown only while the sidebar is collapsed.
QWidget *HomeShell::makeCollapsedTools(QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("collapsed-tools"));
    auto *tools = new QHBoxLayout(box);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    const AppStrings t = AppStrings::of(this);
    auto *expand = toolkit::makeIconButton(QStringLiteral("view_sidebar"), HomeSidebar::toggleSidebarTip(t), box);
    expand->setObjectName(QStringLiteral("sidebar-expand"));
    expand->setIconSize(QSize(20, 20));
    auto *fresh = toolkit::makeIconButton(QStringLiteral("edit"), t.newConversation(), box);
    fresh->setObjectName(QStringLiteral("collapsed-new"));
    fresh->setIconSize(QSize(20, 20));
    tools->addWidget(expand);
    tools->addWidget(fresh);
    connect(expand, &QToolButton::clicked, sidebar_, &SidebarController::toggle);
    connect(fresh, &QToolButton::clicked, this, [this] { newChat(); });
    // Sets the starting state only; later changes reach the tools of the current pane through
    // sidebarChanged.
    box->setVisible(sidebar_->collapsed());
    return box;
}

// Puts the sidebar at a point of its slide, from 0 (gone) to 1 (full width). The animation calls
// this for each step, so the sidebar's views are built at the first value above 0 and reused until
// the value is back at 0.
void HomeShell::setSidebarValue(double value) {
    sidebarValue_ = value;
    // Before the wide layout exists there is no frame to move. The value is still kept, and
    // buildWide sets it afresh from the controller's state.
    if (!sidebarFrame_) return;
    auto *frame = static_cast<SidebarFrame *>(sidebarFrame_);
    // The test is on the value and not on the rounded width: the tiny positive value used by
    // sidebarChanged passes it and builds the views, although their box is still 0 pixels wide.
    if (value <= 0) {
        // Fully out: the sidebar's views leave (their own state, the list's search text, goes).
        frame->setContent(nullptr);
        // Deleted later, not at once, because a button inside the sidebar may have asked for the
        // collapse and its click handler may still be running.
        if (sidebarView_) sidebarView_->deleteLater();
        sidebarView_ = nullptr;
        frame->setValue(0);
        frame->hide();
        return;
    }
    if (!sidebarView_) {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("sidebar-box"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        HomeSidebar::Actions actions;
        actions.onOpen = [this](const QString &id) { open(id); };
        actions.onNew = [this] { newChat(); };
        actions.onCollapse = [this] { sidebar_->toggle(); };
        actions.onOpenProject = [this](const QString &projectId) { openProject(projectId); };
        auto *sidebar = new HomeSidebar(actions, searchFocus_, views_, me_, projects_, this);
        sidebar->setParent(box);
        // One pixel less than the full width leaves room for the divider, so that both together
        // fill sidebarWidth exactly.
        sidebar->setFixedWidth(sidebarWidth - 1);
        sidebar->setAutoFillBackground(true);
        row->addWidget(sidebar);
        auto *line = new QWidget(box);
        line->setObjectName(QStringLiteral("sidebar-divider"));
        line->setFixedWidth(1);
        line->setAutoFillBackground(true);
        row->addWidget(line);
        // Set before restyleSidebar, which returns without doing anything while sidebarView_ is
        // null; the colours are then in place before the box is shown.
        sidebarView_ = box;
        restyleSidebar();
        frame->setContent(box);
    }
    frame->show();
    frame->setValue(value);
}

// The sidebar's fill is its own colour, not the palette's: a change of theme sets it again.
void HomeShell::restyleSidebar() {
    if (!sidebarView_) return;
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const auto fill = [](QWidget *w, const QColor &color) {
        if (!w) return;
        QPalette p = w->palette();
        p.setColor(QPalette::Window, color);
        w->setPalette(p);
    };
    // Both widgets are direct children of the box, so the search stops there and cannot pick up a
    // widget of the same name or type deeper in the sidebar.
    fill(sidebarView_->findChild<HomeSidebar *>(QString(), Qt::FindDirectChildrenOnly), sidebarBackground(theme));
    fill(sidebarView_->findChild<QWidget *>(QStringLiteral("sidebar-divider"), Qt::FindDirectChildrenOnly), dividerColor(theme));
}

// Moves the sidebar to the controller's new state. A running slide is stopped and the next one
// starts from the value reached: collapsing at 0.4 runs from 0.4 to 0, without a jump to 1 first.
void HomeShell::sidebarChanged() {
    if (collapsedTools_) collapsedTools_->setVisible(sidebar_->collapsed());
    const double target = sidebar_->collapsed() ? 0 : 1;
    slide_->stop();
    // With no duration, or while the shell is hidden, there is nothing to animate and the end
    // value is set at once.
    if (sidebarDuration.count() <= 0 || !isVisible()) {
        setSidebarValue(target);
        return;
    }
    // A sidebar that slides in is built at once, at no width yet: its search field is there for
    // the key typed right after the search shortcut.
    if (target > 0 && sidebarValue_ <= 0) setSidebarValue(std::numeric_limits<double>::min());
    slide_->setDuration(int(sidebarDuration.count()));
    slide_->setStartValue(sidebarValue_);
    slide_->setEndValue(target);
    slide_->start();
}

QWidget *HomeShell::narrowHeader() {
    const AppStrings t = AppStrings::of(this);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("shell-app-bar"));
    bar->setFixedHeight(64);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(0);
    row->addWidget(new LoomdeskMark(24, std::nullopt, bar));
    row->addSpacing(10);
    // Beside the mark at the start edge also in right-to-left windows, whatever the text's own direction.
    auto *title = new toolkit::ElidedLabel(t.appTitle(), bar);
    title->setObjectName(QStringLiteral("shell-title"));
    toolkit::Theme::follow(title, [title] {
        const toolkit::ThemeData &theme = toolkit::Theme::of(title);
        title->setTextStyle(theme.textTheme.titleLarge.withColor(theme.colorScheme.onSurface));
    });
    // With the horizontal hint ignored, a long title does not push the buttons out of the bar; it
    // gets the width that is left and is cut to it.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    auto *connections = toolkit::makeIconButton(QStringLiteral("hub"), t.connections(), bar);
    connections->setObjectName(QStringLiteral("shell-connections"));
    auto *recipes = toolkit::makeIconButton(QStringLiteral("playlist_play"), t.recipes(), bar);
    recipes->setObjectName(QStringLiteral("shell-recipes"));
    recipesAction_ = recipes;
    auto *settings = toolkit::makeIconButton(QStringLiteral("settings"), t.settings(), bar);
    settings->setObjectName(QStringLiteral("shell-settings"));
    for (QToolButton *b : {connections, recipes, settings}) row->addWidget(b);
    // Each page is made at the click and handed to pushPage, so every visit starts with a new one.
    connect(connections, &QToolButton::clicked, this, [this] { pushPage(views_.connectionsPage(this), false); });
    connect(recipes, &QToolButton::clicked, this, [this] { pushPage(views_.recipesPage(this), false); });
    connect(settings, &QToolButton::clicked, this, [this] { pushPage(new SettingsScreen, false); });
    return bar;
}

QWidget *HomeShell::buildNarrow() {
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("shell-narrow"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(narrowHeader());

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("list-header"));
    auto *headerColumn = new QVBoxLayout(header);
    const AppStrings t = AppStrings::of(this);
    headerColumn->setContentsMargins(12, 0, 12, 0);
    headerColumn->setSpacing(0);
    if (projects_) {
        auto *chevron = new toolkit::IconView(QStringLiteral("chevron_right"), 18);
        auto *entry = new ProjectRow(t.projects(), QStringLiteral("folder"), false, chevron, header);
        entry->setObjectName(QStringLiteral("projects-entry"));
        connect(entry, &ProjectRow::clicked, this, &HomeShell::openProjects);
        headerColumn->addWidget(entry);
        headerColumn->addSpacing(8);
    }
    // An empty holder that refreshNarrowHeader fills and empties as the account summary changes.
    // Keeping the holder itself in place fixes the position of the card between the projects entry
    // and the button.
    narrowBalance_ = new QWidget(header);
    auto *balanceColumn = new QVBoxLayout(narrowBalance_);
    balanceColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->addWidget(narrowBalance_);
    headerColumn->addSpacing(12);
    auto *fresh = toolkit::makeButton(t.newConversation(), toolkit::ButtonVariant::filled, header, QStringLiteral("add"));
    fresh->setObjectName(QStringLiteral("list-new"));
    connect(fresh, &QPushButton::clicked, this, [this] { newChat(); });
    headerColumn->addWidget(fresh);
    headerColumn->addSpacing(8);

    // A conversation opened on the archive page opens its chat above that page.
    QPointer<HomeShell> self(this);
    // The archive page passes itself as the context, so the chat goes on the navigator that holds
    // that page. The shell is tested first, since such a page may still be open when the shell is
    // gone.
    auto openArchived = [self](QWidget *context, const QString &id) {
        if (self) self->pushChatPage(context, id, std::nullopt);
    };
    QWidget *list = views_.conversationList([this](const QString &id) { open(id); }, searchFocus_, header,
                                            openArchived, body);
    column->addWidget(list, 1);
    narrowList_ = list;
    // The account summary may have arrived before this layout was built, so the header is filled
    // now and does not wait for the next change signal.
    refreshNarrowHeader();
    return body;
}

// Rebuilds the parts of the narrow layout that depend on the account. It also runs while only the
// wide layout exists, hence the tests for the recipes button and the holder. The recipes button
// shows only once a summary is there and allows recipes.
void HomeShell::refreshNarrowHeader() {
    if (recipesAction_) {
        const std::optional<Me> me = me_ ? me_->me() : std::nullopt;
        recipesAction_->setVisible(me && me->recipes);
    }
    if (!narrowBalance_) return;
    QLayout *box = narrowBalance_->layout();
    // takeAt hands the layout item to the caller, so it is deleted here. Its widget is hidden at
    // once but deleted later: the retry button inside it may be what led to this call.
    while (QLayoutItem *item = box->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!me_) return;
    // A summary wins over an error, so a failed refresh does not take away a balance already
    // known. With neither, the holder stays empty.
    if (const std::optional<Me> &me = me_->me()) {
        box->addWidget(new BalanceCard(me->balance, me->plan, narrowBalance_));
    } else if (me_->error()) {
        QPointer<MeController> controller = me_;
        box->addWidget(new ErrorRetry(me_->error(), [controller] {
            if (controller) toolkit::fireAndForget(controller->refresh());
        }, narrowBalance_));
    }
}

// Returns the chat for `id`, where no id means a new chat, and replaces the pane only if it shows
// something else. Two missing ids compare equal, so a new chat stays when the selection is still
// empty. This matters because every change signal of the list ends up here, including those that
// leave the selection as it was.
ChatController *HomeShell::chatFor(const std::optional<QString> &id) {
    // A new chat that is creating its conversation keeps its pane when the list selects it.
    if (chat_ && (chat_->conversationId() == id || (!chat_->conversationId() && chat_->materialising())))
        return chat_;
    ChatController *chat = newChatController(this, id, std::nullopt, this);
    replaceChat(chat);
    return chat;
}

// Makes `chat` the wide pane's chat and builds a new pane for it. The old chat and pane are noted
// first, since chat_ and chatPane_ are overwritten before the old ones are let go.
void HomeShell::replaceChat(ChatController *chat) {
    QPointer<ChatController> previous = chat_;
    QPointer<QWidget> previousPane = chatPane_;
    chat_ = chat;
    // Dropped files go through this object, so it must be renewed with every chat; otherwise a
    // drop would still be attached to the previous one.
    chatFiles_ = new ControllerComposerChat(chat, chat);
    QWidget *tools = chatHolder_ ? makeCollapsedTools(chatHolder_) : nullptr;
    chatPane_ = chatHolder_ ? views_.chatPane(chat, tools, chatHolder_) : nullptr;
    // Tools that the pane did not place go.
    if (tools && tools->parentWidget() == chatHolder_) delete tools;
    collapsedTools_ = tools;
    if (chatPane_) {
        static_cast<QVBoxLayout *>(chatHolder_->layout())->addWidget(chatPane_, 1);
        chatPane_->show();
    }
    // The outgoing pane may still be painted once: it and its chat go on the next turn of the
    // event loop, the pane first.
    if (previousPane) {
        previousPane->hide();
        previousPane->deleteLater();
    }
    if (previous) {
        // The old chat is also the timer's context object: if it is destroyed before the timer
        // fires, the call does not happen.
        QTimer::singleShot(0, previous, [previous] {
            previous->dispose();
            previous->deleteLater();
        });
    }
}

// In the narrow layout chats are pages and the pane is not shown, so the selection is ignored
// here; layoutFor brings the pane up to date when the window becomes wide again.
void HomeShell::selectionChanged() {
    if (!wide_ || !wideBody_ || !conversations_) return;
    chatFor(conversations_->selectedId());
}

void HomeShell::open(const QString &id) {
    if (conversations_) conversations_->select(id);
    // In the wide layout selecting is enough: the list's change signal runs selectionChanged,
    // which gets the chat through chatFor. The narrow layout needs a page of its own.
    if (wide_) return;
    pushChatPage(this, id, std::nullopt);
}

// Starts a chat without a conversation, in a project if one is given. In the wide layout the
// list's selection is cleared too, so that no old conversation stays marked beside the new chat.
// The project reaches the controller only by this path, as chatFor passes none.
void HomeShell::newChat(std::optional<QString> projectId) {
    if (wide_) {
        if (conversations_) conversations_->select(std::nullopt);
        // Always fresh, even when the current chat is new and empty.
        replaceChat(newChatController(this, std::nullopt, projectId, this));
        return;
    }
    pushChatPage(this, std::nullopt, std::move(projectId));
}

void HomeShell::pushChatPage(const QWidget *from, std::optional<QString> id, std::optional<QString> projectId) {
    toolkit::fireAndForget(chatPageAbove(from, std::move(id), std::move(projectId)));
}

// Pushes a chat page and refreshes the list once it has closed. `from` and the shell are used only
// before the first suspension, and the ids are taken by value, so nothing here depends on the
// caller staying alive while the page is open.
QCoro::Task<> HomeShell::chatPageAbove(const QWidget *from, std::optional<QString> id,
                                       std::optional<QString> projectId) {
    QWidget *page = views_.chatPage(std::move(id), std::move(projectId));
    if (!page) co_return;
    const ScopedRoutes routes = ScopedRoutes::of(this);
    // The page goes on the navigator around `from`, so that it lies above the page it was opened
    // from; the root navigator serves when there is none.
    toolkit::Navigator *navigator = from ? toolkit::Navigator::of(from) : nullptr;
    if (!navigator) navigator = toolkit::Navigator::rootOf(this);
    QPointer<ConversationListController> list = conversations_;
    // The shell may be gone when the page closes: nothing of it is used after the push.
    co_await routes.push(navigator, page);
    if (list) co_await list->refresh();
}

void HomeShell::openProjects() {
    if (!projects_) return;
    QPointer<HomeShell> self(this);
    pushPage(new ProjectsScreen(*projects_, [self](QWidget *, const QString &projectId) {
        if (self) self->openProject(projectId);
    }), false);
}

// Opens a project's page, which calls back here to open or start chats. It needs the hub for the
// page's API access and does nothing without one.
void HomeShell::openProject(const QString &projectId) {
    AppServices *hub = toolkit::Scope<AppServices>::of(this);
    if (!hub) return;
    QPointer<HomeShell> self(this);
    // A chat opened from the page: the wide pane shows it once the page is closed; a narrow
    // window pushes it above the page.
    auto openConversation = [self](QWidget *page, QString id) -> QCoro::Task<> {
        if (!self) co_return;
        if (self->wide_) {
            // The page is popped first so that the pane behind it can be seen. The id is a
            // by-value parameter kept in the coroutine, so it stays valid even if the pop destroys
            // the page that passed it.
            if (toolkit::Navigator *nav = toolkit::Navigator::of(page)) nav->pop();
            self->open(id);
            co_return;
        }
        // The list selects the conversation here because chatPageAbove only pushes the page; going
        // through open would push it from the shell and not from this page.
        if (self->conversations_) self->conversations_->select(id);
        co_await self->chatPageAbove(page, id, std::nullopt);
    };
    auto newChatIn = [self](QWidget *page, QString project) -> QCoro::Task<> {
        if (!self) co_return;
        if (self->wide_) {
            if (toolkit::Navigator *nav = toolkit::Navigator::of(page)) nav->pop();
            self->newChat(project);
            co_return;
        }
        co_await self->chatPageAbove(page, std::nullopt, project);
    };
    pushPage(new ProjectScreen(projectId, hub->api(), projects_, conversations_, openConversation, newChatIn), false);
}

// Takes over `page` and pushes it with the shell's scopes, refreshing the list after it closes if
// asked. A null page, as a view factory may return, is ignored.
void HomeShell::pushPage(QWidget *page, bool refreshAfter) {
    if (!page) return;
    QPointer<ConversationListController> list;
    if (refreshAfter) list = conversations_;
    QPointer<QWidget> context(this);
    // The lambda captures nothing and gets its values as arguments: arguments are copied into the
    // coroutine, while captures would live in the temporary lambda and be gone after the first
    // suspension.
    toolkit::fireAndForget([](QPointer<QWidget> from, QWidget *p, QPointer<ConversationListController> after)
                               -> QCoro::Task<> {
        if (!from) {
            // Nothing has taken the page yet, so without a shell to push it from it is deleted
            // here.
            delete p;
            co_return;
        }
        co_await pushScoped(from.data(), p);
        if (after) co_await after->refresh();
    }(context, page, list));
}

void HomeShell::panelChanged() {
    // In a narrow window every chat is a page above the shell, which hides it: the panel's page
    // goes above that chat, as long as the shell is placed in the window at all.
    if (!laidOut_ || wide_ || panelPageOpen_ || !sidePanel_->content()) return;
    toolkit::Navigator *root = toolkit::Navigator::rootOf(this);
    if (!root) return;
    // Set before the push, so that another change of the panel's content while the page is open
    // does not stack a second page; the open page shows it through the shared controller.
    panelPageOpen_ = true;
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("side-panel-page"));
    // The page is pushed on the root navigator and not placed under the shell, so it gets the
    // panel controller's scope itself.
    toolkit::Scope<SidePanelController>::provide(page, sidePanel_);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<toolkit::Navigator> navigator = root;
    QPointer<QWidget> self = page;
    column->addWidget(new SidePanelView([navigator, self] {
        // Pops only while this page is on top; otherwise the call would close some other page
        // lying above it.
        if (navigator && self && navigator->isCurrent(self)) navigator->pop();
    }, page));
    QPointer<HomeShell> shell(this);
    QFuture<QVariant> closed = root->pushPage(page);
    // However the page closes, the panel empties with it.
    toolkit::fireAndForget([](QFuture<QVariant> done, QPointer<HomeShell> owner) -> QCoro::Task<> {
        co_await done;
        if (!owner) co_return;
        owner->panelPageOpen_ = false;
        owner->sidePanel_->close();
    }(closed, shell));
}

// Whether the shell is what the user is working in: it gates the shortcuts and dropped files. The
// top page may be the shell or an ancestor of it, since the shell can sit inside a page; with no
// navigator only the overlay test counts.
bool HomeShell::isCurrentRoute() const {
    const toolkit::Navigator *root = toolkit::Navigator::rootOf(this);
    const QWidget *top = root ? root->currentPage() : nullptr;
    if (top && top != this && !top->isAncestorOf(this)) return false;
    // Nor while a dialog or sheet stands over the window.
    return toolkit::ModalOverlay::topOf(window()) == nullptr;
}

void HomeShell::dropped(const QStringList &paths) {
    if (chatFiles_) toolkit::fireAndForget(attachDropped(chatFiles_, paths));
}

// Walks back from the newest message to the first finished answer with text. For a complete
// answer, a question and an answer still streaming, indexes 2 and 1 are skipped and index 0 is
// copied. If none qualifies, the clipboard stays as it was and no message appears.
void HomeShell::copyLastAnswer(ChatController *chat) {
    if (!chat) return;
    for (int i = chat->messageCount() - 1; i >= 0; --i) {
        const Message &message = chat->messageAt(i);
        if (message.role == MessageRole::user || message.status != MessageStatus::complete ||
            message.content.trimmed().isEmpty())
            continue;
        // Copies the split's content part, not the raw message text.
        QGuiApplication::clipboard()->setText(ThinkingSplit::of(message.content).content);
        toolkit::SnackBarHost *host = toolkit::SnackBarHost::of(this);
        host->hideCurrent();
        toolkit::SnackBar bar;
        bar.text = AppStrings::of(this).copied();
        host->show(std::move(bar));
        return;
    }
}

// The desktop's tray, a clicked notice and the quick-ask prompt act on the chat: the pages and
// dialogs above the shell close first, so that what they do is seen. Not a page the account
// must answer (new terms): it stays in front, and nothing is done behind it.
bool HomeShell::bringChatForward() {
    toolkit::Navigator *root = toolkit::Navigator::rootOf(this);
    // Page 0 is the one popUntilFirst leaves, so it is not checked: at depth 3, pages 2 and 1 are.
    // The check runs before anything is closed, so a refusal leaves all pages and dialogs as they
    // were.
    if (root)
        for (int i = root->depth() - 1; i > 0; --i)
            if (QWidget *page = root->page(i); page && (qobject_cast<TermsRenewalPage *>(page) || page->findChild<TermsRenewalPage *>()))
                return false;
    for (toolkit::ModalOverlay *overlay : window()->findChildren<toolkit::ModalOverlay *>()) overlay->close();
    if (root) root->popUntilFirst();
    return true;
}

// Returns true when the key is used up and false to leave it to others. Key repeats are refused,
// so holding the new-chat shortcut opens one chat and not a row of them.
bool HomeShell::handleKey(const QKeyEvent &event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    // The desktop controller's keys (quit past the notification area) hold whatever page is open.
    if (desktop_ && desktop_->handleKey(event)) return true;
    if (!isVisible() || !isCurrentRoute()) return false;
    const Qt::KeyboardModifiers mods = event.modifiers();
    // Null in the narrow layout, where chat_ may still hold the hidden wide pane's chat: stopping
    // and copying must not act on a chat that is not on screen.
    ChatController *chat = wide_ ? chat_.data() : nullptr;
    if (event.key() == Qt::Key_Escape && !toolkit::hasShortcutModifier(mods)) {
        // A recording takes Escape for itself; then a streaming answer stops; then the panel closes.
        if (VoiceInputController::active()) return false;
        if (chat && chat->streaming()) {
            chat->stop();
            return true;
        }
        if (wide_ && sidePanel_->content()) {
            sidePanel_->close();
            return true;
        }
        return false;
    }
    // Alt is ruled out because AltGr arrives as Ctrl+Alt on Windows, and a character typed with it
    // must not trigger a shortcut.
    if (!toolkit::hasShortcutModifier(event) || (mods & Qt::AltModifier)) return false;
    const bool shift = mods & Qt::ShiftModifier;
    switch (event.key()) {
    case Qt::Key_N:
        if (shift) return false;
        newChat();
        return true;
    case Qt::Key_K:
        if (shift) return false;
        // Expanding comes before the request: sidebarChanged builds a collapsed sidebar at once,
        // so its search field exists when the focus is asked for. The narrow layout already has
        // its list.
        if (wide_) sidebar_->expand();
        searchFocus_->request();
        return true;
    case Qt::Key_B:
        // Only the wide layout has a sidebar to toggle; in the narrow one the key is left to
        // others.
        if (shift || !wide_) return false;
        sidebar_->toggle();
        return true;
    case Qt::Key_C:
        // Shift is required so that the plain copy shortcut keeps working on selected text.
        if (!shift || !chat) return false;
        copyLastAnswer(chat);
        return true;
    default: return false;
    }
}
