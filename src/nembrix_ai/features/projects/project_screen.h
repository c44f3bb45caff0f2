#pragma once
// The page of one project: its name with rename and delete, a new chat inside it, its instructions,
// its reference files (upload, delete) and its conversations page by page. The page owns one
// ProjectController; what opening a conversation or starting a chat means is the caller's, and the
// page reloads its conversations when that work is over.

#include "nembrix_ai/api/assistant_api.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class ConversationListController;
class ProjectController;
class ProjectsController;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
namespace toolkit {
class AppBar;
class BusySpinner;
class ElidedLabel;
} // namespace toolkit

// The size of a file as the page shows it: "1023 B", "2 KB" (whole kilobytes, halves up), "1.5 MB"
// (one decimal) from 1,048,576 bytes up.
QString formatFileSize(qint64 bytes);

// A file the user picked: its name and where it lies. Its contents are read only while it is sent.
struct PickedProjectFile {
    QString name;
    QString path;
};

// The file-picking hook: yields the picked files in the order picked, or none when the user
// cancelled. By default the platform's file dialog, several files at once, PDF, TXT, MD and CSV
// offered. Assign another function to put another picker in its place (tests do).
using ProjectFilePicker = std::function<QCoro::Task<std::optional<QList<PickedProjectFile>>>()>;
extern ProjectFilePicker pickProjectFiles;

class ProjectScreen : public QWidget {
    Q_OBJECT
public:
    // Both end when the user is back on this page.
    using OnOpenConversation = std::function<QCoro::Task<>(QWidget *context, QString conversationId)>;
    using OnNewChat = std::function<QCoro::Task<>(QWidget *context, QString projectId)>;

    // `api` must outlive the page. `projects` (may be null) shows its copy of the project until the
    // page's own load ends, and takes every change made here. `conversations` (may be null) is
    // refreshed after the project is deleted, as its conversations leave the project.
    ProjectScreen(QString projectId, AssistantApi &api, ProjectsController *projects,
                  ConversationListController *conversations, OnOpenConversation onOpenConversation,
                  OnNewChat onNewChat, QWidget *parent = nullptr);
    ~ProjectScreen() override;

    ProjectController *controller() const { return project_; }
    // The instructions as last taken from the project or saved; none until the project is known.
    const std::optional<QString> &savedInstructions() const { return savedInstructions_; }

private:
    void refresh();
    void syncInstructions();
    void refreshActions();
    void rebuildFiles();
    void rebuildConversations();
    QWidget *makeSection(const QString &title, QWidget *action, QVBoxLayout **children);

    void say(const QString &text);
    void sayFailure(std::exception_ptr failure);
    // Waits for the caller's work, then reloads the first page of conversations.
    void after(QCoro::Task<> work);
    // Runs an action; a failure is said in a snack bar.
    QCoro::Task<> run(QCoro::Task<> action);

    void upload();
    void saveInstructions();
    void rename();
    void deleteProject();

    ProjectController *project_;
    QPointer<ConversationListController> conversationList_;
    OnOpenConversation onOpenConversation_;
    OnNewChat onNewChat_;
    std::optional<QString> savedInstructions_;

    toolkit::AppBar *bar_;
    QToolButton *renameButton_;
    QToolButton *deleteButton_;
    QStackedLayout *body_;
    QWidget *waiting_;
    toolkit::BusySpinner *spinner_;
    QPointer<QWidget> loadError_;
    std::exception_ptr shownLoadError_;
    QWidget *page_;
    QPlainTextEdit *instructions_;
    toolkit::ElidedLabel *instructionsCount_;
    QPushButton *saveInstructions_;
    QPushButton *upload_;
    toolkit::BusySpinner *uploadSpinner_;
    QVBoxLayout *files_;
    QVBoxLayout *conversations_;
};
