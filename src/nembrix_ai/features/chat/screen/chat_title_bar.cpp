/*
 * Lays out one row of optional tools, a stretching title and a project chip that is made only when
 * needed. The chip requires both a project id and a projects controller among the ancestors, so
 * setProjectId() and later parent change or show events each try to create it. Once made, it is
 * kept and only hidden or shown.
 */
#include "nembrix_ai/features/chat/screen/chat_title_bar.h"

#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "toolkit/elided_label.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>

ChatTitleBar::ChatTitleBar(const QString &title, std::optional<QString> projectId, QWidget *tools, QWidget *parent)
    : QWidget(parent), projectId_(std::move(projectId)) {
    setObjectName(QStringLiteral("chat-title-bar"));
    setFixedHeight(barHeight);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 0, 16, 0);
    row_->setSpacing(8);
    // Adding the widget to the layout makes it a child of this bar, so it is deleted with the bar
    // unless it is moved out first.
    if (tools) row_->addWidget(tools);
    title_ = new toolkit::ElidedLabel(title, this);
    title_->setObjectName(QStringLiteral("chat-title"));
    // With its width hint ignored, a long title cannot widen the bar; it gets what the other items
    // leave.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row_->addWidget(title_, 1);
    restyle();
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ChatTitleBar::restyle);
}

void ChatTitleBar::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    title_->setFont(theme.textTheme.titleSmall.font());
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, theme.colorScheme.onSurface);
    title_->setPalette(p);
}

void ChatTitleBar::setTitle(const QString &title) {
    title_->setText(title);
}

QString ChatTitleBar::title() const {
    return title_->text();
}

void ChatTitleBar::setProjectId(std::optional<QString> projectId) {
    // Stored before anything else, because findProjects() reads this member to decide whether a
    // chip is needed.
    projectId_ = std::move(projectId);
    if (label_) label_->setProjectId(projectId_);
    label_ ? label_->setVisible(projectId_.has_value()) : findProjects();
}

// The projects are published above the bar; it may be made before it is placed there.
void ChatTitleBar::findProjects() {
    if (label_ || !projectId_) return;
    ProjectsController *projects = toolkit::Scope<ProjectsController>::of(this);
    if (!projects) return;
    label_ = new ProjectLabel(projects, projectId_, this);
    row_->addWidget(label_);
}

bool ChatTitleBar::event(QEvent *event) {
    const bool result = QWidget::event(event);
    // Show covers a bar whose ancestor was placed later, which sends no ParentChange here.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) findProjects();
    return result;
}
