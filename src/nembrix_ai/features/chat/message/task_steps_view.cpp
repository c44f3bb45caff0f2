#include "nembrix_ai/features/chat/message/task_steps_view.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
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
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyStyle(label, style);
    return label;
}

} // namespace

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
    rows_ = new QVBoxLayout();
    rows_->setSpacing(4);
    column->addLayout(rows_);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this] { rebuild(true); });
    rebuild();
}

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
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (std::size_t(i) == rowWidgets_.size()) {
            auto *line = new QHBoxLayout();
            line->setSpacing(6);
            Row made{new QLabel(this), plainLabel(style, this), {}};
            made.icon->setFixedSize(kRowIcon, kRowIcon);
            made.text->setObjectName(QStringLiteral("task-step-%1").arg(i));
            line->addWidget(made.icon, 0, Qt::AlignTop);
            line->addWidget(made.text, 1);
            rows_->addLayout(line);
            rowWidgets_.push_back(made);
        }
        Row &row = rowWidgets_[std::size_t(i)];
        if (restyle) applyStyle(row.text, style);
        if (!restyle && row.shown == rows[i]) continue;
        if (restyle || row.shown.icon != rows[i].icon)
            row.icon->setPixmap(toolkit::Icons::icon(rows[i].icon, style.color).pixmap(kRowIcon, kRowIcon));
        if (row.shown.text != rows[i].text) row.text->setText(rows[i].text);
        row.shown = rows[i];
    }
    while (rowWidgets_.size() > std::size_t(rows.size())) {
        delete rows_->takeAt(rows_->count() - 1);
        delete rowWidgets_.back().icon;
        delete rowWidgets_.back().text;
        rowWidgets_.pop_back();
    }
}

void TaskStepsView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}
