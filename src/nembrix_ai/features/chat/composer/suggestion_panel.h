#pragma once
// The open suggestion group on the empty home (key "suggestion-panel-<id>"):
// a header with the group's icon and title and a close button (key
// "suggestion-panel-close"), then one row per suggestion (key
// "suggestion-task-<id>-<n>", n from 1). A row shows its text without trailing
// white space, in at most two lines; picking it hands `onPick` the text as it
// is, trailing space included, so the caret lands ready for the user's words.

#include "nembrix_ai/features/chat/composer/suggestion_group.h"

#include <QWidget>

#include <functional>

class SuggestionPanel : public QWidget {
    Q_OBJECT
public:
    SuggestionPanel(const SuggestionGroup &group, std::function<void()> onClose,
                    std::function<void(const QString &text)> onPick, QWidget *parent = nullptr);

    const SuggestionGroup &group() const { return group_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SuggestionGroup group_;
};
