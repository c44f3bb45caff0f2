#pragma once

#include "nembrix_ai/api/approval.h"
#include "toolkit/controls.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>

class ArgumentsView;
class ConnectionDirectory;
class DeviceService;
class LocalFilesApprovalDetails;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A tool call that waits for the user's consent: which server, which tool, how
// risky, until when, with which arguments (for the local files server a preview
// of the command or the file change instead), and the buttons that decide it. The arguments are
// written out once per request (the same one again from a poll costs a comparison) and shown
// folded when long.
// The card sends nothing itself: its owner's callbacks do, and the owner marks
// it deciding meanwhile. It keeps no timer; expiry is looked at whenever the
// owner hands it the approval again or changes `deciding`.
class ApprovalCard : public toolkit::Card {
    Q_OBJECT
public:
    static inline const QString localFilesServer = QStringLiteral("local-files");

    ApprovalCard(Approval approval, std::function<void()> onApprove, std::function<void()> onReject,
                 bool deciding = false, QWidget *parent = nullptr);

    // The approval as the owner last received it (a new one replaces the
    // details; the same one only refreshes the card).
    void setApproval(Approval approval);
    void setDeciding(bool deciding);

    const Approval &approval() const { return approval_; }
    bool deciding() const { return deciding_; }
    // Whether the details are the local files preview (else the raw arguments).
    bool showsLocalDetails() const;
    LocalFilesApprovalDetails *localDetails() const { return local_; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool isLocalFiles() const;
    void refresh();
    void rebuildDetails();
    void retranslate();
    void restyle();
    void findBridge();
    void bridgeChanged();
    void findDirectory();
    QString serverText();

    Approval approval_;
    std::function<void()> onApprove_;
    std::function<void()> onReject_;
    bool deciding_ = false;
    QPointer<DeviceService> bridge_;
    QMetaObject::Connection bridgeConnection_;
    QPointer<ConnectionDirectory> directory_;
    QMetaObject::Connection directoryConnection_;
    QStringList workspaces_;

    QLabel *title_;
    QLabel *serverLabel_;
    QLabel *server_;
    QLabel *toolLabel_;
    QLabel *tool_;
    QLabel *riskLabel_;
    QLabel *risk_;
    QLabel *expiry_;
    QVBoxLayout *detailsColumn_;
    QWidget *details_ = nullptr;
    LocalFilesApprovalDetails *local_ = nullptr;
    QLabel *argumentsLabel_ = nullptr;
    ArgumentsView *arguments_ = nullptr;
    Json shownArguments_; // what arguments_ was last given
    QPushButton *reject_;
    QPushButton *approve_;
};
