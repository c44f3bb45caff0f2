#pragma once

#include "nembrix_ai/bridge/workspace_guard.h"
#include "nembrix_ai/features/chat/approval/change_preview.h"
#include "toolkit/json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class DiffView;
class QLabel;
class QVBoxLayout;
namespace toolkit {
class BusySpinner;
}

// What a call of the local files and terminal server will do, in place of its
// raw arguments: for run_command the command and its folder; for write_file and
// edit_file the file and the diff of the change, worked out on this computer
// through the workspace guard. A preview that cannot be made for any reason
// shows the requested change with a note; the spinner never stays for good.
class LocalFilesApprovalDetails : public QWidget {
    Q_OBJECT
public:
    // `guard`: over the desktop bridge's workspace folders; none (empty roots)
    // where there is no bridge.
    LocalFilesApprovalDetails(QString tool, Json arguments, WorkspaceGuard guard, QWidget *parent = nullptr);
    // Over the operating system's files.
    LocalFilesApprovalDetails(QString tool, Json arguments, QStringList workspaces, QWidget *parent = nullptr);

    // Shows another request of the same approval. The preview loads again
    // unless the tool, the arguments and the workspace folders are all
    // unchanged; the one on screen stays until the new one arrives.
    void setRequest(QString tool, Json arguments, WorkspaceGuard guard);

    const QString &tool() const { return tool_; }
    const Json &arguments() const { return arguments_; }
    // None while the first preview loads, and always for run_command.
    const std::optional<ChangePreview> &preview() const { return preview_; }
    bool isLoading() const { return loading_; }

signals:
    // A preview arrived.
    void previewChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void load();
    QCoro::Task<> loadInto(quint64 generation, QString tool, Json arguments, WorkspaceGuard guard);
    void showPreview();
    void retranslate();
    void restyle();

    QString tool_;
    Json arguments_;
    WorkspaceGuard guard_;
    std::optional<ChangePreview> preview_;
    bool loading_ = false;
    quint64 generation_ = 0;

    QVBoxLayout *column_;
    // run_command
    QLabel *commandLabel_ = nullptr;
    QLabel *folderLabel_ = nullptr;
    QLabel *cwd_ = nullptr;
    // write_file, edit_file
    toolkit::BusySpinner *spinner_ = nullptr;
    QWidget *shown_ = nullptr;
    QLabel *fileLabel_ = nullptr;
    QLabel *path_ = nullptr;
    QLabel *newFile_ = nullptr;
    QLabel *note_ = nullptr;
    QLabel *changesLabel_ = nullptr;
    QWidget *diffBox_ = nullptr;
    DiffView *diff_ = nullptr;
    QLabel *noChanges_ = nullptr;
};
