#pragma once
// What the conversation list shows for a sort: its rows bucketed into sections. Pure functions of
// the rows, the sort, the current time and the display title; nothing here keeps state.

#include "nembrix_ai/api/conversation_summary.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class FoldCache;

// Section headers, in display order. The last-activity sort uses the first five; the others
// use pinned and all.
enum class ConversationGroup { pinned, today, yesterday, previous7, older, all };

enum class ConversationSort { lastActivity, created, title };

// The stored name of a sort: "lastActivity", "created" or "title".
QString conversationSortName(ConversationSort sort);
// The sort with this stored name, none for any other text.
std::optional<ConversationSort> conversationSortFromName(const QString &name);

// One section under its header; never empty.
struct ConversationSection {
    ConversationGroup group = ConversationGroup::all;
    QList<ConversationSummary> conversations;
};

// A row's display title: its title, or the untitled text of the user's language when it has none.
using ConversationTitleOf = std::function<QString(const ConversationSummary &)>;

// Buckets by pin state, then by the local day of the last activity measured from `now`: today
// (also no activity, and activity in the future), yesterday, the seven days before, older. Day
// starts are the first instant of each local calendar day: a day whose midnight is skipped by a
// clock change starts when the clock jumps, a midnight that happens twice counts at its first
// occurrence. Rows keep their input order within a section; sections come in group order.
QList<ConversationSection> groupConversations(const QList<ConversationSummary> &conversations, const QDateTime &now);

// The sections for `sort`. lastActivity: groupConversations, pinned rows in input order, every other
// section most recent first (rows without activity first). created and title: a pinned section in
// input order, then one section `all`: ids in descending order (whole numbers by value and above
// every other id, other ids by text), or display titles folded for search in ascending text order.
// Ties keep the input order. `folds`, when given, keeps the folded titles for the next call.
QList<ConversationSection> sortConversations(const QList<ConversationSummary> &conversations, ConversationSort sort,
                                             const QDateTime &now, const ConversationTitleOf &titleOf,
                                             FoldCache *folds = nullptr);

// The same sections as positions in `conversations`. A search keeps a row's place in them: the
// sections of the rows that match a query are these with the other rows left out, so a view that
// keeps them sorts once for every keystroke on the same rows.
struct ConversationOrder {
    ConversationGroup group = ConversationGroup::all;
    std::vector<qsizetype> positions;
};
std::vector<ConversationOrder> orderConversations(const QList<ConversationSummary> &conversations, ConversationSort sort,
                                                 const QDateTime &now, const ConversationTitleOf &titleOf,
                                                 FoldCache *folds = nullptr);
