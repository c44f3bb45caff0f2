/*
 * Shows one project as a page with its instructions, reference files and conversations, and
 * carries out the edits made there. The constructor builds the fixed parts once and starts the
 * load; each changed() from the ProjectController then runs syncInstructions() and refresh(),
 * which switch between the waiting page and the project and rebuild the file and conversation
 * rows. User actions run as detached coroutines that hold the screen by QPointer and test it again
 * after a wait, since the page may close meanwhile. The editor's text is compared with
 * savedInstructions_ to decide whether Save is enabled.
 */
#include "nembrix_ai/features/projects/project_screen.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/file_dialog.h"
#include "toolkit/icons.h"
#include "toolkit/modal.h"
#include "toolkit/navigator.h"
#include "toolkit/page_layout.h"
#include "toolkit/painting.h"
#include "toolkit/snack_bar.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"


#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace toolkit;

namespace {

constexpr int kMaxPageWidth = 760;
constexpr int kInstructionsMaxChars = 8000;
constexpr int kInstructionsMinLines = 4;
constexpr int kInstructionsMaxLines = 6;

// Awaits the file dialog and pairs each chosen path with its bare file name, which upload() passes
// on as the name of the file.
QCoro::Task<std::optional<QList<PickedProjectFile>>> pickWithDialog() {
    auto *dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("*.pdf *.txt *.md *.csv"));
    const QStringList chosen = co_await toolkit::chosenPaths(dialog);
    // No path means the dialog was cancelled; upload() stops on the empty optional.
    if (chosen.isEmpty()) co_return std::nullopt;
    QList<PickedProjectFile> picked;
    for (const QString &path : chosen) picked.append({QFileInfo(path).fileName(), path});
    co_return picked;
}

// Characters as people count them: a surrogate pair is one.
int charCount(const QString &text) {
    // For "a", a surrogate pair and "b" the text holds 4 units and the result is 3. A surrogate
    // without its partner counts as one character, so broken text still gets a count.
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    return n;
}

// The length in UTF-16 units of the first `chars` characters of `text`.
qsizetype unitsOf(const QString &text, int chars) {
    // For "a", a surrogate pair and "b", 2 characters give 3 units, so a cut at the result does
    // not split the pair. When the text has fewer than `chars` characters, the result is its whole
    // size.
    qsizetype i = 0;
    for (int n = 0; i < text.size() && n < chars; ++i, ++n)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    return i;
}

// Changes the text colour on a copy of the widget's own palette, so its other colour roles stay as
// they were.
void setColor(QWidget *w, const QColor &color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

// Text that reads in the page's direction. Qt aligns and orders a label by its text's first letter,
// so an Arabic sentence that begins with "PDF" would stand on the left, its words out of order.
class StartLabel : public QLabel {
public:
    // A label made without a parent starts in the application's direction; if its later parent
    // runs the other way, changeEvent() aligns it again.
    StartLabel(const QString &text, QWidget *parent) : QLabel(parent), text_(text) { align(); }

protected:
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::LayoutDirectionChange) align();
        QLabel::changeEvent(event);
    }

private:
    void align() {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        setAlignment(toolkit::startEdge(rtl) | Qt::AlignVCenter);
        // A right-to-left mark in front makes the paragraph read right to left.
        setText(rtl ? QChar(0x200F) + text_ : text_);
    }

    // The text without the mark. align() starts from it each time; starting from text() would pile
    // up marks and keep one after a switch back to left to right.
    QString text_;
};

// In a style of the theme in force, now and after a switch.
QLabel *plainLabel(const QString &text, std::function<TextStyle(const ThemeData &)> style, QWidget *parent = nullptr) {
    // Plain text keeps Qt from guessing at markup, so a title such as "<b>" shows as typed.
    auto *label = new StartLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    Theme::follow(label, [label, style = std::move(style)] {
        const TextStyle chosen = style(Theme::of(label));
        label->setFont(chosen.font());
        // A style without a colour of its own leaves the label's palette colour in place.
        if (chosen.color.isValid()) setColor(label, chosen.color);
    });
    return label;
}

// The multi-line instructions field: the theme's filled field behind a plain-text editor of four to
// six lines (it scrolls beyond), with its character count under it. Text past the limit, typed or
// pasted, is taken off what just arrived.
class InstructionsField : public QWidget {
public:
    explicit InstructionsField(QWidget *parent) : QWidget(parent) {
        // Has Qt repaint the field when the pointer enters or leaves, so the style can draw its
        // hover state.
        setAttribute(Qt::WA_Hover);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 0);
        column->setSpacing(4);
        editor = new QPlainTextEdit(this);
        editor->setObjectName(QStringLiteral("project-instructions"));
        editor->setFrameShape(QFrame::NoFrame);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Tab moves on to the next control instead of typing a tab, so the keyboard does not get
        // stuck in the field.
        editor->setTabChangesFocus(true);
        // Neither the viewport nor the editor fills its background, since the panel painted by
        // this widget has to show through.
        editor->viewport()->setAutoFillBackground(false);
        editor->setAutoFillBackground(false);
        editor->document()->setDocumentMargin(0);
        // The editor takes the focus but this widget draws the focus frame, so it has to hear of
        // the editor's focus events.
        editor->installEventFilter(this);
        column->addWidget(editor);
        counter = new ElidedLabel(QString(), this);
        counter->setObjectName(QStringLiteral("project-instructions-count"));
        counter->setAlignment(Qt::AlignTrailing);
        counter->setContentsMargins(0, 10, 0, 0);
        column->addWidget(counter);
        // Giving the field the focus puts the cursor into the editor.
        setFocusProxy(editor);
        // The limit hangs on contentsChange because that signal tells where the new text landed
        // and how long it is; textChanged carries neither.
        connect(editor->document(), &QTextDocument::contentsChange, this, &InstructionsField::limit);
        // Removing the excess changes the text again. That inner change is skipped here, and
        // limit() refreshes once when it is done.
        connect(editor, &QPlainTextEdit::textChanged, this, [this] {
            if (!trimming_) refresh();
        });
        connect(Theme::instance(), &Theme::changed, this, &InstructionsField::refresh);
        refresh();
    }

    // Public so that ProjectScreen can connect to the editor and keep pointers to both; they are
    // children of this field and go with it.
    QPlainTextEdit *editor;
    ElidedLabel *counter;

protected:
    void paintEvent(QPaintEvent *) override {
        QStyleOptionFrame option;
        option.initFrom(this);
        // The panel reaches just past the editor's lower edge, which leaves the counter standing
        // below it on the page's own background.
        option.rect = QRect(0, 0, width(), editor->geometry().bottom() + 10);
        // The focus state comes from the editor, as that is where the keyboard is while the user
        // types.
        if (editor->hasFocus()) option.state |= QStyle::State_HasFocus;
        else option.state &= ~QStyle::State_HasFocus;
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    }
    void changeEvent(QEvent *event) override {
        // Disabling greys the text through the palette, which refresh() sets.
        // ProjectScreen::refreshActions() disables the field while the instructions are unknown.
        if (event->type() == QEvent::EnabledChange) refresh();
        QWidget::changeEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        // A new width wraps the text differently and so may need another height. The height does
        // not feed back into the width used for wrapping, so the resize it causes settles.
        fitHeight();
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
        return QWidget::eventFilter(watched, event);
    }

private:
    // Runs after the change is already in the document. With 7998 characters, a paste of 5 at
    // position 100 gives an excess of 3: the first 2 pasted characters stay and positions 102 to
    // 105 are removed, leaving the old text whole.
    void limit(int position, int, int added) {
        if (trimming_) return;
        const QString all = editor->toPlainText();
        const int excess = charCount(all) - kInstructionsMaxChars;
        if (excess <= 0) return;
        // Set before the removal, because removeSelectedText() emits contentsChange and would
        // enter this method again.
        trimming_ = true;
        // toPlainText() turns each paragraph break into one newline, so document positions serve
        // as indices into the string.
        const QString arrived = all.mid(position, added);
        const int arrivedChars = charCount(arrived);
        QTextCursor cursor(editor->document());
        // A whole new text reports one character more than it holds: the document's end.
        const int end = std::min(position + added, editor->document()->characterCount() - 1);
        // The new text alone can cover the excess, so the cut comes from its tail.
        if (arrivedChars >= excess) {
            cursor.setPosition(position + int(unitsOf(arrived, arrivedChars - excess)));
            cursor.setPosition(end, QTextCursor::KeepAnchor);
        } else {
            // What arrived is shorter than the excess, so the whole text is cut after its first
            // 8000 characters instead.
            cursor.setPosition(int(unitsOf(all, kInstructionsMaxChars)));
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
        trimming_ = false;
        refresh();
    }

    // Counted here at the editor's width rather than read from the editor, which lays out lazily.
    void fitHeight() {
        const int width = std::max(1, editor->contentsRect().width() - 4);
        int lines = 0;
        // Stops once the maximum is reached, so a long text costs no more layout work than a short
        // one.
        for (QTextBlock block = editor->document()->begin(); block.isValid() && lines < kInstructionsMaxLines;
             block = block.next()) {
            QTextLayout layout(block.text(), editor->font());
            QTextOption option;
            // The same wrap mode as QPlainTextEdit's default; with another one the count here
            // could differ from the lines shown.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            int blockLines = 0;
            // Limits the work for one long paragraph in the same way.
            while (blockLines < kInstructionsMaxLines) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                line.setLineWidth(width);
                ++blockLines;
            }
            layout.endLayout();
            // A paragraph counts as at least one line, so blank lines take up room too.
            lines += std::max(1, blockLines);
        }
        // The sum can overshoot: a paragraph of 5 lines followed by one of 6 gives 11, shown as 6.
        // A text of 2 lines still gets 4.
        const int shown = std::clamp(lines, kInstructionsMinLines, kInstructionsMaxLines);
        // Without a frame frameWidth() is 0, so 4 lines at a spacing of 20 make 4 * 20 + 4 = 84.
        editor->setFixedHeight(shown * editor->fontMetrics().lineSpacing() + 2 * editor->frameWidth() + 4);
    }

    // Brings font, colours, count and height up to date together. The font comes first because
    // fitHeight() measures with the editor's font.
    void refresh() {
        const ThemeData &t = Theme::of(this);
        editor->setFont(t.textTheme.bodyLarge.font());
        QPalette p = editor->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, isEnabled() ? t.colorScheme.onSurface : withAlphaF(t.colorScheme.onSurface, 0.38));
        p.setColor(QPalette::PlaceholderText, t.input.hint);
        editor->setPalette(p);
        counter->setTextStyle(t.textTheme.bodySmall.withColor(t.colorScheme.onSurfaceVariant));
        // Counts characters as limit() does, so the number shown reaches 8000 exactly when further
        // typing is cut.
        counter->setText(QStringLiteral("%1/%2").arg(charCount(editor->toPlainText())).arg(kInstructionsMaxChars));
        fitHeight();
        update();
    }

    // True only while limit() removes text; it holds back both limit() and the textChanged
    // handler.
    bool trimming_ = false;
};

// A reference file: icon, name, size, the truncated note when the service cut it, and delete.
QWidget *makeFileRow(const ProjectFile &file, const AppStrings &texts, std::function<void()> onDelete) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("project-file-") + file.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    auto *icon = new IconView(QStringLiteral("description"), 20, row);
    line->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *name = new ElidedLabel(file.name, row);
    name->setObjectName(QStringLiteral("project-file-name"));
    // The ignored width lets a long name be elided in the space there is, instead of forcing the
    // page wider.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(name);
    auto *size = new ElidedLabel(formatFileSize(file.size), row);
    size->setObjectName(QStringLiteral("project-file-size"));
    size->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(size);
    Theme::follow(row, [row, icon, name, size] {
        const ThemeData &t = Theme::of(row);
        icon->setColor(t.colorScheme.primary);
        name->setTextStyle(t.textTheme.bodyMedium.withColor(t.colorScheme.onSurface));
        size->setTextStyle(t.textTheme.bodySmall.withColor(t.colorScheme.onSurfaceVariant));
    });
    if (file.truncated) {
        QLabel *truncated = plainLabel(
            texts.fileTruncated(),
            [](const ThemeData &t) {
                // Uses the secondary colour when the theme defines no tertiary one.
                const QColor note = t.colorScheme.tertiary.isValid() ? t.colorScheme.tertiary : t.colorScheme.secondary;
                return t.textTheme.bodySmall.withColor(note);
            },
            row);
        truncated->setObjectName(QStringLiteral("project-file-truncated-") + file.id);
        truncated->setWordWrap(true);
        column->addWidget(truncated);
    }
    line->addLayout(column, 1);

    QToolButton *remove = makeIconButton(QStringLiteral("delete_outline"), texts.deleteFile(), row);
    remove->setObjectName(QStringLiteral("project-file-delete-") + file.id);
    remove->setIconSize(QSize(20, 20));
    // The row is the connection's context, so the callback goes when a rebuild destroys the row.
    QObject::connect(remove, &QToolButton::clicked, row, std::move(onDelete));
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// A replaceable global: upload() calls whatever picker is stored here, and the dialog is just its
// starting value.
ProjectFilePicker pickProjectFiles = pickWithDialog;

// Picks the unit by size and rounds halves up: 1535 bytes give 2047 / 1024 = "1 KB", and 1536 give
// 2048 / 1024 = "2 KB".
QString formatFileSize(qint64 bytes) {
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * 1024;
    if (bytes < kb) return QStringLiteral("%1 B").arg(bytes);
    if (bytes < mb) return QStringLiteral("%1 KB").arg((bytes + kb / 2) / kb);
    // Tenths of a megabyte, halves up, without overflowing for the largest sizes.
    const qint64 tenths = (bytes / mb) * 10 + ((bytes % mb) * 10 + mb / 2) / mb;
    // For 2048576 bytes the whole part is 1 and the remainder 1000000, which rounds to 10 tenths;
    // the sum of 20 prints as "2.0 MB", so the carry needs no case of its own.
    return QStringLiteral("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
}

ProjectScreen::ProjectScreen(QString projectId, AssistantApi &api, ProjectsController *projects,
                             ConversationListController *conversations, OnOpenConversation onOpenConversation,
                             OnNewChat onNewChat, QWidget *parent)
    : QWidget(parent),
      project_(new ProjectController(api, std::move(projectId), projects, this)),
      conversationList_(conversations),
      onOpenConversation_(std::move(onOpenConversation)),
      onNewChat_(std::move(onNewChat)) {
    const AppStrings texts = AppStrings::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The title starts empty; refresh() fills it in once the project is known.
    bar_ = new AppBar(QString(), this);
    bar_->setBackText(texts.back());
    bar_->titleLabel()->setObjectName(QStringLiteral("project-title"));
    renameButton_ = makeIconButton(QStringLiteral("edit"), texts.renameProject(), bar_);
    renameButton_->setObjectName(QStringLiteral("project-rename"));
    connect(renameButton_, &QToolButton::clicked, this, &ProjectScreen::rename);
    deleteButton_ = makeIconButton(QStringLiteral("delete_outline"), texts.deleteProject(), bar_);
    deleteButton_->setObjectName(QStringLiteral("project-delete"));
    connect(deleteButton_, &QToolButton::clicked, this, &ProjectScreen::deleteProject);
    bar_->addAction(renameButton_);
    bar_->addAction(deleteButton_);
    bar_->addSpacing(8);
    column->addWidget(bar_);

    auto *stackHost = new QWidget(this);
    body_ = new QStackedLayout(stackHost);
    column->addWidget(stackHost, 1);

    // Until the project is known: a spinner, or the load's failure with a retry.
    waiting_ = new QWidget;
    // A page that opens while the project loads rests the keyboard here; the stack hands it on to
    // the page's first control when the project shows.
    waiting_->setFocusPolicy(Qt::TabFocus);
    auto *waitingColumn = new QVBoxLayout(waiting_);
    spinner_ = new BusySpinner(32, waiting_);
    spinner_->setObjectName(QStringLiteral("project-progress"));
    waitingColumn->addWidget(spinner_, 0, Qt::AlignCenter);
    // The waiting page goes in first and gets index 0; refresh() relies on the project's page
    // being index 1.
    body_->addWidget(waiting_);

    // The page itself: one column at most 760 wide, centred at the top.
    auto *scrolled = new QWidget;
    auto *centre = new QHBoxLayout(scrolled);
    centre->setContentsMargins(16, 8, 16, 32);
    centre->setSpacing(0);
    page_ = new QWidget(scrolled);
    page_->setMaximumWidth(kMaxPageWidth);
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretches share what the page cannot use. In a viewport 1000 wide the margins leave 968,
    // the page takes 760 and each side gets 104.
    centre->addStretch(0);
    centre->addWidget(page_, 1, Qt::AlignTop);
    centre->addStretch(0);
    auto *pageColumn = new QVBoxLayout(page_);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(16);

    QPushButton *newChat = makeButton(texts.newChatInProject(), ButtonVariant::filled, page_, QStringLiteral("edit_note"));
    newChat->setObjectName(QStringLiteral("project-new-chat"));
    // The new chat may belong to this project, so after() reloads the conversations when the
    // callback's task has ended.
    connect(newChat, &QPushButton::clicked, this, [this] {
        if (onNewChat_) after(onNewChat_(this, project_->projectId()));
    });
    pageColumn->addWidget(newChat, 0, Qt::AlignLeading);

    // Instructions.
    QVBoxLayout *instructionsColumn = nullptr;
    pageColumn->addWidget(makeSection(texts.projectInstructions(), nullptr, &instructionsColumn));
    auto *field = new InstructionsField(page_);
    instructions_ = field->editor;
    instructionsCount_ = field->counter;
    instructions_->setPlaceholderText(texts.projectInstructionsHint());
    instructionsColumn->addWidget(field);
    saveInstructions_ = makeButton(texts.save(), ButtonVariant::filled, page_);
    saveInstructions_->setObjectName(QStringLiteral("project-instructions-save"));
    connect(saveInstructions_, &QPushButton::clicked, this, &ProjectScreen::saveInstructions);
    instructionsColumn->addSpacing(8);
    instructionsColumn->addWidget(saveInstructions_, 0, Qt::AlignTrailing);
    // Each edit re-evaluates Save, so typing the saved text back disables it again.
    connect(instructions_, &QPlainTextEdit::textChanged, this, &ProjectScreen::refreshActions);

    // Files.
    auto *uploadArea = new QWidget(page_);
    auto *uploadRow = new QHBoxLayout(uploadArea);
    uploadRow->setContentsMargins(0, 0, 0, 0);
    upload_ = makeButton(texts.uploadFile(), ButtonVariant::text, uploadArea, QStringLiteral("upload_file"));
    upload_->setObjectName(QStringLiteral("project-upload"));
    connect(upload_, &QPushButton::clicked, this, &ProjectScreen::upload);
    uploadSpinner_ = new BusySpinner(16, uploadArea);
    uploadSpinner_->setObjectName(QStringLiteral("project-upload-progress"));
    uploadRow->addWidget(upload_);
    uploadRow->addWidget(uploadSpinner_);
    QVBoxLayout *filesColumn = nullptr;
    pageColumn->addWidget(makeSection(texts.projectFiles(), uploadArea, &filesColumn));
    QLabel *hint = plainLabel(texts.projectFilesHint(), [](const ThemeData &t) {
        return t.textTheme.bodySmall.withColor(t.colorScheme.onSurfaceVariant);
    });
    hint->setWordWrap(true);
    filesColumn->addWidget(hint);
    filesColumn->addSpacing(4);
    // A layout of its own, so that rebuildFiles() can clear the rows without touching the hint
    // above them.
    files_ = new QVBoxLayout;
    files_->setSpacing(0);
    filesColumn->addLayout(files_);

    // Conversations.
    QVBoxLayout *conversationsColumn = nullptr;
    pageColumn->addWidget(makeSection(texts.projectConversations(), nullptr, &conversationsColumn));
    // Kept apart from the section's heading, since rebuildConversations() empties it on each
    // refresh.
    conversations_ = new QVBoxLayout;
    conversations_->setSpacing(1);
    conversationsColumn->addLayout(conversations_);
    pageColumn->addStretch(1);

    body_->addWidget(plainScrollArea(scrolled));

    // The editor first follows the project: the load starts before the first synchronisation, so it
    // takes the loaded instructions, or the list's when the load fails.
    connect(project_, &ProjectController::changed, this, &ProjectScreen::syncInstructions);
    // Slots run in the order they were connected: syncInstructions() has to set savedInstructions_
    // before refreshActions() reads it through refresh().
    connect(project_, &ProjectController::changed, this, &ProjectScreen::refresh);
    fireAndForget(project_->load());
    syncInstructions();
    refresh();
}

ProjectScreen::~ProjectScreen() {
    // Its late answers change nothing on screen; it goes with the page.
    project_->dispose();
}

// Builds a titled card and returns it; `children` receives the inner layout for the section's
// content. `children` must not be null, while `action` may be, and then the heading has the top
// row to itself.
QWidget *ProjectScreen::makeSection(const QString &title, QWidget *action, QVBoxLayout **children) {
    auto *card = new Card(page_);
    card->setContentsMargins(16, 12, 16, 15); // the bottom leaves room for the shadow
    // Never squeezed below its height to spare the scroll bar: the page scrolls instead.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    QLabel *heading = plainLabel(
        title, [](const ThemeData &t) { return t.textTheme.titleSmall.withColor(t.colorScheme.onSurface); }, card);
    header->addWidget(heading, 1);
    if (action) header->addWidget(action, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addSpacing(8);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    column->addLayout(content);
    *children = content;
    return card;
}

// Fills the editor once. After that savedInstructions_ has a value and later changes of the
// project return early, so a rename or an upload does not overwrite text being typed.
void ProjectScreen::syncInstructions() {
    const std::optional<Project> project = project_->project();
    if (!project || savedInstructions_ || project_->loading()) return;
    // Set before the editor's text, because setPlainText() fires textChanged and refreshActions()
    // then compares against this value. A project without instructions is stored as an empty
    // string, which still counts as known.
    savedInstructions_ = project->instructions.value_or(QString());
    instructions_->setPlainText(*savedInstructions_);
}

// Redraws everything that depends on the controller's state. It runs on each changed(), so it must
// be repeatable at any stage of loading.
void ProjectScreen::refresh() {
    const std::optional<Project> project = project_->project();
    bar_->setTitle(project ? project->name : QString());
    renameButton_->setVisible(bool(project));
    deleteButton_->setVisible(bool(project));

    if (!project) {
        const std::exception_ptr error = project_->error();
        spinner_->setVisible(!error);
        // Exception pointers compare by identity, so the same failure keeps its widget across
        // refreshes and a new one gets a new widget.
        if (error && error != shownLoadError_) {
            if (loadError_) {
                loadError_->hide();
                loadError_->setParent(nullptr); // its retry may be the click that brought us here
                loadError_->deleteLater();
            }
            loadError_ = new ErrorRetry(error, [self = QPointer<ProjectScreen>(this)] {
                if (self) fireAndForget(self->project_->load());
            });
            loadError_->setObjectName(QStringLiteral("project-load-error"));
            waiting_->layout()->addWidget(loadError_);
            waiting_->layout()->setAlignment(loadError_, Qt::AlignCenter);
            shownLoadError_ = error;
        }
        // During a retry the controller may report no error; the old message is then hidden and
        // the spinner takes its place.
        if (loadError_) loadError_->setVisible(bool(error));
        body_->setCurrentWidget(waiting_);
        return;
    }
    body_->setCurrentIndex(1);
    rebuildFiles();
    rebuildConversations();
    refreshActions();
}

// Also runs on each keystroke, so it only switches states and rebuilds nothing.
void ProjectScreen::refreshActions() {
    const bool known = savedInstructions_.has_value();
    // The editor's parent is the whole InstructionsField. It stays disabled until the saved text
    // is known, so nothing can be typed that the first synchronisation would then replace.
    instructions_->parentWidget()->setEnabled(known);
    const bool edited = known && instructions_->toPlainText() != *savedInstructions_;
    // Save also stays off while a save is running, which prevents a second one from overlapping
    // it.
    saveInstructions_->setEnabled(edited && !project_->savingInstructions());
    upload_->setVisible(!project_->uploading());
    uploadSpinner_->setVisible(project_->uploading());
}

void ProjectScreen::rebuildFiles() {
    // The rows are made anew from the project's current files, so none can outlast its file.
    clearLayoutNow(files_);
    const std::optional<Project> project = project_->project();
    if (!project) return;
    const AppStrings texts = AppStrings::of(this);
    for (const ProjectFile &file : project->files) {
        // The callback keeps its own copy of the id, as the local project is gone by the time of
        // the click.
        const QString id = file.id;
        files_->addWidget(makeFileRow(file, texts, [self = QPointer<ProjectScreen>(this), id] {
            if (self) fireAndForget(self->run(self->project_->deleteFile(id)));
        }));
    }
}

// With no conversations it shows one of three things, in this order: a spinner while loading, the
// failure with a retry, or the empty note. Once rows exist, a reload leaves them standing without
// a spinner or an error.
void ProjectScreen::rebuildConversations() {
    clearLayoutNow(conversations_);
    const AppStrings texts = AppStrings::of(this);
    const QList<ConversationSummary> loaded = project_->conversations();
    if (loaded.isEmpty()) {
        if (project_->loadingConversations()) {
            auto *box = new QWidget;
            auto *centre = new QVBoxLayout(box);
            centre->setContentsMargins(16, 16, 16, 16);
            auto *spinner = new BusySpinner(24, box);
            spinner->setObjectName(QStringLiteral("project-conversations-progress"));
            centre->addWidget(spinner, 0, Qt::AlignCenter);
            conversations_->addWidget(box);
        } else if (const std::exception_ptr error = project_->conversationsError()) {
            auto *retry = new ErrorRetry(error, [self = QPointer<ProjectScreen>(this)] {
                if (self) fireAndForget(self->project_->loadConversations(false));
            });
            retry->setObjectName(QStringLiteral("project-conversations-error"));
            conversations_->addWidget(retry, 0, Qt::AlignHCenter);
        } else {
            QLabel *none = plainLabel(texts.noProjectConversations(), [](const ThemeData &theme) {
                return theme.textTheme.bodyMedium.withColor(theme.colorScheme.onSurfaceVariant);
            });
            none->setObjectName(QStringLiteral("project-conversations-empty"));
            none->setWordWrap(true);
            none->setContentsMargins(0, 8, 0, 8);
            conversations_->addWidget(none);
        }
    }
    for (const ConversationSummary &c : loaded) {
        auto *row = new ProjectRow(c.title.isEmpty() ? texts.untitled() : c.title, QStringLiteral("chat_bubble_outline"));
        row->setObjectName(QStringLiteral("project-conversation-") + c.id);
        const QString id = c.id;
        // Opening a conversation may change it, for instance its title, so the list is loaded
        // again afterwards through after().
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (onOpenConversation_) after(onOpenConversation_(this, id));
        });
        conversations_->addWidget(row);
    }
    // A cursor means there are further conversations. The button passes true to ask for them,
    // whereas the reloads elsewhere pass false.
    if (project_->nextCursor()) {
        QPushButton *more = makeButton(texts.loadMore(), ButtonVariant::text);
        more->setObjectName(QStringLiteral("project-conversations-more"));
        connect(more, &QPushButton::clicked, this, [this] { fireAndForget(project_->loadConversations(true)); });
        conversations_->addWidget(more, 0, Qt::AlignLeading);
    }
}

void ProjectScreen::say(const QString &text) { sayNow(this, text); }

// Rethrows the failure to tell its type. A file that is too large gets the hint about files, and
// everything else goes through errorTextOf().
void ProjectScreen::sayFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ProjectFileTooLarge &) {
        say(AppStrings::of(this).projectFilesHint());
        return;
    } catch (...) {
    }
    say(errorTextOf(this, failure));
}

// Waits for `work`, swallows its failure and reloads the conversations either way.
void ProjectScreen::after(QCoro::Task<> work) {
    // The lambda captures nothing on purpose: the closure is gone once the call returns, while
    // parameters live in the coroutine's frame until it ends.
    fireAndForget([](QPointer<ProjectScreen> self, QCoro::Task<> done) -> QCoro::Task<> {
        try {
            co_await std::move(done);
        } catch (...) {
        }
        if (self) co_await self->project_->loadConversations(false);
    }(QPointer<ProjectScreen>(this), std::move(work)));
}

// Awaits an action and turns its failure into a message, so callers can go on without a handler.
// `this` may be gone after the wait, hence the QPointer.
QCoro::Task<> ProjectScreen::run(QCoro::Task<> action) {
    QPointer<ProjectScreen> self(this);
    try {
        co_await std::move(action);
    } catch (...) {
        if (self) self->sayFailure(std::current_exception());
    }
}

void ProjectScreen::upload() {
    fireAndForget([](QPointer<ProjectScreen> self) -> QCoro::Task<> {
        // Copied before the wait, so assigning another picker while this one is open does not pull
        // it away.
        const ProjectFilePicker picker = pickProjectFiles;
        if (!picker) co_return;
        const std::optional<QList<PickedProjectFile>> picked = co_await picker();
        if (!picked || !self) co_return;
        // One after the other; a failed file is said and the next one still goes.
        for (const PickedProjectFile &file : *picked) {
            if (!self) co_return;
            // run() swallows the failure, which is what lets the loop reach the next file.
            co_await self->run(self->project_->upload(file.name, file.path));
        }
    }(QPointer<ProjectScreen>(this)));
}

void ProjectScreen::saveInstructions() {
    fireAndForget([](QPointer<ProjectScreen> self) -> QCoro::Task<> {
        // Taken before the wait: what the user types during the save then differs from the saved
        // text, and Save is enabled again for it.
        const QString text = self->instructions_->toPlainText();
        QPointer<ProjectController> project = self->project_;
        try {
            co_await project->saveInstructions(text);
        } catch (...) {
            if (self) self->sayFailure(std::current_exception());
            co_return;
        }
        if (!self) co_return;
        // Updated only after success, so a failed save leaves the text marked as edited and it can
        // be sent again.
        self->savedInstructions_ = text.trimmed().isEmpty() ? QString() : text;
        self->refreshActions();
        self->say(AppStrings::of(self).instructionsSaved());
    }(QPointer<ProjectScreen>(this)));
}

void ProjectScreen::rename() {
    fireAndForget([](QPointer<ProjectScreen> self) -> QCoro::Task<> {
        const std::optional<Project> project = self->project_->project();
        QString title = AppStrings::of(self).renameProject();
        QString current = project ? project->name : QString();
        const std::optional<QString> name = co_await showProjectNameDialog(self, title, current);
        // No name means the dialog was cancelled.
        if (!name || !self) co_return;
        co_await self->run(self->project_->rename(*name));
    }(QPointer<ProjectScreen>(this)));
}

void ProjectScreen::deleteProject() {
    fireAndForget([](QPointer<ProjectScreen> self) -> QCoro::Task<> {
        // Held separately because the list has to be refreshed after the deletion even if this
        // page has closed by then.
        QPointer<ConversationListController> list = self->conversationList_;
        const AppStrings texts = AppStrings::of(self);
        QWidget *body = makeDialogBody(texts.deleteProjectTitle(), texts.deleteProjectBody(),
                                       {DialogAction(texts.cancel(), false),
                                        DialogAction(texts.delete_(), true, ButtonVariant::filled,
                                                     QStringLiteral("project-delete-confirm"))});
        // A window 800 wide gives 340; one 400 wide gives 280, so the dialog still fits.
        body->setMinimumWidth(std::min(340, self->window()->width() - 120)); // a short question stays on one line
        ModalOptions options;
        options.maxWidth = 420;
        const QVariant confirmed = co_await showDialog(self, body, options);
        // Dismissing the dialog without an answer yields an invalid variant, which toBool() reads
        // as false, the same as cancelling.
        if (!confirmed.toBool() || !self) co_return;
        try {
            co_await self->project_->deleteProject();
        } catch (...) {
            // The page stays open after a failed deletion, because the project still stands as far
            // as it knows.
            if (self) self->sayFailure(std::current_exception());
            co_return;
        }
        // Its conversations have left the project.
        if (list) fireAndForget(list->refresh());
        if (!self) co_return;
        Navigator *navigator = Navigator::of(self);
        // Pops only when this page is on top; if the user has gone elsewhere during the deletion,
        // a pop would take away the wrong page.
        if (navigator && navigator->isCurrent(self)) navigator->pop();
    }(QPointer<ProjectScreen>(this)));
}
