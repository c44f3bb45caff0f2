#pragma once

#include "nembrix_ai/bridge/text_diff.h"
#include "nembrix_ai/features/chat/approval/mono_box.h"

#include <QList>

// A unified diff as selectable monospace text: added lines in the primary
// colour and removed lines in the error colour, each on a light tint of its
// colour; context in the text colour; hunk headers and cut lines muted.
// Invisible and direction-changing characters show as escapes. A line longer than
// maxLineLength shows its start and an ellipsis: the diff has few lines, not short ones.
class DiffView : public MonoTextView {
    Q_OBJECT
public:
    static constexpr qsizetype maxLineLength = 1'000;

    explicit DiffView(QList<DiffLine> lines = {}, QWidget *parent = nullptr);

    void setLines(QList<DiffLine> lines);
    const QList<DiffLine> &lines() const { return lines_; }

protected:
    void render() override;

private:
    QList<DiffLine> lines_;
};
