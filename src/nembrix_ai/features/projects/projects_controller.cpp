/*
 * Keeps the state behind the project views and fills it from the service's answers. A load raises
 * its flag, clears the old error and notifies, then waits; if its object still exists afterwards,
 * it stores the answer or the failure and notifies again. The edits hand their failure to the
 * caller instead. A project page's changes pass through ProjectController::set, which keeps the
 * page's own copy and puts the project into the shared ProjectsController, whose listeners then
 * follow. After dispose() answers are still taken in, but no signal goes out.
 */
#include "nembrix_ai/features/projects/projects_controller.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Turns a deleted client into an exception, so that a call without a client takes the same road as
// a failed one: kept as the error by the loads, passed to the caller by the edits.
AssistantApi &usable(const QPointer<AssistantApi> &api) {
    if (!api) throw std::runtime_error("the assistant client is gone");
    return *api;
}

// Yields the position because deleteFile needs it to put a file back; -1 means the id is not
// listed.
qsizetype indexOfFile(const QList<ProjectFile> &files, const QString &fileId) {
    for (qsizetype i = 0; i < files.size(); ++i)
        if (files[i].id == fileId) return i;
    return -1;
}

} // namespace

// ---- ProjectsController

ProjectsController::ProjectsController(AssistantApi &api, QObject *parent) : QObject(parent), api_(&api) {}

void ProjectsController::notify() {
    if (!disposed_) emit changed();
}

QCoro::Task<> ProjectsController::refresh() {
    // This object may be deleted while the answer is on its way. The guard is made before the wait
    // and asked before a member is touched again.
    QPointer<ProjectsController> self(this);
    loading_ = true;
    error_ = nullptr;
    notify();
    std::optional<QList<Project>> answer;
    std::exception_ptr failure;
    try {
        answer = co_await usable(api_).projects();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The list or the error is written before the flag falls, so listeners learn of the result and
    // the end of the load in one signal.
    if (answer) items_ = std::move(*answer);
    else error_ = failure;
    loading_ = false;
    notify();
}

void ProjectsController::put(const Project &project) {
    // Works on a copy: lists that items() has handed out share their data with items_, and the
    // write below detaches the copy from them.
    QList<Project> next = items_;
    auto it = std::find_if(next.begin(), next.end(), [&](const Project &p) { return p.id == project.id; });
    if (it != next.end()) *it = project;
    else next.prepend(project);
    items_ = std::move(next);
    notify();
}

void ProjectsController::removed(const QString &projectId) {
    QList<Project> next;
    next.reserve(items_.size());
    for (const Project &p : items_)
        if (p.id != projectId) next.append(p);
    items_ = std::move(next);
    notify();
}

QCoro::Task<Project> ProjectsController::create(QString name) {
    QPointer<ProjectsController> self(this);
    QString trimmed = name.trimmed();
    // A failure leaves the coroutine here, before put().
    const Project project = co_await usable(api_).createProject(trimmed);
    // Without the controller there is no list to add to, but the caller still gets the created
    // project.
    if (self) self->put(project);
    co_return project;
}

std::optional<Project> ProjectsController::byId(const std::optional<QString> &projectId) const {
    if (!projectId) return std::nullopt;
    for (const Project &p : items_)
        if (p.id == *projectId) return p;
    return std::nullopt;
}

std::optional<QString> ProjectsController::nameOf(const std::optional<QString> &projectId) const {
    if (const auto project = byId(projectId)) return project->name;
    return std::nullopt;
}

void ProjectsController::toggleExpanded() {
    expanded_ = !expanded_;
    notify();
}

void ProjectsController::dispose() {
    disposed_ = true;
}

// ---- ProjectController

ProjectFileTooLarge::ProjectFileTooLarge(QString name, qint64 bytes)
    : std::runtime_error("the file is larger than a project keeps"), fileName(std::move(name)), size(bytes) {}

ProjectController::ProjectController(AssistantApi &api, QString projectId, ProjectsController *projects,
                                     QObject *parent)
    : QObject(parent), api_(&api), projectId_(std::move(projectId)), projects_(projects) {}

void ProjectController::notify() {
    if (!disposed_) emit changed();
}

std::optional<Project> ProjectController::project() const {
    // Once own_ is set the list is no longer asked, so a later change made only in the list does
    // not show here.
    if (own_) return own_;
    if (projects_) return projects_->byId(projectId_);
    return std::nullopt;
}

void ProjectController::set(const Project &project) {
    // own_ is written before the list signals, so a listener of the list that asks this controller
    // already gets the new project.
    own_ = project;
    if (projects_) projects_->put(project);
    notify();
}

// An empty file list in the answer counts as left out. With two files shown, a rename answered
// without files keeps both, while an answer with three files replaces them.
Project ProjectController::withFiles(const Project &answer) const {
    if (answer.files.isEmpty())
        if (const auto current = project(); current && !current->files.isEmpty())
            return answer.copyWith({.files = current->files});
    return answer;
}

QCoro::Task<> ProjectController::load() {
    // A QCoro task starts running when it is made, so both requests are under way before the first
    // wait. Both loads keep their failures in fields rather than throw, so the second is awaited
    // whatever becomes of the first.
    QCoro::Task<> project = loadProject();
    QCoro::Task<> conversations = loadConversations(false);
    co_await std::move(project);
    co_await std::move(conversations);
}

QCoro::Task<> ProjectController::loadProject() {
    QPointer<ProjectController> self(this);
    loading_ = true;
    error_ = nullptr;
    notify();
    std::optional<Project> answer;
    std::exception_ptr failure;
    try {
        answer = co_await usable(api_).project(projectId_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Taken as it comes, without withFiles(): after a load an empty file list does empty the
    // page's files.
    if (answer) set(*answer);
    else error_ = failure;
    loading_ = false;
    notify();
}

QCoro::Task<> ProjectController::loadConversations(bool more) {
    // A first page is asked for without a cursor. Turning away a second call while one runs keeps
    // two answers from mixing in conversations_.
    const std::optional<QString> cursor = more ? nextCursor_ : std::nullopt;
    if ((more && !cursor) || loadingConversations_) co_return;
    QPointer<ProjectController> self(this);
    loadingConversations_ = true;
    conversationsError_ = nullptr;
    notify();
    AssistantApi::ConversationQuery query;
    query.cursor = cursor;
    query.projectId = projectId_;
    std::optional<ConversationPage> page;
    std::exception_ptr failure;
    try {
        page = co_await usable(api_).conversations(query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (page) {
        // The next page continues the shown list, a first page starts anew. Ids already listed are
        // skipped, as a conversation may come again on a later page: with a, b shown and b, c
        // arriving, the result is a, b, c.
        QList<ConversationSummary> next = more ? conversations_ : QList<ConversationSummary>();
        QSet<QString> seen;
        for (const ConversationSummary &c : next) seen.insert(c.id);
        for (const ConversationSummary &c : page->items) {
            if (seen.contains(c.id)) continue;
            seen.insert(c.id);
            next.append(c);
        }
        conversations_ = std::move(next);
        nextCursor_ = page->nextCursor;
    } else {
        // The list and nextCursor_ stay as they were, so the same page can be asked for again.
        conversationsError_ = failure;
    }
    loadingConversations_ = false;
    notify();
}

QCoro::Task<> ProjectController::upload(QString fileName, QString filePath) {
    QPointer<ProjectController> self(this);
    uploading_ = true;
    notify();
    std::optional<ProjectFile> stored;
    std::exception_ptr failure;
    try {
        const QFileInfo info(filePath);
        // Only a regular file has a size to check; a device or a pipe could send without end.
        if (!info.isFile()) throw std::runtime_error("not a regular file");
        // The limit itself is allowed: 10,485,760 bytes are sent, 10,485,761 are refused.
        if (info.size() > maxFileBytes) throw ProjectFileTooLarge(fileName, info.size());
        stored = co_await usable(api_).uploadProjectFileFrom(projectId_, filePath, fileName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (stored)
            if (const auto current = project()) {
                // Built from the project as it is after the wait, so edits made during the upload
                // are kept.
                QList<ProjectFile> files = current->files;
                files.append(*stored);
                set(current->copyWith({.files = std::move(files)}));
            }
        uploading_ = false;
        notify();
    }
    // Thrown last, when the flag is down and listeners know, and also when the controller is gone,
    // so the caller hears of the failure either way.
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ProjectController::deleteFile(QString fileId) {
    const std::optional<Project> current = project();
    if (!current) co_return;
    // An id that is not listed ends here, so a second call for a file already taken out sends
    // nothing.
    const qsizetype index = indexOfFile(current->files, fileId);
    if (index < 0) co_return;
    const ProjectFile removedFile = current->files[index];
    QList<ProjectFile> without = current->files;
    without.removeAt(index);
    set(current->copyWith({.files = std::move(without)}));

    QPointer<ProjectController> self(this);
    std::exception_ptr failure;
    try {
        co_await usable(api_).deleteProjectFile(projectId_, fileId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self)
        if (const auto now = self->project(); now && indexOfFile(now->files, fileId) < 0) {
            // The undo starts from the present list, not the one from before the wait. If b at
            // index 1 of a, b, c fails to go, it returns between a and c; if a and c have left
            // meanwhile, the clamp turns 1 into 0. The id check above avoids a double entry when a
            // reload has brought the file back.
            QList<ProjectFile> files = now->files;
            files.insert(std::clamp<qsizetype>(index, 0, files.size()), removedFile);
            self->set(now->copyWith({.files = std::move(files)}));
        }
    std::rethrow_exception(failure);
}

QCoro::Task<> ProjectController::saveInstructions(QString text) {
    if (savingInstructions_) co_return;
    QPointer<ProjectController> self(this);
    savingInstructions_ = true;
    notify();
    AssistantApi::ProjectChanges changes;
    changes.instructions = text;
    std::optional<Project> answer;
    std::exception_ptr failure;
    try {
        answer = co_await usable(api_).updateProject(projectId_, changes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (answer) set(withFiles(*answer));
        savingInstructions_ = false;
        notify();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ProjectController::rename(QString name) {
    const QString trimmed = name.trimmed();
    const std::optional<Project> current = project();
    // While the project is still unknown there is no name to compare with, and the rename is sent.
    if (trimmed.isEmpty() || (current && current->name == trimmed)) co_return;
    QPointer<ProjectController> self(this);
    AssistantApi::ProjectChanges changes;
    changes.name = trimmed;
    const Project answer = co_await usable(api_).updateProject(projectId_, changes);
    if (self) self->set(self->withFiles(answer));
}

QCoro::Task<> ProjectController::deleteProject() {
    // The list learns of the deletion even when this page is gone by then.
    QPointer<ProjectsController> projects = projects_;
    // A local copy, as members must not be read after the wait.
    QString id = projectId_;
    // A failure leaves here, so a project the service did not delete stays listed.
    co_await usable(api_).deleteProject(id);
    if (projects) projects->removed(id);
}

void ProjectController::dispose() {
    disposed_ = true;
}
