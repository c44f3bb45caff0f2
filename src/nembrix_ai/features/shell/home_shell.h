#pragma once
// The signed-in user's main screen. From 840 wide (its own width): the collapsible sidebar, the
// chat pane of the selected conversation and the side panel beside it; narrower: the
// conversation list as a page, and every chat, settings or side panel page pushed above it. It
// publishes the signed-in controllers it is given (and its side panel) for the views below it,
// pushes its pages on scoped routes, and takes the application's shortcuts and dropped files
// while nothing stands above it. The wide pane's chat controller is its own.

#include "nembrix_ai/features/chat/chat_controller.h" // the inline accessors read QPointer<ChatController>
#include "nembrix_ai/features/shell/shell_views.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <optional>

class AppServices;
class ChatDropTarget;
class ComposerChat;
class ConnectionDirectory;
class ConversationListController;
class DesktopController;
class MeController;
class ModelsController;
class ProjectsController;
class QKeyEvent;
class QStackedLayout;
class QVariantAnimation;
class SearchFocus;
class SidePanelController;
class SidebarController;

class HomeShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideBreakpoint = 840;
    static constexpr int sidebarWidth = 273; // the sidebar and its divider line

    // The signed-in controllers, which must outlive the shell (the sign-in gate owns them).
    struct Controllers {
        ConversationListController *conversations = nullptr;
        MeController *me = nullptr;
        ModelsController *models = nullptr;
        ConnectionDirectory *connections = nullptr;
        ProjectsController *projects = nullptr; // none: no projects anywhere
    };
    explicit HomeShell(Controllers controllers, ShellViews views = ShellViews::standard(), QWidget *parent = nullptr);
    ~HomeShell() override;

    // How long the sidebar takes to slide in or out; tests set 0.
    std::chrono::milliseconds sidebarDuration{200};

    bool isWide() const { return wide_; }
    SidebarController *sidebar() const { return sidebar_; }
    SidePanelController *sidePanel() const { return sidePanel_; }
    SearchFocus *searchFocus() const { return searchFocus_; }
    // The wide layout's chat (owned here) and its pane; none before the wide layout was shown.
    ChatController *chat() const { return chat_; }
    QWidget *chatPane() const { return chatPane_; }
    ChatDropTarget *dropTarget() const { return dropTarget_; }
    // The sidebar while it is built (null once it has slid out completely).
    QWidget *sidebarView() const;

    // Opens a conversation: selects it; narrow, pushes its chat page and refreshes the list after.
    void open(const QString &id);
    // Starts a new chat: wide, always a fresh pane; narrow, a pushed chat page.
    void newChat(std::optional<QString> projectId = std::nullopt);
    // Opens a project's page; its chats open in the wide pane, or as pages above it when narrow.
    void openProject(const QString &projectId);
    // The projects page (the narrow layout's entry).
    void openProjects();
    // The wide pane's chat for `id`: the current one when it shows that conversation, or is
    // creating its conversation by its first send; else a new one, and the old one goes later.
    ChatController *chatFor(const std::optional<QString> &id);
    // Copies the newest complete answer of `chat`, without its thinking block.
    void copyLastAnswer(ChatController *chat);
    // The window-wide shortcuts; true when the key was taken.
    bool handleKey(const QKeyEvent &event);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildWide();
    QWidget *buildNarrow();
    QWidget *narrowHeader();
    void layoutFor(int width);
    void replaceChat(ChatController *chat);
    void dropped(const QStringList &paths);
    void selectionChanged();
    void sidebarChanged();
    void setSidebarValue(double value);
    QWidget *makeCollapsedTools(QWidget *parent);
    void restyleSidebar();
    void panelChanged();
    bool isCurrentRoute() const;
    // Closes the pages and dialogs above the shell; false when one must stay.
    bool bringChatForward();
    void pushPage(QWidget *page, bool refreshAfter);
    void pushChatPage(const QWidget *from, std::optional<QString> id, std::optional<QString> projectId);
    // Pushes a chat page above `from`'s page and refreshes the list once it closes.
    QCoro::Task<> chatPageAbove(const QWidget *from, std::optional<QString> id, std::optional<QString> projectId);
    void refreshNarrowHeader();

    QPointer<ConversationListController> conversations_;
    QPointer<MeController> me_;
    QPointer<ModelsController> models_;
    QPointer<ConnectionDirectory> connections_;
    QPointer<ProjectsController> projects_;
    ShellViews views_;
    SidebarController *sidebar_;
    SidePanelController *sidePanel_;
    SearchFocus *searchFocus_;
    QStackedLayout *stack_;
    QWidget *wideBody_ = nullptr;
    QWidget *narrowBody_ = nullptr;
    QWidget *sidebarFrame_ = nullptr;
    QPointer<QWidget> sidebarView_;
    QWidget *chatHolder_ = nullptr;
    QPointer<QWidget> collapsedTools_; // those of the current pane
    ChatDropTarget *dropTarget_ = nullptr;
    QPointer<ChatController> chat_;
    QPointer<ComposerChat> chatFiles_; // where dropped files go
    QPointer<QWidget> chatPane_;
    QVariantAnimation *slide_;
    double sidebarValue_ = 1;
    QWidget *narrowBalance_ = nullptr;
    QPointer<QWidget> narrowList_;
    QWidget *recipesAction_ = nullptr;
    bool wide_ = false;
    bool laidOut_ = false;
    bool panelPageOpen_ = false;
    bool keysRegistered_ = false;
    QPointer<DesktopController> desktop_; // the desktop window controller, where there is one
};
