/*
 * Runs what the user picks in a conversation's menu: it calls the list controller and reports the
 * result through snack bars. Each action first copies what it needs from the context widget into
 * an ActionContext, because the row may be recycled or gone by the time an await returns. Archive
 * sends its request at once and shares the answer between the action and its undo through a
 * future; delete only hides the row softly and commits when its bar closes without undo.
 */
#include "nembrix_ai/features/conversations/conversation_row_actions.h"

#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "toolkit/async.h"
#include "toolkit/scope.h"
#include "toolkit/snack_bar.h"

#include <QFuture>
#include <QPromise>
#include <QWidget>

#include <memory>

using namespace toolkit;

namespace {

// What an action reads from its context before it waits for anything.
struct ActionContext {
    // Guarded pointers, since a coroutine can outlive both objects; check them again after each
    // await.
    QPointer<ConversationListController> list;
    QPointer<SnackBarHost> host;
    NembrixErrorText errors;

    static ActionContext of(QWidget *context) {
        return {Scope<ConversationListController>::of(context), context ? SnackBarHost::of(context) : nullptr,
                NembrixAuthLocalizations::of(context)->errorText()};
    }

    // The failure's snack bar, queued behind a bar that is showing.
    void sayFailure(const std::exception_ptr &failure) const {
        // With no host left, the failure is dropped silently.
        if (!host) return;
        SnackBar bar;
        bar.text = errors.of(failure);
        host->show(bar);
    }
};

// The archive's answer, awaited by the undo action and by the action itself.
struct ArchiveOutcome {
    // Both stay empty when the list was gone before the request, so an empty `failure` alone
    // doesn't prove that something was archived.
    std::optional<ConversationSummary> archived;
    std::exception_ptr failure;
};

// The parameters are taken by value because the coroutine runs on after its caller's variables
// have gone.
QCoro::Task<> runArchive(QPointer<ConversationListController> list, QString id,
                         std::shared_ptr<QPromise<ArchiveOutcome>> promise) {
    ArchiveOutcome outcome;
    try {
        if (list) outcome.archived = co_await list->archive(id);
    } catch (...) {
        // Carried as data rather than rethrown: this task is started without an awaiter, so the
        // exception would not reach archiveConversationWithUndo.
        outcome.failure = std::current_exception();
    }
    // Reached on success, on failure and with no list, so whoever awaits the future finds a result
    // to read.
    promise->addResult(outcome);
    promise->finish();
}

QCoro::Task<> undoArchive(ActionContext ctx, QFuture<ArchiveOutcome> archived) {
    // Undo may be pressed while the archive request is still running. Waiting here keeps the two
    // in order and yields the summary that unarchive needs.
    const ArchiveOutcome outcome = co_await archived;
    if (outcome.failure || !outcome.archived || !ctx.list) co_return; // the action itself says the failure
    try {
        const ConversationSummary summary = *outcome.archived;
        co_await ctx.list->unarchive(summary);
    } catch (...) {
        ctx.sayFailure(std::current_exception());
    }
}

QCoro::Task<> commitWhenClosed(ActionContext ctx, std::shared_ptr<PendingDelete> pending,
                               QFuture<SnackBarClosedReason> closed) {
    const SnackBarClosedReason reason = co_await closed;
    // A close by the action button means undo has taken the delete back; any other reason, such as
    // a timeout, commits it.
    if (reason == SnackBarClosedReason::action || !ctx.list) co_return;
    try {
        co_await ctx.list->commitDelete(pending);
    } catch (...) {
        ctx.sayFailure(std::current_exception());
    }
}

} // namespace

// The list order is the menu order. With `moveOffered` false and `pinned` true it gives four
// items: rename, unpin, archive, delete. Pin and unpin share one action and key, so the caller
// must work out the direction from the current state.
QList<ConversationMenuItem> conversationMenuItems(const AppStrings &texts, bool moveOffered, bool pinned) {
    const QString prefix = QStringLiteral("conversation-action-");
    QList<ConversationMenuItem> items;
    items.append({ConversationAction::rename, QStringLiteral("edit"), texts.renameConversation(),
                  prefix + QStringLiteral("rename")});
    items.append({ConversationAction::pin, pinned ? QStringLiteral("push_pin") : QStringLiteral("push_pin_outlined"),
                  pinned ? texts.unpinConversation() : texts.pinConversation(), prefix + QStringLiteral("pin")});
    if (moveOffered)
        items.append({ConversationAction::move, QStringLiteral("drive_file_move"), texts.moveToProject(),
                      QStringLiteral("conversation-move")});
    items.append({ConversationAction::archive, QStringLiteral("archive"), texts.archiveConversation(),
                  prefix + QStringLiteral("archive")});
    items.append({ConversationAction::remove, QStringLiteral("delete"), texts.deleteConversation(),
                  prefix + QStringLiteral("delete")});
    return items;
}

QCoro::Task<> archiveConversationWithUndo(QWidget *context, QString id) {
    const ActionContext ctx = ActionContext::of(context);
    if (!ctx.list) co_return;
    const AppStrings texts = AppStrings::of(context);
    // Held by shared pointer because QPromise can't be copied and must live until runArchive
    // finishes.
    auto promise = std::make_shared<QPromise<ArchiveOutcome>>();
    promise->start();
    const QFuture<ArchiveOutcome> archived = promise->future();
    fireAndForget(runArchive(ctx.list, id, promise)); // the row leaves at once

    if (ctx.host) {
        // Bars queue behind the one showing, so it is hidden first to let the undo offer appear
        // immediately.
        ctx.host->hideCurrent();
        SnackBar bar;
        bar.text = texts.conversationArchived();
        bar.actionLabel = texts.undo();
        bar.duration = conversationUndoDuration;
        bar.onAction = [ctx, archived] { fireAndForget(undoArchive(ctx, archived)); };
        ctx.host->show(bar);
    }
    const ArchiveOutcome outcome = co_await archived;
    if (outcome.failure) ctx.sayFailure(outcome.failure);
}

void deleteConversationWithUndo(QWidget *context, const QString &id) {
    const ActionContext ctx = ActionContext::of(context);
    if (!ctx.list) return;
    const std::shared_ptr<PendingDelete> pending = ctx.list->softDelete(id);
    // A null result means there is nothing to commit or undo, so no bar is shown.
    if (!pending) return;
    if (!ctx.host) return; // the controller's grace period sends it
    ctx.host->hideCurrent();
    SnackBar bar;
    bar.text = AppStrings::of(context).conversationDeleted();
    bar.actionLabel = AppStrings::of(context).undo();
    bar.duration = conversationUndoDuration;
    QPointer<ConversationListController> list = ctx.list;
    bar.onAction = [list, pending] {
        if (list) list->undoDelete(pending);
    };
    // The bar's closing future drives the commit, so `onAction` must be set before `show`.
    fireAndForget(commitWhenClosed(ctx, pending, ctx.host->show(bar)));
}

QCoro::Task<> renameConversation(QWidget *context, QString id, QString title) {
    const ActionContext ctx = ActionContext::of(context);
    if (!ctx.list) co_return;
    try {
        co_await ctx.list->rename(id, title);
    } catch (...) {
        ctx.sayFailure(std::current_exception());
    }
}

QCoro::Task<> setConversationPinned(QWidget *context, QString id, bool pinned) {
    const ActionContext ctx = ActionContext::of(context);
    if (!ctx.list) co_return;
    try {
        co_await ctx.list->setPinned(id, pinned);
    } catch (...) {
        ctx.sayFailure(std::current_exception());
    }
}

QCoro::Task<> moveConversationToProject(QWidget *context, QString id) {
    const ActionContext ctx = ActionContext::of(context);
    QPointer<ProjectsController> projects = Scope<ProjectsController>::of(context);
    if (!ctx.list || !projects) co_return;
    std::optional<QString> current;
    if (const std::optional<ConversationSummary> row = ctx.list->rowOf(id)) current = row->projectId;
    const QList<Project> offered = projects->items();
    // An empty `choice` ends the move without a change, whereas a choice with an empty `id` is
    // passed on as a move to no project.
    const std::optional<ProjectChoice> choice = co_await showMoveToProjectDialog(context, current, offered);
    if (!choice || !ctx.list) co_return;
    try {
        const std::optional<QString> chosen = choice->id;
        co_await ctx.list->moveToProject(id, chosen);
        // Runs only after the move succeeded, and isn't awaited, so the action ends without
        // waiting for the project list.
        if (projects) fireAndForget(projects->refresh());
    } catch (...) {
        ctx.sayFailure(std::current_exception());
    }
}
