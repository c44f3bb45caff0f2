#pragma once
// What a conversation row of the list can do: its menu's entries and the actions behind them. Each
// action reads the ConversationListController (and, to move, the ProjectsController) published
// for `context` (Scope<T>), and the window's snack bar host, before its first wait; a refused
// action shows its failure in a snack bar, after the controller has put the row back. Actions whose
// view goes away meanwhile still take effect; only their snack bars are skipped.

#include "nembrix_ai/l10n/app_strings.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>

class QWidget;

enum class ConversationAction { rename, pin, move, archive, remove };

struct ConversationMenuItem {
    ConversationAction action;
    QString iconName;
    QString text;
    QString key; // the entry's objectName
};

// How long the archive and delete snack bars offer their undo; tests shorten it.
inline std::chrono::milliseconds conversationUndoDuration{5000};

// Rename, pin or unpin, move (only when `moveOffered`), archive, delete; in this order.
QList<ConversationMenuItem> conversationMenuItems(const AppStrings &texts, bool moveOffered, bool pinned);

// Archives at once and offers an undo, which waits for the archive's answer and lists the
// conversation again.
QCoro::Task<> archiveConversationWithUndo(QWidget *context, QString id);
// Takes the row out and offers an undo; the deletion is sent when the undo bar closes by any other
// way (its time runs out, another bar replaces it), at the latest by the controller's grace period.
void deleteConversationWithUndo(QWidget *context, const QString &id);
QCoro::Task<> renameConversation(QWidget *context, QString id, QString title);
QCoro::Task<> setConversationPinned(QWidget *context, QString id, bool pinned);
// Asks for the project (without a ProjectsController nothing happens), moves the conversation, then
// refreshes the projects. Dismissing the dialog changes nothing.
QCoro::Task<> moveConversationToProject(QWidget *context, QString id);
