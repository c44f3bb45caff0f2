#pragma once
// The signed-in user's main screen. From 840 wide (its own width): the collapsible sidebar, the
// chat pane of the selected conversation and the side panel beside it; narrower: the
// conversation list as a page, and every chat, settings or side panel page pushed above it. It
// publishes the signed-in controllers it is given (and its side panel) for the views below it,
// pushes its pages on scoped routes, and takes the application's shortcuts while nothing stands
// above it.

#include "nembrix_ai/features/shell/shell_views.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class AppServices;
class ConversationListController;
class MeController;
class ModelsController;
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

    // The controllers must outlive the shell (the sign-in gate owns them).
    HomeShell(ConversationListController *conversations, MeController *me, ModelsController *models,
              ShellViews views = ShellViews::standard(), QWidget *parent = nullptr);
    ~HomeShell() override;

    // How long the sidebar takes to slide in or out; tests set 0.
    std::chrono::milliseconds sidebarDuration{200};

    bool isWide() const { return wide_; }
    SidebarController *sidebar() const { return sidebar_; }
    SidePanelController *sidePanel() const { return sidePanel_; }
    SearchFocus *searchFocus() const { return searchFocus_; }
    // The wide layout's chat pane and the conversation it shows (none: a new chat).
    QWidget *chatPane() const { return chatPane_; }
    const std::optional<QString> &chatPaneId() const { return chatPaneId_; }
    // The sidebar while it is built (null once it has slid out completely).
    QWidget *sidebarView() const;

    // Opens a conversation: selects it; narrow, pushes its chat page and refreshes the list after.
    void open(const QString &id);
    // Starts a new chat: wide, always a fresh pane; narrow, a pushed chat page.
    void newChat(std::optional<QString> projectId = std::nullopt);
    // The pane for `id`: the current one when it shows that conversation, else a new one.
    QWidget *chatFor(const std::optional<QString> &id);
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
    void replaceChat(QWidget *pane, std::optional<QString> id);
    void selectionChanged();
    void sidebarChanged();
    void setSidebarValue(double value);
    void panelChanged();
    bool isCurrentRoute() const;
    void pushPage(QWidget *page, bool refreshAfter);
    void refreshNarrowHeader();

    QPointer<ConversationListController> conversations_;
    QPointer<MeController> me_;
    QPointer<ModelsController> models_;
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
    QWidget *collapsedTools_ = nullptr;
    QPointer<QWidget> chatPane_;
    std::optional<QString> chatPaneId_;
    QVariantAnimation *slide_;
    double sidebarValue_ = 1;
    QWidget *narrowBalance_ = nullptr;
    QWidget *recipesAction_ = nullptr;
    bool wide_ = false;
    bool laidOut_ = false;
    bool panelPageOpen_ = false;
    bool keysRegistered_ = false;
};
