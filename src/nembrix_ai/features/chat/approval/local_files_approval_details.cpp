/*
 * Shows what a local files request would do: either a command with its folder, or a file change
 * with path, note and diff. A command is displayed straight from its arguments, while a file
 * change is loaded by a coroutine behind a spinner and put on screen by showPreview(). Each load
 * carries a generation number, and a result whose number is no longer current is dropped.
 * retranslate() and restyle() fill in texts and colours for whichever layout build() made, so they
 * run after every build and every new preview.
 */
#include "nembrix_ai/features/chat/approval/local_files_approval_details.h"

#include "nembrix_ai/features/chat/approval/approval_labels.h"
#include "nembrix_ai/features/chat/approval/arguments_view.h"
#include "nembrix_ai/features/chat/approval/diff_view.h"
#include "nembrix_ai/features/chat/approval/pretty_arguments.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace {

// Decides between the two layouts; every other tool name gets the file change view.
bool isCommand(const QString &tool) { return tool == QStringLiteral("run_command"); }

// The small "New file" badge: primary text on a light primary tint.
class Badge : public QLabel {
public:
    explicit Badge(QWidget *parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setContentsMargins(8, 2, 8, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        const toolkit::ColorScheme &colors = toolkit::Theme::of(this).colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        toolkit::paintCutShape(p, QRectF(rect()), 4, toolkit::withAlphaF(colors.primary, 0.12));
        // QLabel opens its own painter on this widget, and only one may be active at a time. The
        // tint is painted first so that the text lies on top of it.
        p.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

LocalFilesApprovalDetails::LocalFilesApprovalDetails(QString tool, Json arguments, WorkspaceGuard guard,
                                                     QWidget *parent)
    : QWidget(parent), tool_(std::move(tool)), arguments_(std::move(arguments)), guard_(std::move(guard)) {
    build();
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &LocalFilesApprovalDetails::restyle);
    retranslate();
    restyle();
    // Comes last because load() uses the spinner that build() creates. A command needs no look at
    // the disk, so its view is complete after retranslate().
    if (!isCommand(tool_)) load();
}

LocalFilesApprovalDetails::LocalFilesApprovalDetails(QString tool, Json arguments, QStringList workspaces,
                                                     QWidget *parent)
    : LocalFilesApprovalDetails(std::move(tool), std::move(arguments), WorkspaceGuard(std::move(workspaces)),
                                parent) {}

// Reads tool_ to choose the layout, so tool_ must be set before the call. Texts and colours are
// left to retranslate() and restyle().
void LocalFilesApprovalDetails::build() {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
    if (isCommand(tool_)) {
        commandLabel_ = approval_labels::make(QStringLiteral("local-command-label"), this);
        column_->addWidget(commandLabel_);
        auto *command = new ArgumentsView(this);
        // retranslate() finds the view by this name to give it the command, so both places must
        // use the same one.
        command->setObjectName(QStringLiteral("local-command"));
        column_->addWidget(command);
        folderLabel_ = approval_labels::make(QStringLiteral("local-folder-label"), this);
        column_->addWidget(folderLabel_);
        cwd_ = approval_labels::make(QStringLiteral("local-cwd"), this, true);
        column_->addWidget(cwd_);
        return;
    }
    spinner_ = new toolkit::BusySpinner(20, this);
    spinner_->setObjectName(QStringLiteral("local-progress"));
    column_->addWidget(spinner_, 0, Qt::AlignHCenter);

    shown_ = new QWidget(this);
    auto *shown = new QVBoxLayout(shown_);
    shown->setContentsMargins(0, 0, 0, 0);
    shown->setSpacing(6);
    fileLabel_ = approval_labels::make(QStringLiteral("local-file-label"), shown_);
    shown->addWidget(fileLabel_);
    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(8);
    path_ = approval_labels::make(QStringLiteral("local-path"), shown_, true);
    pathRow->addWidget(path_, 1);
    newFile_ = new Badge(shown_);
    newFile_->setObjectName(QStringLiteral("local-new-file"));
    pathRow->addWidget(newFile_, 0, Qt::AlignTop);
    shown->addLayout(pathRow);
    note_ = approval_labels::make(QStringLiteral("local-note"), shown_);
    shown->addWidget(note_);
    changesLabel_ = approval_labels::make(QStringLiteral("local-changes-label"), shown_);
    shown->addWidget(changesLabel_);
    diff_ = new DiffView;
    diffBox_ = new MonoBox(diff_, shown_);
    shown->addWidget(diffBox_);
    noChanges_ = approval_labels::make(QStringLiteral("local-no-changes"), shown_);
    shown->addWidget(noChanges_);
    column_->addWidget(shown_);
    // Stays hidden until showPreview() has something to show; until then only the spinner is
    // visible.
    shown_->hide();
}

// Takes over a request while the widget is in use. The same request costs a comparison, another
// one of the same kind reuses the widgets, and a switch between command and file change rebuilds
// them.
void LocalFilesApprovalDetails::setRequest(QString tool, Json arguments, WorkspaceGuard guard) {
    // Compared before anything is moved, since the moves below empty the parameters and replace
    // guard_. The roots count too, because the same path can be judged differently with other
    // workspace folders.
    const bool same = tool == tool_ && arguments == arguments_ &&
                      guard.roots().join(u'\n') == guard_.roots().join(u'\n');
    guard_ = std::move(guard);
    if (same) return;
    if (isCommand(tool) != isCommand(tool_)) {
        // Another kind of view altogether: start over.
        delete layout();
        // Deleting a layout leaves its widgets alive, so they are deleted separately. Only direct
        // children are listed because each one deletes its own descendants; a recursive list would
        // hold pointers already freed.
        qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        commandLabel_ = folderLabel_ = cwd_ = nullptr;
        spinner_ = nullptr;
        shown_ = nullptr;
        // Without a preview, load() shows the spinner again and retranslate() finds no note from
        // the earlier request.
        preview_.reset();
        tool_ = std::move(tool);
        arguments_ = std::move(arguments);
        build();
        retranslate();
        restyle();
    } else {
        tool_ = std::move(tool);
        arguments_ = std::move(arguments);
    }
    if (isCommand(tool_)) {
        ++generation_; // a preview still loading is no longer wanted
        loading_ = false;
        retranslate();
    } else {
        // An earlier preview of the same kind stays on screen until the new one replaces it.
        load();
    }
}

void LocalFilesApprovalDetails::load() {
    loading_ = true;
    // The spinner appears only while there is no preview at all, so a reload does not make the
    // card jump.
    if (!preview_) spinner_->show();
    // If one load gets number 4 and a new request starts number 5, a late result of the first
    // finds 4 != 5 in loadInto() and is discarded, in whatever order the two finish.
    const quint64 generation = ++generation_;
    // The coroutine gets its own copies, because a later setRequest() may replace the members
    // while it is suspended.
    QString tool = tool_;
    Json arguments = arguments_;
    WorkspaceGuard guard = guard_;
    toolkit::fireAndForget(loadInto(generation, std::move(tool), std::move(arguments), std::move(guard)));
}

QCoro::Task<> LocalFilesApprovalDetails::loadInto(quint64 generation, QString tool, Json arguments,
                                                  WorkspaceGuard guard) {
    // Taken before the first suspension, as the widget may be destroyed while the file is being
    // read.
    QPointer<LocalFilesApprovalDetails> self(this);
    ChangePreview preview;
    try {
        // Passed as copies rather than moved, since the catch branch needs tool and arguments
        // again.
        preview = co_await loadChangePreview(tool, arguments, guard);
    } catch (...) {
        // Whatever went wrong looking at the file, the user still sees what is asked.
        preview = requestedChange(tool, arguments, ChangeNote::unreadable);
    }
    // self is tested first because generation_ belongs to the widget and must not be read once
    // that is gone.
    if (!self || generation != generation_) co_return;
    preview_ = std::move(preview);
    loading_ = false;
    showPreview();
    emit previewChanged();
}

void LocalFilesApprovalDetails::showPreview() {
    if (!shown_ || !preview_) return;
    spinner_->hide();
    path_->setText(withVisibleControls(preview_->path));
    newFile_->setVisible(preview_->newFile);
    note_->setVisible(preview_->note.has_value());
    // Exactly one of the diff box and the "no changes" label is visible.
    const bool empty = preview_->diff.isEmpty();
    diff_->setLines(preview_->diff);
    diffBox_->setVisible(!empty);
    noChanges_->setVisible(empty);
    shown_->show();
    // The wording and colour of the note depend on the preview just stored, so both are set again
    // here.
    retranslate();
    restyle();
}

// Sets the command and its folder as well as the labels; setRequest() relies on this to show a new
// command. Running it again for a language change leaves an unfolded command as it is, since
// ArgumentsView ignores a text it already has.
void LocalFilesApprovalDetails::retranslate() {
    const AppStrings texts = AppStrings::of(this);
    if (commandLabel_) {
        commandLabel_->setText(texts.t(QStringLiteral("localCommand")));
        folderLabel_->setText(texts.t(QStringLiteral("localFolder")));
        findChild<ArgumentsView *>(QStringLiteral("local-command"))
            ->setText(withVisibleControls(approvalArgument(arguments_, "command"), LineBreaks::keep));
        cwd_->setText(withVisibleControls(approvalArgument(arguments_, "cwd")));
        return;
    }
    if (!fileLabel_) return;
    fileLabel_->setText(texts.t(QStringLiteral("localFile")));
    newFile_->setText(texts.t(QStringLiteral("localNewFile")));
    changesLabel_->setText(texts.t(QStringLiteral("localChanges")));
    noChanges_->setText(texts.t(QStringLiteral("localNoChanges")));
    if (preview_ && preview_->note) {
        // Indexed by the value of ChangeNote, so the order must match the enum: editFails is 2 and
        // picks "localEditFails". A new note needs its key at the same position.
        static const char *const keys[] = {"localOutside", "localMissing", "localEditFails", "localOtherDevice",
                                           "localUnreadable"};
        note_->setText(texts.t(QString::fromLatin1(keys[int(*preview_->note)])));
    }
}

void LocalFilesApprovalDetails::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &colors = theme.colorScheme;
    const toolkit::TextStyle &label = theme.textTheme.labelMedium;
    for (QLabel *l : {commandLabel_, folderLabel_, fileLabel_, changesLabel_})
        if (l) approval_labels::style(l, label, colors.onSurfaceVariant);
    if (cwd_) approval_labels::style(cwd_, theme.textTheme.bodyMedium, colors.onSurface);
    if (!path_) return;
    approval_labels::style(path_, theme.textTheme.bodyMedium, colors.onSurface);
    approval_labels::style(newFile_, theme.textTheme.labelSmall.withWeight(600), colors.primary);
    approval_labels::style(noChanges_, theme.textTheme.bodySmall, colors.onSurfaceVariant);
    if (preview_ && preview_->note) {
        // The three notes in the error colour report a problem with the requested change itself.
        // The other two, otherDevice and unreadable, only say that the file could not be looked
        // at, and stay muted.
        const bool serious = *preview_->note == ChangeNote::outside || *preview_->note == ChangeNote::missing ||
                             *preview_->note == ChangeNote::editFails;
        approval_labels::style(note_, theme.textTheme.bodySmall, serious ? colors.error : colors.onSurfaceVariant);
    }
}

void LocalFilesApprovalDetails::changeEvent(QEvent *event) {
    // Only the texts are renewed here; theme changes arrive through the signal connected in the
    // constructor.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}
