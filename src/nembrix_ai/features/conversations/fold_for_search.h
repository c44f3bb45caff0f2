#pragma once
// Case- and accent-blind text for the conversation search and the title sort.

#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/features/conversations/conversation_section.h"

#include <QHash>
#include <QList>
#include <QString>

// The folded form of `text`: the full Unicode lower case of the root locale (whatever the user's
// language, so "İ" gives "i" and a combining dot above), the common Latin accented letters reduced
// to their base letter ("ß" to "ss"), and every U+0307 removed. Letters with other marks ("ő",
// "ą"), other scripts and decomposed marks stay as lower-casing left them.
QString foldForSearch(const QString &text);

// Folded texts remembered by their source text, so that a list searched on every keystroke folds
// each unchanged title once. A view keeps one for as long as it shows the list. Past `capacity`
// entries it starts afresh, so renamed and removed titles do not pile up.
class FoldCache {
public:
    explicit FoldCache(qsizetype capacity = 65536) : capacity_(capacity) {}

    // foldForSearch(text), folded on the first call only.
    QString fold(const QString &text);

    qsizetype size() const { return folded_.size(); }
    void clear() { folded_.clear(); }

private:
    qsizetype capacity_;
    QHash<QString, QString> folded_;
};

// The conversation search: true when `query`, trimmed and folded, is empty or occurs as one
// contiguous piece in the folded display title.
bool matchesSearch(const QString &query, const QString &displayTitle);

// The conversations whose display title matches `query`, in their order; the titles are folded
// through `folds`.
QList<ConversationSummary> searchConversations(const QList<ConversationSummary> &conversations, const QString &query,
                                               const ConversationTitleOf &titleOf, FoldCache &folds);
