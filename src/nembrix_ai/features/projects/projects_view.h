#pragma once
// The views through which the user sees, creates and picks projects, and through which the rest of
// the application shows them: the projects page, the sidebar's projects block, the one-line row, the
// chip with a project's name, the name dialog, the move dialog and the create flow.
//
// Views that watch the application's ProjectsController take it by constructor and follow its
// changed(); a controller that goes away (a new sign-in) leaves them empty. Names from the service
// and the user are shown as plain text everywhere.

#include "nembrix_ai/api/project.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ProjectsController;
class QVBoxLayout;
namespace toolkit {
class CollapsibleSection;
class ElidedLabel;
class IconView;
class ListStateView;
} // namespace toolkit

// One line: an icon (18, muted), a label cut with an ellipsis, and an optional control after it;
// 36 high with a cut-8 hover and press layer. Used for projects, a project's conversations and the
// narrow home's projects entry. A click emits clicked(); give the row its key with setObjectName.
class ProjectRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 36;

    // `trailing` (may be null) is taken over.
    ProjectRow(const QString &label, const QString &iconName, bool muted = false, QWidget *trailing = nullptr,
               QWidget *parent = nullptr);

    QString label() const;
    void setLabel(const QString &label);
    bool isMuted() const { return muted_; }
    void setMuted(bool muted);
    QWidget *trailing() const { return trailing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    toolkit::IconView *icon_;
    toolkit::ElidedLabel *label_;
    QPointer<QWidget> trailing_;
    bool muted_;
};

// The chip with a project's name (key "chat-project"), at most 200 wide. It takes no space at all
// without a controller, or while the project is not listed or its name is empty, and follows renames.
class ProjectLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 200;

    ProjectLabel(ProjectsController *projects, std::optional<QString> projectId, QWidget *parent = nullptr);

    void setProjectId(std::optional<QString> projectId);
    const std::optional<QString> &projectId() const { return projectId_; }
    // The name shown; empty while the chip shows nothing.
    QString name() const { return name_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    QPointer<ProjectsController> projects_;
    std::optional<QString> projectId_;
    QString name_;
    bool hiddenByItself_ = false;
};

// The sidebar's collapsible projects block: a header (key "projects-toggle") that opens and closes it
// through the controller, and while open up to 220 high of project rows (key "project-" and the id)
// with a create row last (key "projects-new"). It shows neither progress nor failures.
class ProjectsSection : public QWidget {
    Q_OBJECT
public:
    using OnProject = std::function<void(const QString &projectId)>;

    // `onCreated` gets a project that the create row has just made.
    ProjectsSection(ProjectsController &projects, OnProject onOpen, OnProject onCreated, QWidget *parent = nullptr);

    toolkit::CollapsibleSection *section() const { return section_; }

private:
    void refresh();
    void rebuildRows();
    void create();

    QPointer<ProjectsController> projects_;
    OnProject onOpen_;
    OnProject onCreated_;
    toolkit::CollapsibleSection *section_;
    QWidget *rowsBox_;
    QVBoxLayout *rows_;
    QList<Project> shown_;
};

// The page listing every project, with a button that creates one (key "projects-new") and the list
// states (progress, failure with retry, "No projects yet."). The Refresh key reloads the list.
class ProjectsScreen : public QWidget {
    Q_OBJECT
public:
    using OnOpen = std::function<void(QWidget *context, const QString &projectId)>;

    ProjectsScreen(ProjectsController &projects, OnOpen onOpen, QWidget *parent = nullptr);

private:
    void refresh();
    void create();

    QPointer<ProjectsController> projects_;
    OnOpen onOpen_;
    toolkit::ListStateView *states_;
    QWidget *rowsBox_;
    QVBoxLayout *rows_;
    QList<Project> shown_;
};

// Asks for a project's name (key "project-name", at most 120 characters; saved with the key
// "project-name-save" or Enter). Yields the name trimmed, or none when the dialog was cancelled or
// dismissed or the name is blank.
QCoro::Task<std::optional<QString>> showProjectNameDialog(QWidget *context, QString title, QString initial);
QCoro::Task<std::optional<QString>> showProjectNameDialog(QWidget *context, QString title);

// The move dialog's choice: a project's id, or none for "No project".
struct ProjectChoice {
    std::optional<QString> id;
};

// Lets the user pick the project of a conversation among `projects` (callers pass
// ProjectsController::items()) or no project (keys "move-to-" and the id, or "move-to-none"); the
// current one carries a check mark. Yields none when dismissed.
QCoro::Task<std::optional<ProjectChoice>> showMoveToProjectDialog(QWidget *context,
                                                                  std::optional<QString> currentProjectId,
                                                                  QList<Project> projects);

// Asks for a name and creates the project; yields it, or none when the user cancelled or creating
// failed (the failure is shown in a snack bar).
QCoro::Task<std::optional<Project>> createProjectFlow(QWidget *context, ProjectsController *controller);
