/*
 * Shows the projects as a folding section, a full screen and a small chip, and asks for names and
 * moves in dialogs. The views do not edit the list themselves: they listen to
 * ProjectsController::changed, compare the ids and names they show with the new ones and rebuild
 * their rows when these differ. Creating runs through createProjectFlow, which asks for a name and
 * calls the controller; the controller's signal brings the new row, and the returned project lets
 * the view open it. Coroutines hold their views by QPointer, since a view may go while a dialog or
 * a request is pending.
 */
#include "nembrix_ai/features/projects/projects_view.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/collapsible_section.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/list_state_view.h"
#include "toolkit/modal.h"
#include "toolkit/painting.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "toolkit/page_layout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace toolkit;

namespace {

constexpr int kSectionMaxHeight = 220;
// Counted in QString's 16-bit units, as the field's limit and the counter below it both do, so
// many emoji take two.
constexpr int kNameMaxLength = 120;
constexpr int kMoveListMaxHeight = 360;

// Whether two lists show the same rows.
bool sameRows(const QList<Project> &a, const QList<Project> &b) {
    // Order matters as well. Id and name are all that a row uses, so a change of files or
    // instructions rebuilds nothing, and the rows keep their focus.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].name != b[i].name) return false;
    return true;
}

void paintFocusRing(QWidget *w, QPainter &p) {
    QStyleOption opt;
    // initFrom() sets State_KeyboardFocusChange once the focus has been moved by keyboard in this
    // window, so a row focused by a mouse click gets no ring. The inset of 1 leaves room for the
    // line at the widget's edge.
    opt.initFrom(w);
    if (w->hasFocus() && (opt.state & QStyle::State_KeyboardFocusChange))
        paintCutShape(p, QRectF(w->rect()).adjusted(1, 1, -1, -1), cuts::control, QColor(),
                      BorderSide::of(Theme::of(w).colorScheme.primary, 2));
}

// An option of the move dialog: icon, name, and a check mark on the current one.
class MoveOption : public QAbstractButton {
public:
    MoveOption(const QString &name, const QString &iconName, bool current, QVariant result, QWidget *parent)
        : QAbstractButton(parent), iconName_(iconName), current_(current), result_(std::move(result)) {
        setText(name);
        setAccessibleName(name);
        // The checked state marks the current project for accessibility tools too;
        // nextCheckState() below keeps clicks from changing it.
        setCheckable(true);
        setChecked(current);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The overlay is looked up at the click, because the option is built before its dialog
            // is shown. What it closes with becomes the result of showDialog().
            if (ModalOverlay *overlay = ModalOverlay::of(this)) overlay->close(result_);
        });
    }

    QSize sizeHint() const override {
        // Margin 8, icon 18, gap 12, the name, gap 12, check mark 18, margin 8. The mark's place
        // is counted even where there is none, so a name 100 wide asks for 176 in every option;
        // from 284 on the cap of 360 holds.
        const QFontMetrics fm(Theme::of(this).textTheme.bodyLarge.font());
        return {std::min(360, 8 + 18 + 12 + fm.horizontalAdvance(text()) + 12 + 18 + 8), 44};
    }
    QSize minimumSizeHint() const override { return {8 + 18 + 12 + 40 + 8, 44}; }

protected:
    void nextCheckState() override {} // the mark shows the current project, not a toggle

    void paintEvent(QPaintEvent *) override {
        const ThemeData &t = Theme::of(this);
        const ColorScheme &cs = t.colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse())
            paintCutShape(p, QRectF(rect()), cuts::control, withAlphaF(cs.onSurface, isDown() ? 0.12 : 0.08));
        paintFocusRing(this, p);
        const Qt::LayoutDirection dir = layoutDirection();
        // Positions are worked out from left to right and mirrored here for right-to-left layouts:
        // in a width of 300 the icon at x 8 then lands at 274.
        auto visual = [&](const QRectF &r) { return QRectF(QStyle::visualRect(dir, rect(), r.toRect())); };
        const double mid = height() / 2.0;
        double x = 8;
        Icons::paint(p, visual(QRectF(x, mid - 9, 18, 18)), iconName_, cs.onSurfaceVariant, dir);
        x += 18 + 12;
        // Only the current option gives up 30 at the end for its check mark; other names run up to
        // the margin.
        const double end = width() - 8 - (current_ ? 18 + 12 : 0);
        const QFont font = t.textTheme.bodyLarge.font();
        p.setFont(font);
        p.setPen(cs.onSurface);
        const QRectF textRect(x, 0, std::max(0.0, end - x), height());
        const QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width());
        p.drawText(visual(textRect), int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine),
                   shown);
        if (current_) Icons::paint(p, visual(QRectF(width() - 8 - 18, mid - 9, 18, 18)), QStringLiteral("check"), cs.primary, dir);
    }

    bool event(QEvent *e) override {
        if (e->type() == QEvent::ToolTip) {
            // The whole name when it is cut.
            const QFontMetricsF fm(Theme::of(this).textTheme.bodyLarge.font());
            // Must agree with the text width in paintEvent(): the width less 46, and less 30 more
            // with a check mark. At a width of 200 a name has 154, or 124 on the current project.
            // A change of the spacing there has to be made here too.
            setPlainToolTip(this, fm.horizontalAdvance(text()) > width() - 8 - 18 - 12 - 8 - (current_ ? 30 : 0) ? text()
                                                                                                            : QString());
        }
        return QAbstractButton::event(e);
    }

private:
    QString iconName_;
    bool current_;
    QVariant result_;
};

} // namespace

// ---- ProjectRow

ProjectRow::ProjectRow(const QString &label, const QString &iconName, bool muted, QWidget *trailing, QWidget *parent)
    : QAbstractButton(parent), trailing_(trailing), muted_(muted) {
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    icon_ = new IconView(iconName, 18, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    // The label and the icon leave clicks and hovering to the row; the label keeps its tool tip.
    label_ = new ElidedLabel(label, this);
    // The Ignored policy lets a long name be shortened rather than widen the row, and the stretch
    // gives the label what the icon and the trailing widget leave over.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label_, 1);
    if (trailing) {
        // The row becomes the owner: the trailing widget is deleted with it.
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    connect(Theme::instance(), &Theme::changed, this, &ProjectRow::restyle);
    restyle();
}

QString ProjectRow::label() const {
    return label_->text();
}

// The name lives in three places that must stay the same: the button's text, its accessible name,
// and label_, which is the one drawn.
void ProjectRow::setLabel(const QString &label) {
    setText(label);
    setAccessibleName(label);
    label_->setText(label);
}

void ProjectRow::setMuted(bool muted) {
    if (muted_ == muted) return;
    muted_ = muted;
    restyle();
}

QSize ProjectRow::sizeHint() const {
    // The label's Ignored policy makes the layout count its width as zero, so this is the width of
    // margins, icon and trailing widget; the room for the name comes from whatever holds the row.
    const QSize inner = layout() ? layout()->sizeHint() : QSize();
    return {inner.width(), rowHeight};
}

QSize ProjectRow::minimumSizeHint() const {
    // 72 in all, with 24 left for the start of the name.
    return {10 + 18 + 10 + 24 + 10, rowHeight};
}

// The icon and the label are given their colours as values, so this runs again after a change of
// theme or of muted_.
void ProjectRow::restyle() {
    const ThemeData &t = Theme::of(this);
    icon_->setColor(t.colorScheme.onSurfaceVariant);
    label_->setTextStyle(t.textTheme.bodyMedium.withColor(muted_ ? t.colorScheme.onSurfaceVariant : t.colorScheme.onSurface));
    update();
}

void ProjectRow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

// Draws the ground only: the tint and the focus ring. The icon, the label and the trailing widget
// are children, which Qt paints afterwards on top of it. A disabled row gets no tint, hence the
// repaint in changeEvent().
void ProjectRow::paintEvent(QPaintEvent *) {
    const ColorScheme &cs = Theme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (isDown() || underMouse()))
        paintCutShape(p, QRectF(rect()), cuts::control, withAlphaF(cs.onSurface, isDown() ? 0.12 : 0.08));
    paintFocusRing(this, p);
}

// ---- ProjectLabel

ProjectLabel::ProjectLabel(ProjectsController *projects, std::optional<QString> projectId, QWidget *parent)
    : QWidget(parent), projects_(projects), projectId_(std::move(projectId)) {
    setObjectName(QStringLiteral("chat-project"));
    // At most as wide as sizeHint(); a tight row may press the chip down to minimumSizeHint().
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    if (projects) connect(projects, &ProjectsController::changed, this, &ProjectLabel::refresh);
    connect(Theme::instance(), &Theme::changed, this, [this] {
        // A theme may bring another font and with it another size, so a repaint alone would not
        // do.
        updateGeometry();
        update();
    });
    refresh();
}

void ProjectLabel::setProjectId(std::optional<QString> projectId) {
    projectId_ = std::move(projectId);
    refresh();
}

// Brings the chip in line with the list, and hides it when it has no name to show. Without a
// parent hiddenByItself_ stays set, so the first refresh after the chip has been placed in a
// window can still show it.
void ProjectLabel::refresh() {
    // No controller, no project id and an id that is not listed all end in the empty name.
    const QString name = projects_ ? projects_->nameOf(projectId_).value_or(QString()) : QString();
    // Compared before name_ is overwritten. The controller also signals for loads and toggles, and
    // those should not lay the row out again.
    const bool renamed = name != name_;
    name_ = name;
    setAccessibleName(name);
    // Hidden, the chip takes no space in its row; it shows again only if it hid itself (and never
    // as a window of its own).
    if (name_.isEmpty()) {
        if (!hiddenByItself_) {
            hide();
            hiddenByItself_ = true;
        }
    } else if (hiddenByItself_ && parentWidget()) {
        hiddenByItself_ = false;
        show();
    }
    if (renamed) {
        updateGeometry();
        update();
    }
}

QSize ProjectLabel::sizeHint() const {
    if (name_.isEmpty()) return {0, 0};
    const TextStyle s = Theme::of(this).textTheme.labelSmall;
    const QFontMetricsF fm(s.font());
    // Margin 8, icon 13, gap 4, the name, 1 to spare, margin 8: a name 60 wide gives 94. The spare
    // pixel and the rounding up keep a name that fits from being cut for a fraction.
    const double width = 8 + 13 + 4 + fm.horizontalAdvance(name_) + 1 + 8;
    const double height = std::max(13.0, s.lineHeight()) + 6;
    return {std::min(maxWidth, int(std::ceil(width))), int(std::ceil(height))};
}

QSize ProjectLabel::minimumSizeHint() const {
    if (name_.isEmpty()) return {0, 0};
    // 57 leaves 24 for the name. A shorter chip keeps its own width, so the minimum does not pass
    // the hint: a name 10 wide gives 44.
    return {std::min(sizeHint().width(), 8 + 13 + 4 + 24 + 8), sizeHint().height()};
}

void ProjectLabel::paintEvent(QPaintEvent *) {
    if (name_.isEmpty()) return;
    const ThemeData &t = Theme::of(this);
    const QColor primary = t.colorScheme.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box ends at maxWidth even when the widget has been made wider.
    const QRectF box(0, 0, std::min(width(), maxWidth), height());
    paintCutShape(p, box, cuts::control, withAlphaF(primary, 0.10));
    const Qt::LayoutDirection dir = layoutDirection();
    auto visual = [&](const QRectF &r) { return QRectF(QStyle::visualRect(dir, rect(), r.toRect())); };
    const double mid = height() / 2.0;
    Icons::paint(p, visual(QRectF(8, mid - 6.5, 13, 13)), QStringLiteral("folder_open"), primary, dir);
    const double x = 8 + 13 + 4;
    const QRectF textRect(x, 0, std::max(0.0, box.width() - 8 - x), height());
    const QFont font = t.textTheme.labelSmall.font();
    p.setFont(font);
    p.setPen(primary);
    const QString shown = QFontMetricsF(font).elidedText(name_, Qt::ElideRight, textRect.width());
    p.drawText(visual(textRect), int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine),
               shown);
    // Set while painting, because the cut text is known only here; a name shown whole passes an
    // empty tip, which replaces one set at a narrower width.
    setPlainToolTip(this, shown != name_ ? name_ : QString());
}

// ---- ProjectsSection

ProjectsSection::ProjectsSection(ProjectsController &projects, OnProject onOpen, OnProject onCreated, QWidget *parent)
    : QWidget(parent), projects_(&projects), onOpen_(std::move(onOpen)), onCreated_(std::move(onCreated)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 0, 12, 0);
    outer->setSpacing(0);

    rowsBox_ = new QWidget;
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(1);
    QScrollArea *area = plainScrollArea(rowsBox_, nullptr);
    area->setObjectName(QStringLiteral("projects-rows"));

    section_ = new CollapsibleSection(AppStrings::of(this).projects(), area, projects.expanded(), this);
    section_->header()->setObjectName(QStringLiteral("projects-toggle"));
    outer->addWidget(section_);
    // The open state belongs to the controller. A toggle goes there, and the signal that follows
    // comes back through refresh(), which sets the section to the controller's value.
    connect(section_, &CollapsibleSection::toggled, this, [this] {
        if (projects_) projects_->toggleExpanded();
    });
    connect(&projects, &ProjectsController::changed, this, &ProjectsSection::refresh);
    // Built once before refresh(), so the row for a new project is there even when the list is
    // empty.
    rebuildRows();
    refresh();
}

void ProjectsSection::refresh() {
    if (!projects_) return;
    section_->setExpanded(projects_->expanded());
    // The row for a new project stands in every built list, so a count of zero means that nothing
    // has been built yet.
    if (!sameRows(shown_, projects_->items()) || rows_->count() == 0) rebuildRows();
}

void ProjectsSection::rebuildRows() {
    clearLayoutNow(rows_);
    shown_ = projects_ ? projects_->items() : QList<Project>();
    const AppStrings texts = AppStrings::of(this);
    for (const Project &project : shown_) {
        auto *row = new ProjectRow(project.name, QStringLiteral("folder_open"));
        row->setObjectName(QStringLiteral("project-") + project.id);
        // Copied for the lambda, because `project` refers into shown_, which the next rebuild
        // replaces.
        const QString id = project.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (onOpen_) onOpen_(id);
        });
        rows_->addWidget(row);
    }
    auto *create = new ProjectRow(texts.newProject(), QStringLiteral("add"), true);
    create->setObjectName(QStringLiteral("projects-new"));
    connect(create, &QAbstractButton::clicked, this, &ProjectsSection::create);
    rows_->addWidget(create);
    // As high as its rows, up to the limit; beyond it the rows scroll.
    const int rowsHeight = int(shown_.size() + 1) * (ProjectRow::rowHeight + 1);
    // The height counts the row for a new project too, and 1 of spacing for each row: two projects
    // make three rows. Fixing it here makes the area follow its rows instead of the scroll area's
    // own size hint.
    if (QWidget *area = section_ ? section_->content() : nullptr) area->setFixedHeight(std::min(rowsHeight, kSectionMaxHeight));
}

void ProjectsSection::create() {
    // The guard is a parameter, not a capture. Parameters are copied into the coroutine's frame,
    // while captures stay in the lambda object, which is gone after this statement although the
    // coroutine is still waiting.
    fireAndForget([](QPointer<ProjectsSection> self) -> QCoro::Task<> {
        const std::optional<Project> created = co_await createProjectFlow(self, self->projects_);
        // The section may have gone during the request; the project then stays created, but
        // nothing is called.
        if (created && self && self->onCreated_) self->onCreated_(created->id);
    }(QPointer<ProjectsSection>(this)));
}

// ---- ProjectsScreen

ProjectsScreen::ProjectsScreen(ProjectsController &projects, OnOpen onOpen, QWidget *parent)
    : QWidget(parent), projects_(&projects), onOpen_(std::move(onOpen)) {
    const AppStrings texts = AppStrings::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new AppBar(texts.projects(), this);
    bar->setBackText(texts.back());
    column->addWidget(bar);

    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(12, 8, 12, 24);
    list->setSpacing(0);
    QPushButton *create = makeButton(texts.newProject(), ButtonVariant::filled, content, QStringLiteral("add"));
    create->setObjectName(QStringLiteral("projects-new"));
    connect(create, &QPushButton::clicked, this, &ProjectsScreen::create);
    list->addWidget(create, 0, Qt::AlignLeading);
    list->addSpacing(8);

    // This view speaks for the list while there are no rows: loading, failed with a retry, or
    // empty.
    states_ = new ListStateView(nullptr, [](std::exception_ptr e, std::function<void()> retry) {
        return new ErrorRetry(e, std::move(retry));
    });
    states_->setEmptyText(texts.noProjects());
    states_->setRetry([this] {
        if (projects_) fireAndForget(projects_->refresh());
    });
    list->addWidget(states_);

    rowsBox_ = new QWidget(content);
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(1);
    list->addWidget(rowsBox_);
    list->addStretch(1);
    column->addWidget(plainScrollArea(content, this), 1);

    // Pulling the list down has no desktop form; the Refresh key reloads it.
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    // The key works wherever the focus lies within this screen, and leaves the rest of the window
    // alone.
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] {
        if (projects_) fireAndForget(projects_->refresh());
    });

    connect(&projects, &ProjectsController::changed, this, &ProjectsScreen::refresh);
    refresh();
}

void ProjectsScreen::refresh() {
    const QList<Project> items = projects_ ? projects_->items() : QList<Project>();
    states_->setState(projects_ && projects_->loading(), projects_ ? projects_->error() : nullptr, items.isEmpty());
    // Hidden as soon as there are rows, so a later reload does not push them down, and after a
    // failed one the old rows stay in view.
    states_->setVisible(items.isEmpty());
    // Signals that change no row, such as a load starting, end here and leave the rows with their
    // focus and hover.
    if (sameRows(shown_, items) && rows_->count() == items.size()) return;
    clearLayoutNow(rows_);
    shown_ = items;
    for (const Project &project : items) {
        auto *row = new ProjectRow(project.name, QStringLiteral("folder_open"));
        row->setObjectName(QStringLiteral("project-") + project.id);
        const QString id = project.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (onOpen_) onOpen_(this, id);
        });
        rows_->addWidget(row);
    }
}

void ProjectsScreen::create() {
    fireAndForget([](QPointer<ProjectsScreen> self) -> QCoro::Task<> {
        const std::optional<Project> created = co_await createProjectFlow(self, self->projects_);
        // The visibility counts as well: a user who has moved on while the project was being
        // created is not pulled to its page.
        if (created && self && self->isVisible() && self->onOpen_) self->onOpen_(self, created->id);
    }(QPointer<ProjectsScreen>(this)));
}

// ---- Dialogs

QCoro::Task<std::optional<QString>> showProjectNameDialog(QWidget *context, QString title) {
    // Not a coroutine itself: it hands on the task of the overload below, which takes both strings
    // by value and so depends on nothing local here.
    QString initial;
    return showProjectNameDialog(context, std::move(title), std::move(initial));
}

// Yields the trimmed name, or none when the dialog is cancelled or the name is blank. `initial` is
// cut to the limit and shown selected, so typing replaces it.
QCoro::Task<std::optional<QString>> showProjectNameDialog(QWidget *context, QString title, QString initial) {
    if (!context) co_return std::nullopt;
    const AppStrings texts = AppStrings::of(context);
    auto *field = new TextField(texts.projectName());
    QLineEdit *edit = field->lineEdit();
    edit->setObjectName(QStringLiteral("project-name"));
    edit->setMaxLength(kNameMaxLength);
    // The text as it stands when the dialog closes; the field goes with the dialog.
    auto entered = std::make_shared<QString>(initial.left(kNameMaxLength));
    const auto count = [field](const QString &text) {
        field->setHelperText(QStringLiteral("%1/%2").arg(text.size()).arg(kNameMaxLength));
    };
    QObject::connect(field, &TextField::textChanged, field, [entered, count](const QString &text) {
        *entered = text;
        count(text);
    });
    field->setText(*entered);
    // Called by hand too, since setting an empty text on an empty field need not signal a change;
    // the counter thus starts at 0/120.
    count(*entered);
    // Return closes with the same value as the save button, so both ways meet in the checks at the
    // end.
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [edit] {
        if (ModalOverlay *overlay = ModalOverlay::of(edit)) overlay->close(true);
    });
    QWidget *body = makeDialogBody(title, QString(),
                                   {DialogAction(texts.cancel(), QVariant()),
                                    DialogAction(texts.save(), true, ButtonVariant::filled, QStringLiteral("project-name-save"))},
                                   field);
    // 340 where the window allows it, less in a narrow one: a window 400 wide gives 280.
    body->setMinimumWidth(std::min(340, context->window()->width() - 120));
    ModalOptions options;
    options.maxWidth = 420;
    // Started here but awaited further down, so that the field can take the focus and the
    // selection while the dialog is open.
    QCoro::Task<QVariant> shown = showDialog(context, body, options);
    edit->setFocus(Qt::PopupFocusReason);
    edit->selectAll();
    const QVariant result = co_await std::move(shown);
    // Cancel closes with an empty QVariant, which reads as false.
    if (!result.toBool()) co_return std::nullopt;
    const QString name = entered->trimmed();
    // A blank name counts as a cancel, so a caller never receives an empty one.
    if (name.isEmpty()) co_return std::nullopt;
    co_return name;
}

QCoro::Task<std::optional<ProjectChoice>> showMoveToProjectDialog(QWidget *context,
                                                                  std::optional<QString> currentProjectId,
                                                                  QList<Project> projects) {
    // There are three outcomes to tell apart: none when the dialog was dismissed, a choice without
    // an id to take the conversation out of its project, and a choice with the id of the picked
    // project.
    if (!context) co_return std::nullopt;
    const AppStrings texts = AppStrings::of(context);
    auto *options = new QWidget;
    auto *column = new QVBoxLayout(options);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const Project &project = projects[i];
        // The result is the position in `projects`. That list is this coroutine's own copy, so the
        // position still fits when the dialog closes, whatever the controller's list has become.
        auto *option = new MoveOption(project.name, QStringLiteral("folder_open"),
                                      currentProjectId && *currentProjectId == project.id, int(i), options);
        option->setObjectName(QStringLiteral("move-to-") + project.id);
        column->addWidget(option);
    }
    // -1 stands for no project. If the current id is not among the projects, no option is marked,
    // this one included.
    auto *none = new MoveOption(texts.noProject(), QStringLiteral("folder_off"), !currentProjectId, -1, options);
    none->setObjectName(QStringLiteral("move-to-none"));
    column->addWidget(none);

    QScrollArea *area = plainScrollArea(options, nullptr);
    // 44 is the height of a MoveOption and has to change with it. Eight options take 352 and fit;
    // nine would take 396, so the area stays at 360 and scrolls.
    area->setFixedHeight(std::min(kMoveListMaxHeight, int(projects.size() + 1) * 44));
    area->setMinimumWidth(280);
    QWidget *body = makeDialogBody(texts.moveToProject(), QString(), {}, area);
    ModalOptions modal;
    modal.maxWidth = 420;
    const QVariant result = co_await showDialog(context, body, modal);
    // Must come before toInt(), which yields 0 for an empty QVariant: a dismissed dialog would
    // otherwise pick the first project.
    if (!result.isValid()) co_return std::nullopt;
    const int index = result.toInt();
    if (index < 0 || index >= projects.size()) co_return ProjectChoice{std::nullopt};
    co_return ProjectChoice{projects[index].id};
}

// Asks for a name, has the controller create the project and yields it. The result is none when
// the user cancels, when the view or the controller has gone by the time the dialog closes, or
// when the creation fails, which is said in a snack bar; callers need no error handling of their
// own.
QCoro::Task<std::optional<Project>> createProjectFlow(QWidget *context, ProjectsController *controller) {
    if (!context || !controller) co_return std::nullopt;
    QPointer<QWidget> alive(context);
    QPointer<ProjectsController> projects(controller);
    // Taken first: the window's host outlives the view that asked.
    QPointer<SnackBarHost> host = SnackBarHost::of(context);
    QString title = AppStrings::of(context).newProject();
    const std::optional<QString> name = co_await showProjectNameDialog(context, title);
    // The view and the controller may both have gone while the dialog was open, and then nothing
    // is sent.
    if (!name || !alive || !projects) co_return std::nullopt;
    try {
        QString chosen = *name;
        const Project created = co_await projects->create(chosen);
        co_return created;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The text of the failure is made with the view and shown by the host, so both must still
        // exist.
        if (alive && host) {
            SnackBar bar;
            bar.text = errorTextOf(alive, failure);
            host->show(bar);
        }
    }
    co_return std::nullopt;
}
