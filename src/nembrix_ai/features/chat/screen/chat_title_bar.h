#pragma once
// The wide pane's title row, 48 high: the shell's tools while its sidebar is collapsed, the
// conversation's title on one line (key "chat-title"), then the project's chip when the chat
// belongs to a project. The chip's projects come from the ProjectsController published above.

#include <QPointer>
#include <QWidget>

#include <optional>

class ProjectLabel;
class QHBoxLayout;

namespace toolkit {
class ElidedLabel;
}

class ChatTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 48;

    ChatTitleBar(const QString &title, std::optional<QString> projectId, QWidget *tools = nullptr,
                 QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setProjectId(std::optional<QString> projectId);
    const std::optional<QString> &projectId() const { return projectId_; }
    ProjectLabel *projectLabel() const { return label_; }

protected:
    bool event(QEvent *event) override;

private:
    void findProjects();
    void restyle();

    QHBoxLayout *row_;
    toolkit::ElidedLabel *title_;
    std::optional<QString> projectId_;
    QPointer<ProjectLabel> label_;
};
