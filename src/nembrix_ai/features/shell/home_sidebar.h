#pragma once
// The left pane of the wide layout: the product header with the collapse button, the new-chat
// button, the projects, the conversation list, the balance line and the buttons to the connections, recipes
// and settings pages. Follows the account summary.

#include "nembrix_ai/features/shell/shell_views.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class MeController;
class QLabel;
class ProjectsController;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;
class SearchFocus;
namespace toolkit {
class ElidedLabel;
class IconView;
} // namespace toolkit

class HomeSidebar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &)> onOpen;
        std::function<void()> onNew;
        std::function<void()> onCollapse;
        std::function<void(const QString &projectId)> onOpenProject;
    };
    // `projects` (may be null: no projects section) is read once.
    HomeSidebar(Actions actions, SearchFocus *searchFocus, const ShellViews &views, MeController *me,
                ProjectsController *projects, QWidget *parent = nullptr);

    // The collapse button's tool tip: the toggle text and its shortcut.
    static QString toggleSidebarTip(const class AppStrings &strings);

private:
    void refresh();
    void restyle();
    void openPage(QWidget *page);

    Actions actions_;
    ShellViews views_;
    QPointer<MeController> me_;
    QVBoxLayout *balanceBox_;
    QWidget *balanceLine_ = nullptr;
    QToolButton *recipes_;
    toolkit::ElidedLabel *title_ = nullptr;
    toolkit::IconView *newIcon_ = nullptr;
    toolkit::ElidedLabel *newLabel_ = nullptr;
    QLabel *newHint_ = nullptr;
};
