#pragma once
// Case- and accent-blind text for the conversation search and the title sort.

#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/features/conversations/conversation_section.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

// The folded form of `text`: the full Unicode lower case of the root locale (whatever the user's
// language, so "İ" gives "i" and a combining dot above), the common Latin accented letters reduced
// to their base letter ("ß" to "ss"), and every U+0307 removed. Letters with other marks ("ő",
// "ą"), other scripts and decomposed marks stay as lower-casing left them.
QString foldForSearch(const QString &text);

// Folded texts remembered by their source text, so that a list searched on every keystroke folds
// each unchanged title once. A view keeps one for as long as it shows the list. Past `capacity`
// entries it starts afresh, so renamed and removed titles do not pile up.
//
// It also keeps the last list searched (a shared copy: the owner's changes detach from it, so the
// same buffer means the same rows), its folded titles by position and the last search's matches,
// so that the next keystroke on that list looks up no title and, when the query only grew, tests
// only the rows that matched before. clear() when the display titles change for the same rows
// (another language's untitled text).
class FoldCache {
public:
    explicit FoldCache(qsizetype capacity = 65536) : capacity_(capacity) {}

    // foldForSearch(text), folded on the first call only.
    QString fold(const QString &text);

    qsizetype size() const { return folded_.size(); }
    void clear();

private:
    friend std::vector<qsizetype> searchPositions(const QList<ConversationSummary> &, const QString &,
                                                  const ConversationTitleOf &, FoldCache &);
    // The folded titles of `rows` by position, kept while the same list is searched again.
    const std::vector<QString> &titlesOf(const QList<ConversationSummary> &rows, const ConversationTitleOf &titleOf);

    qsizetype capacity_;
    QHash<QString, QString> folded_;
    QList<ConversationSummary> list_;
    std::vector<QString> titles_;
    QString lastQuery_; // folded; its matches are lastMatches_
    std::vector<qsizetype> lastMatches_;
};

// The conversation search: true when `query`, trimmed and folded, is empty or occurs as one
// contiguous piece in the folded display title.
bool matchesSearch(const QString &query, const QString &displayTitle);

// The conversations whose display title matches `query`, in their order; the titles are folded
// through `folds`, which also narrows the previous result when the same list is searched for a
// longer query.
QList<ConversationSummary> searchConversations(const QList<ConversationSummary> &conversations, const QString &query,
                                               const ConversationTitleOf &titleOf, FoldCache &folds);
// The same as positions in `conversations`, ascending (every position for an empty query).
std::vector<qsizetype> searchPositions(const QList<ConversationSummary> &conversations, const QString &query,
                                       const ConversationTitleOf &titleOf, FoldCache &folds);
