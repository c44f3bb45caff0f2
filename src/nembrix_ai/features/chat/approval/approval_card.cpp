/*
 * Shows one approval request with a details area and two buttons that hand the decision to
 * callbacks. A request passes through rebuildDetails(), which picks and fills the details, and
 * then refresh(), which sets the buttons, texts and styles; that order matters because the first
 * may create a label that the second must fill. The device service and the connection directory
 * are looked up in the surrounding scope, and again when the card is shown or gets another parent.
 * Their signals update only the details or the server line.
 */
#include "nembrix_ai/features/chat/approval/approval_card.h"

#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/chat/approval/approval_labels.h"
#include "nembrix_ai/features/chat/approval/arguments_view.h"
#include "nembrix_ai/features/chat/approval/local_files_approval_details.h"
#include "nembrix_ai/features/chat/approval/pretty_arguments.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// A minimum, not a fixed width: the labels do not wrap, so a longer translation widens the column
// for all three rows.
constexpr int kLabelColumn = 72;

// Names are compared exactly, including case. Any other tool gets the plain arguments view, even
// on the local files server.
bool hasLocalPreview(const QString &tool) {
    return tool == QStringLiteral("write_file") || tool == QStringLiteral("edit_file") ||
           tool == QStringLiteral("run_command");
}

} // namespace

ApprovalCard::ApprovalCard(Approval approval, std::function<void()> onApprove, std::function<void()> onReject,
                           bool deciding, QWidget *parent)
    : toolkit::Card(parent), approval_(std::move(approval)), onApprove_(std::move(onApprove)),
      onReject_(std::move(onReject)), deciding_(deciding) {
    setObjectName(QStringLiteral("approval-card"));
    setContentsMargins(16, 12, 16, 14);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    title_ = approval_labels::make(QStringLiteral("approval-title"), this);
    column->addWidget(title_);

    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(12);
    rows->setVerticalSpacing(4);
    rows->setColumnMinimumWidth(0, kLabelColumn);
    rows->setColumnStretch(1, 1);
    // Fills the two fields through their addresses and derives the label's object name from the
    // value's: "approval-risk" gives "approval-risk-label".
    const auto row = [&](int index, const char *key, QLabel **label, QLabel **value) {
        *label = approval_labels::make(QStringLiteral("%1-label").arg(QLatin1String(key)), this);
        (*label)->setWordWrap(false);
        *value = approval_labels::make(QString::fromLatin1(key), this, true);
        rows->addWidget(*label, index, 0, Qt::AlignTop);
        rows->addWidget(*value, index, 1);
    };
    row(0, "approval-server", &serverLabel_, &server_);
    row(1, "approval-tool", &toolLabel_, &tool_);
    row(2, "approval-risk", &riskLabel_, &risk_);
    column->addLayout(rows);

    expiry_ = approval_labels::make(QStringLiteral("approval-expires"), this);
    column->addWidget(expiry_);

    // Holds the place between expiry and buttons. Details that are deleted and built again land
    // here, not below the buttons.
    detailsColumn_ = new QVBoxLayout;
    detailsColumn_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(detailsColumn_);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    reject_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::outlined, this);
    reject_->setObjectName(QStringLiteral("approval-reject"));
    approve_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::filled, this);
    approve_->setObjectName(QStringLiteral("approval-approve"));
    buttons->addWidget(reject_);
    buttons->addWidget(approve_);
    column->addLayout(buttons);
    // A callback may be empty, and the click then does nothing. The card does not mark itself as
    // deciding; its owner does that through setDeciding().
    connect(reject_, &QPushButton::clicked, this, [this] {
        if (onReject_) onReject_();
    });
    connect(approve_, &QPushButton::clicked, this, [this] {
        if (onApprove_) onApprove_();
    });
    toolkit::pressButtonsOnEnter(this); // the card stands in the chat as a dialog would

    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ApprovalCard::restyle);
    // Has to come before rebuildDetails(), which takes the workspace folders from bridge_.
    findBridge();
    findDirectory();
    rebuildDetails();
    refresh();
}

bool ApprovalCard::isLocalFiles() const { return approval_.server == localFilesServer; }

bool ApprovalCard::showsLocalDetails() const { return isLocalFiles() && hasLocalPreview(approval_.tool); }

void ApprovalCard::setApproval(Approval approval) {
    // The same id from a different server is a different request. When both match, the existing
    // details are kept and updated in place.
    const bool another = approval.id != approval_.id || approval.server != approval_.server;
    approval_ = std::move(approval);
    if (another) {
        // Never show one request's preview under another's buttons, not even for a moment.
        delete details_;
        // Deleting the details also deletes the widgets inside and takes them out of the layout.
        // Each pointer into them must be cleared, since rebuildDetails(), retranslate() and
        // restyle() decide by these null values.
        details_ = nullptr;
        local_ = nullptr;
        arguments_ = nullptr;
        argumentsLabel_ = nullptr;
    }
    rebuildDetails();
    refresh();
}

void ApprovalCard::setDeciding(bool deciding) {
    deciding_ = deciding;
    refresh();
}

// Brings the details in line with approval_ and the current workspace folders. It reuses the
// present view when the kind still fits and sets no translated text itself.
void ApprovalCard::rebuildDetails() {
    const bool local = showsLocalDetails();
    // local_ is set exactly while the details are the local preview. The two sides differ when the
    // kind has changed, for example when the same request now names a tool other than
    // "write_file"; the old view must then go.
    if (details_ && (local_ != nullptr) != local) {
        delete details_;
        details_ = nullptr;
        local_ = nullptr;
        arguments_ = nullptr;
        argumentsLabel_ = nullptr;
    }
    // Without a device service the guard has no workspace folders at all.
    WorkspaceGuard guard = bridge_ ? bridge_->workspaceGuard() : WorkspaceGuard(QStringList());
    // Taken before the guard is moved away below. bridgeChanged() compares against this copy.
    workspaces_ = guard.roots();
    if (local) {
        if (local_) {
            // Passed on even if tool and arguments are unchanged, because the guard may carry
            // other folders.
            local_->setRequest(approval_.tool, approval_.arguments, std::move(guard));
        } else {
            local_ = new LocalFilesApprovalDetails(approval_.tool, approval_.arguments, std::move(guard), this);
            local_->setObjectName(QStringLiteral("local-details-") + approval_.id);
            details_ = local_;
            detailsColumn_->addWidget(details_);
        }
        return;
    }
    // A new view is always filled. Only an existing one may be skipped for equal arguments, as
    // shownArguments_ can still hold the text of a deleted view.
    if (!details_) {
        details_ = new QWidget(this);
        auto *column = new QVBoxLayout(details_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        argumentsLabel_ = approval_labels::make(QStringLiteral("approval-arguments-label"), details_);
        column->addWidget(argumentsLabel_);
        arguments_ = new ArgumentsView(details_);
        arguments_->setObjectName(QStringLiteral("approval-arguments"));
        column->addWidget(arguments_);
        detailsColumn_->addWidget(details_);
    } else if (approval_.arguments == shownArguments_) {
        return;
    }
    shownArguments_ = approval_.arguments;
    // Formatting comes first and its line breaks are kept, so the arguments stay laid out over
    // several lines while other control characters become visible.
    arguments_->setText(withVisibleControls(prettyArguments(approval_.arguments), LineBreaks::keep));
}

void ApprovalCard::refresh() {
    const bool expired = approval_.isExpired();
    reject_->setEnabled(!deciding_ && !expired);
    approve_->setEnabled(!deciding_ && !expired);
    server_->setText(serverText());
    tool_->setText(withVisibleControls(approval_.tool));
    retranslate();
    restyle();
}

void ApprovalCard::retranslate() {
    const AppStrings texts = AppStrings::of(this);
    title_->setText(texts.approvalTitle());
    serverLabel_->setText(texts.approvalServer());
    toolLabel_->setText(texts.approvalTool());
    riskLabel_->setText(texts.approvalRisk());
    // The wire value comes first and is the same in every language; the translated description
    // follows it.
    risk_->setText(toWire(approval_.risk) + QStringLiteral(" — ") + texts.risk(approval_.risk));
    if (approval_.isExpired()) {
        // The object name follows the state, so a lookup by name can tell an expired request from
        // a running one.
        expiry_->setObjectName(QStringLiteral("approval-expired"));
        expiry_->setText(texts.t(QStringLiteral("approvalExpired")));
    } else {
        expiry_->setObjectName(QStringLiteral("approval-expires"));
        if (approval_.expiresAt) expiry_->setText(texts.approvalExpires(formatDateTime(this, *approval_.expiresAt)));
    }
    // Without an expiry time the label may still hold the text of an earlier request, so it must
    // be hidden.
    expiry_->setVisible(approval_.expiresAt.has_value());
    if (argumentsLabel_) argumentsLabel_->setText(texts.approvalArguments());
    // Depends on the server alone, so a local files tool without a preview also gets the "deny"
    // and "allowOnce" wording.
    reject_->setText(isLocalFiles() ? texts.t(QStringLiteral("deny")) : texts.reject());
    approve_->setText(isLocalFiles() ? texts.t(QStringLiteral("allowOnce")) : texts.approve());
}

void ApprovalCard::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &colors = theme.colorScheme;
    approval_labels::style(title_, theme.textTheme.titleMedium.withWeight(600), colors.onSurface);
    for (QLabel *label : {serverLabel_, toolLabel_, riskLabel_})
        approval_labels::style(label, theme.textTheme.labelMedium, colors.onSurfaceVariant);
    for (QLabel *value : {server_, tool_})
        approval_labels::style(value, theme.textTheme.bodyMedium, colors.onSurface);
    // Only the write risk gets the primary colour; any other value is shown in the error colour.
    approval_labels::style(risk_, theme.textTheme.bodyMedium.withWeight(600),
                           approval_.risk == ApprovalRisk::write ? colors.primary : colors.error);
    approval_labels::style(expiry_, theme.textTheme.bodySmall,
                           approval_.isExpired() ? colors.error : colors.onSurfaceVariant);
    if (argumentsLabel_) approval_labels::style(argumentsLabel_, theme.textTheme.labelMedium, colors.onSurfaceVariant);
}

// Leaves an unchanged service alone, so its signal is never connected twice, and drops the old
// connection before following a new one. Rebuilding the details is left to the caller.
void ApprovalCard::findBridge() {
    DeviceService *found = toolkit::Scope<DeviceService>::of(this);
    if (found == bridge_) return;
    disconnect(bridgeConnection_);
    bridge_ = found;
    if (found) bridgeConnection_ = connect(found, &DeviceService::changed, this, &ApprovalCard::bridgeChanged);
}

// The connection's name with its identifier, or the identifier alone while no other name is known.
// Both come from outside, so invisible and direction-changing characters are written out.
QString ApprovalCard::serverText() {
    const QString name = ConnectionDirectory::nameIn(this, approval_.server);
    // The identifier is always part of the text, so a name cannot hide which server is meant: the
    // name "Office" for "abc" gives "Office (abc)".
    if (name.isEmpty() || name == approval_.server) return withVisibleControls(approval_.server);
    return withVisibleControls(name) + QStringLiteral(" (") + withVisibleControls(approval_.server) + QLatin1Char(')');
}

// Follows later name changes only. The caller has to set the server text for the directory just
// found.
void ApprovalCard::findDirectory() {
    ConnectionDirectory *found = toolkit::Scope<ConnectionDirectory>::of(this);
    if (found == directory_) return;
    disconnect(directoryConnection_);
    directory_ = found;
    if (found)
        directoryConnection_ =
            connect(found, &ConnectionDirectory::changed, this, [this] { server_->setText(serverText()); });
}

void ApprovalCard::bridgeChanged() {
    // The signal may come for other reasons, so the details are rebuilt only if the folders
    // differ. The request is the same and the kind of view cannot change, so no refresh() is
    // needed.
    if (!bridge_ || bridge_->workspaces() == workspaces_) return;
    rebuildDetails();
}

void ApprovalCard::showEvent(QShowEvent *event) {
    toolkit::Card::showEvent(event);
    const QPointer<DeviceService> before = bridge_;
    // The constructor's lookup may have run before the card had its final place among the widgets,
    // so it is repeated here. Another service means other folders, and the details need a new
    // guard.
    findBridge();
    if (before != bridge_) rebuildDetails();
    findDirectory();
    server_->setText(serverText());
}

void ApprovalCard::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
    // A new parent can bring a different scope, so both lookups run again, as they do when the
    // card is shown.
    if (event->type() == QEvent::ParentChange) {
        const QPointer<DeviceService> before = bridge_;
        findBridge();
        if (before != bridge_) rebuildDetails();
        findDirectory();
        server_->setText(serverText());
    }
    toolkit::Card::changeEvent(event);
}
