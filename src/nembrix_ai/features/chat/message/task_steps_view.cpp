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

QLabel *plainLabel(const toolkit::TextStyle &style, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(style.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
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

void TaskStepsView::rebuild() {
    const AppStrings texts = AppStrings::of(this);
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    spinner_->setVisible(isBusy(task_));
    status_->setText(texts.taskStatus(task_.rawStatus()));
    stopReason_->setVisible(task_.stopReason.has_value());
    stopReason_->setText(task_.stopReason ? texts.stopReason(*task_.stopReason) : QString());
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    const toolkit::TextStyle style = theme.textTheme.bodySmall.withColor(theme.colorScheme.onSurfaceVariant);
    int n = 0;
    for (const StepRow &row : taskStepRows(task_, texts, names_)) {
        auto *line = new QHBoxLayout();
        line->setSpacing(6);
        auto *icon = new QLabel(this);
        icon->setPixmap(toolkit::Icons::icon(row.icon, style.color).pixmap(kRowIcon, kRowIcon));
        icon->setFixedSize(kRowIcon, kRowIcon);
        QLabel *text = plainLabel(style, this);
        text->setObjectName(QStringLiteral("task-step-%1").arg(n++));
        text->setText(row.text);
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        rows_->addLayout(line);
    }
}

void TaskStepsView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}
