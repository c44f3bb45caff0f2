#pragma once
// The projects behind every projects view: the signed-in user's list (one for the application), and
// the state of one project's page. A project page's edits go into the list as well, so the sidebar
// and the projects screen show new names and files at once.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/api/project.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

// The signed-in user's projects, in the service's order. Made once per sign-in (refresh() right
// after), disposed and deleted when the sign-in changes. `changed` follows every change of the state
// below until dispose(); afterwards late answers still change the fields, silently.
class ProjectsController : public QObject {
    Q_OBJECT
public:
    // `api` must outlive the calls made through this object.
    explicit ProjectsController(AssistantApi &api, QObject *parent = nullptr);

    // The projects. A returned list never changes afterwards: every change makes a new one.
    QList<Project> items() const { return items_; }
    bool loading() const { return loading_; }            // a refresh runs
    std::exception_ptr error() const { return error_; }  // the last refresh's failure
    bool expanded() const { return expanded_; }          // the sidebar's section is open
    bool isDisposed() const { return disposed_; }

    // Reloads the list; never fails. A failure is kept in error() and the list stays. Refreshes may
    // overlap: each one that succeeds replaces the list when its answer comes.
    QCoro::Task<> refresh();
    // Replaces the project with the same id where it stands, or lists it first.
    void put(const Project &project);
    // Drops every project with this id.
    void removed(const QString &projectId);
    // Creates a project named by the trimmed name and lists it first. The service's failure reaches
    // the caller and leaves the list as it was.
    QCoro::Task<Project> create(QString name);

    // The first project with this id; none for none.
    std::optional<Project> byId(const std::optional<QString> &projectId) const;
    // Its name; none when no such project is listed.
    std::optional<QString> nameOf(const std::optional<QString> &projectId) const;

    void toggleExpanded();
    void dispose();

signals:
    void changed();

private:
    void notify();

    QPointer<AssistantApi> api_;
    QList<Project> items_;
    bool loading_ = false;
    std::exception_ptr error_;
    bool expanded_ = true; // not kept: open again after every sign-in
    bool disposed_ = false;
};

// A picked file that is too large to upload; it is refused before anything is read or sent.
class ProjectFileTooLarge : public std::runtime_error {
public:
    ProjectFileTooLarge(QString fileName, qint64 size);
    QString fileName;
    qint64 size;
};

// The state of one project's page: the project, its conversations page by page, and the edits made
// on the page. The page makes it, starts load(), and disposes it with itself.
class ProjectController : public QObject {
    Q_OBJECT
public:
    // The largest file upload() sends (the service keeps files of up to 10 MB).
    static constexpr qint64 maxFileBytes = 10 * 1024 * 1024;

    // `projects` may be null; when given, every change of the project is put there too.
    ProjectController(AssistantApi &api, QString projectId, ProjectsController *projects, QObject *parent = nullptr);

    const QString &projectId() const { return projectId_; }
    ProjectsController *projects() const { return projects_; }

    // The project as this controller last received it from the service; until then the list's copy.
    std::optional<Project> project() const;
    bool loading() const { return loading_; }           // the project is being loaded
    std::exception_ptr error() const { return error_; } // the last project load's failure
    // The conversations loaded so far, each id once. A returned list never changes afterwards.
    QList<ConversationSummary> conversations() const { return conversations_; }
    const std::optional<QString> &nextCursor() const { return nextCursor_; }
    bool loadingConversations() const { return loadingConversations_; }
    std::exception_ptr conversationsError() const { return conversationsError_; }
    bool savingInstructions() const { return savingInstructions_; }
    bool uploading() const { return uploading_; }
    bool isDisposed() const { return disposed_; }

    // Loads the project and the first page of conversations side by side; never fails.
    QCoro::Task<> load();
    // The first page (more false) or the next one; never fails. Does nothing while a page loads, or
    // for `more` without a next page.
    QCoro::Task<> loadConversations(bool more = false);
    // Uploads the file at `filePath` under `fileName` and appends the stored file. Its size is checked
    // first (ProjectFileTooLarge past maxFileBytes) and its contents are read while they are sent.
    QCoro::Task<> upload(QString fileName, QString filePath);
    // Removes the file at once and deletes it on the service; a failure puts it back at its old place
    // (or the end of a list that has become shorter) unless it is back already, and passes on.
    QCoro::Task<> deleteFile(QString fileId);
    // Stores the instructions (blank clears them) and takes the service's answer. Does nothing while
    // a save runs.
    QCoro::Task<> saveInstructions(QString text);
    // Renames the project to the trimmed name; nothing is sent for a blank or unchanged name.
    QCoro::Task<> rename(QString name);
    // Deletes the project, then drops it from the list.
    QCoro::Task<> deleteProject();
    // The failures of upload, deleteFile, saveInstructions, rename and deleteProject reach the caller,
    // after their flag (where they have one) is reset.

    void dispose();

signals:
    void changed();

private:
    QCoro::Task<> loadProject();
    void set(const Project &project);
    // An update's answer may come without files: it keeps the ones shown.
    Project withFiles(const Project &answer) const;
    void notify();

    QPointer<AssistantApi> api_;
    QString projectId_;
    QPointer<ProjectsController> projects_;
    std::optional<Project> own_;
    bool loading_ = false;
    std::exception_ptr error_;
    QList<ConversationSummary> conversations_;
    std::optional<QString> nextCursor_;
    bool loadingConversations_ = false;
    std::exception_ptr conversationsError_;
    bool savingInstructions_ = false;
    bool uploading_ = false;
    bool disposed_ = false;
};
