/*
 * Shows a task as a header, an optional stop reason and a list of step rows, updated in place at
 * each new task. rebuild computes the wanted rows, compares each with what its row last showed,
 * and touches only those that differ. It then hands their indexes to TaskStepList, which measures
 * and places them. The list keeps its measured height, and asks the surrounding layout for a new
 * pass only when that height changes or no width is known yet.
 */
#include "nembrix_ai/features/chat/message/task_steps_view.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kRowIcon = 14;

void applyStyle(QLabel *label, const toolkit::TextStyle &style) {
    label->setFont(style.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
}

QLabel *plainLabel(const toolkit::TextStyle &style, QWidget *parent) {
    auto *label = new QLabel(parent);
    // Without this, QLabel would guess the format and could render a step name that looks like
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyStyle(label, style);
    return label;
}

} // namespace

// The step rows, placed by hand. A layout asks every word-wrapped row for its height whenever
// any row changes (a text layout each), which made a poll cost the whole list; here a changed
// row is measured alone, the rows under it move only when its height changed, and the list's
// height for its width is kept.
class TaskStepList : public QWidget {
public:
    static constexpr int spacing = 4, gap = 6;

    struct Row {
        QLabel *icon;
        QLabel *text;
        // What the labels display now; rebuild compares against it to decide whether the row must
        // change.
        StepRow shown;
        int y = 0, height = 0;
    };

    explicit TaskStepList(QWidget *parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    int count() const { return int(rows_.size()); }
    Row &row(int i) { return rows_[size_t(i)]; }

    // Adds the labels without measuring or placing them; changedRows must follow once the texts
    // are set.
    void append(const toolkit::TextStyle &style, int index) {
        Row made{new QLabel(this), plainLabel(style, this), {}};
        made.icon->setFixedSize(kRowIcon, kRowIcon);
        made.text->setObjectName(QStringLiteral("task-step-%1").arg(index));
        made.icon->show();
        made.text->show();
        rows_.push_back(made);
    }
    // Needs at least one row. The labels are deleted at once, so no reference to the last row may
    // be kept.
    void removeLast() {
        delete rows_.back().icon;
        delete rows_.back().text;
        rows_.pop_back();
    }
    // After the rows `changed` took other texts or fonts, or rows were added after `kept` rows
    // or removed: measures the changed rows and moves the rows from the first one whose height
    // changed (or the first one added) on.
    void changedRows(const std::vector<int> &changed, int kept) {
        // The height cached for another width was computed from the old rows.
        otherWidth_ = -1;
        if (measuredWidth_ < 0) { // measured in full at the first width
            updateGeometry();
            return;
        }
        // After removals only, this equals the new count: place then moves nothing and just
        // recomputes the total height.
        int from = std::min(kept, count());
        for (const int i : changed) {
            Row &row = rows_[size_t(i)];
            const int height = heightOf(row, measuredWidth_);
            // A row at or past `kept` is new and has no position yet, so it is placed even if its
            // height happens to match.
            if (height == row.height && i < kept) continue;
            row.height = height;
            // If row 2 of 5 grows from 16 to 32, rows 0 and 1 stay, row 2 is resized, and rows 3
            // and 4 move down by 16.
            from = std::min(from, i);
        }
        const int before = measuredHeight_;
        place(from);
        if (measuredHeight_ != before) updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Two heights are remembered: the one for the width in use and the one for the last other
        // width asked about. Repeated layout queries then cost no text measuring.
        if (width == measuredWidth_ && measuredHeight_ >= 0) return measuredHeight_;
        if (width == otherWidth_) return otherHeight_;
        int total = 0;
        for (const Row &row : rows_) total += heightOf(row, width) + spacing;
        otherWidth_ = width;
        // Each row added a spacing, but the last needs none: three rows of 16 give 60 - 4 = 56.
        // Without rows the difference is -4, raised to 0.
        otherHeight_ = std::max(0, total - spacing);
        return otherHeight_;
    }
    QSize sizeHint() const override {
        // Before the first resize no real width is known, so 320 stands in for it.
        const int width = measuredWidth_ > 0 ? measuredWidth_ : 320;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {kRowIcon + gap, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        // A change of height alone does not alter the wrapping, so nothing is measured again.
        if (width() == measuredWidth_ && measuredHeight_ >= 0) return;
        measuredWidth_ = width();
        otherWidth_ = -1;
        for (Row &row : rows_) row.height = heightOf(row, measuredWidth_);
        const int before = measuredHeight_;
        place(0);
        // Told only on a real change; otherwise each resize by the layout would ask for another
        // layout pass.
        if (measuredHeight_ != before) updateGeometry();
    }
    void changeEvent(QEvent *event) override {
        QWidget::changeEvent(event);
        // Mirroring swaps the sides of icon and text but leaves the heights valid, so placing is
        // enough.
        if (event->type() == QEvent::LayoutDirectionChange) place(0);
    }

private:
    // The text gets the width left beside the icon and gap: 320 leaves 300. A row is never lower
    // than its icon, and the width passed on is at least 1.
    static int heightOf(const Row &row, int width) {
        return std::max(kRowIcon, row.text->heightForWidth(std::max(1, width - kRowIcon - gap)));
    }
    // Relies on every row before `from` having a valid y and height, and on the heights from there
    // on being measured already.
    void place(int from) {
        int y = from > 0 ? rows_[size_t(from - 1)].y + rows_[size_t(from - 1)].height + spacing : 0;
        const int textWidth = std::max(1, measuredWidth_ - kRowIcon - gap);
        for (size_t i = size_t(from); i < rows_.size(); ++i) {
            Row &row = rows_[i];
            row.y = y;
            // The rectangles are computed left to right; visualRect mirrors them for right-to-left
            // layouts.
            row.icon->setGeometry(QStyle::visualRect(layoutDirection(), rect(), QRect(0, y, kRowIcon, kRowIcon)));
            row.text->setGeometry(
                QStyle::visualRect(layoutDirection(), rect(), QRect(kRowIcon + gap, y, textWidth, row.height)));
            y += row.height + spacing;
        }
        measuredHeight_ = rows_.empty() ? 0 : y - spacing;
    }

    std::vector<Row> rows_;
    int measuredWidth_ = -1, measuredHeight_ = -1;
    // Mutable because the const heightForWidth fills this cache; a width of -1 marks it as empty.
    mutable int otherWidth_ = -1, otherHeight_ = 0;
};

TaskStepsView::TaskStepsView(const Task &task, QWidget *parent) : QWidget(parent), task_(task) {
    setObjectName(QStringLiteral("task-steps"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    spinner_ = new toolkit::BusySpinner(12, this);
    spinner_->setFixedSize(12, 12);
    status_ = plainLabel(toolkit::Theme::of(this).textTheme.labelLarge, this);
    status_->setObjectName(QStringLiteral("task-status"));
    header->addWidget(spinner_);
    header->addWidget(status_, 1);
    column->addLayout(header);
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    stopReason_ = plainLabel(theme.textTheme.bodySmall.withColor(theme.colorScheme.onSurfaceVariant), this);
    stopReason_->setObjectName(QStringLiteral("task-stop-reason"));
    column->addWidget(stopReason_);
    rows_ = new TaskStepList(this);
    column->addWidget(rows_);
    // New colours and fonts leave the step data equal, so the comparison in rebuild would skip
    // every row; passing true overrides it.
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this] { rebuild(true); });
    rebuild();
}

// Defined by the three end states, so any other status counts as busy.
bool TaskStepsView::isBusy(const Task &task) {
    return task.status != TaskStatus::succeeded && task.status != TaskStatus::failed &&
           task.status != TaskStatus::cancelled;
}

void TaskStepsView::setTask(const Task &task) {
    task_ = task;
    rebuild();
}

void TaskStepsView::setServerNames(ServerNames names) {
    names_ = std::move(names);
    rebuild();
}

// Brings header and rows in line with task_, names_, the language and the theme. It can be called
// at any time, and repeating it with nothing changed leaves the rows alone.
void TaskStepsView::rebuild(bool restyle) {
    const AppStrings texts = AppStrings::of(this);
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    if (restyle) {
        applyStyle(status_, theme.textTheme.labelLarge);
        applyStyle(stopReason_, theme.textTheme.bodySmall.withColor(theme.colorScheme.onSurfaceVariant));
    }
    spinner_->setVisible(isBusy(task_));
    status_->setText(texts.taskStatus(task_.rawStatus()));
    stopReason_->setVisible(task_.stopReason.has_value());
    stopReason_->setText(task_.stopReason ? texts.stopReason(*task_.stopReason) : QString());
    const toolkit::TextStyle style = theme.textTheme.bodySmall.withColor(theme.colorScheme.onSurfaceVariant);
    const QList<StepRow> rows = taskStepRows(task_, texts, names_);
    // Rows that are already there change only where their step changed.
    const int had = rows_->count();
    // Rows below this index existed before and are still wanted; those from it on are either new
    // or about to be removed.
    const int kept = std::min(had, int(rows.size()));
    std::vector<int> changed;
    for (int i = 0; i < int(rows.size()); ++i) {
        // i never runs past the count by more than one, so a single append always provides the row
        // used next.
        if (i == rows_->count()) rows_->append(style, i);
        TaskStepList::Row &row = rows_->row(i);
        if (restyle) applyStyle(row.text, style);
        if (!restyle && row.shown == rows[i]) continue;
        changed.push_back(i);
        // The pixmap has the style's colour baked in, so a theme change needs a new one even for
        // the same icon.
        if (restyle || row.shown.icon != rows[i].icon)
            row.icon->setPixmap(toolkit::Icons::icon(rows[i].icon, style.color).pixmap(kRowIcon, kRowIcon));
        if (row.shown.text != rows[i].text) row.text->setText(rows[i].text);
        row.shown = rows[i];
    }
    while (rows_->count() > int(rows.size())) rows_->removeLast();
    // The count is checked as well, because removing rows from the end changes the height without
    // marking any row.
    if (!changed.empty() || had != int(rows.size())) rows_->changedRows(changed, kept);
}

void TaskStepsView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Texts are looked up anew in the current language, and only rows whose wording differs are
    // set and measured.
    if (event->type() == QEvent::LanguageChange) rebuild();
}
