/*
 * Draws the controller's memories as rows and turns taps, typing and clicks into calls on that
 * controller. Data comes back one way: a changed signal from either controller runs refresh(),
 * which sets the switch, picks the list state, then lets syncRows() match rows to the list and
 * updateActions() set what is enabled. At most one row is an editor, chosen by editingId_, so a
 * change of that id must be followed by syncRows(). Add, edit and delete run as coroutines that
 * can outlast the card; they hold the controller by shared pointer and check the card again after
 * each wait.
 */
#include "nembrix_ai/features/settings/memory_section.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/settings/assistant_settings_controller.h"
#include "nembrix_ai/features/settings/memory_text_field.h"
#include "nembrix_ai/features/settings/setting_switch_row.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "toolkit/async.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/list_state_view.h"
#include "toolkit/model_switch.h"
#include "toolkit/painting.h"
#include "toolkit/snack_bar.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {


// A memory's row: a tap on it starts editing; a light layer shows where the pointer is.
class MemoryRow : public QWidget {
public:
    // WA_Hover makes Qt send the hover events that event() turns into repaints; without it the
    // layer in paintEvent() would not follow the pointer reliably.
    MemoryRow(std::function<void()> onTap, QWidget *parent) : QWidget(parent), onTap_(std::move(onTap)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!underMouse()) return;
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        toolkit::paintCutShape(p, QRectF(rect()), theme.listTile.cut,
                               toolkit::withAlphaF(theme.colorScheme.onSurface, 0.05));
    }
    bool event(QEvent *e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A press that is dragged off the row and released outside does nothing. The tap may
        // replace this very row through startEdit() and syncRows(), yet onTap_ and the base call
        // below still need it, which is why syncRows() retires widgets with deleteLater().
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onTap_;
};

// Sends a delete once its snack bar closed any other way than by its undo. Holds
// the controller, so a card that went away meanwhile changes nothing.
QCoro::Task<> commitWhenClosed(std::shared_ptr<MemoryController> memories, PendingMemoryDeletePtr pending,
                               QFuture<toolkit::SnackBarClosedReason> closed, QPointer<QWidget> window) {
    // The parameters are taken by value because the caller returns at this wait; references would
    // dangle by the time the bar closes.
    const toolkit::SnackBarClosedReason reason = co_await closed;
    // The undo action has already run undoDelete() through the bar's onAction, so there is nothing
    // left to send.
    if (reason == toolkit::SnackBarClosedReason::action) co_return;
    std::exception_ptr failure;
    try {
        co_await memories->commitDelete(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The wait may have outlived the window. With no visible window to hold a bar the failure goes
    // unshown, and the null test has to come before the isVisible() call.
    if (!failure || !window || !window->isVisible()) co_return;
    toolkit::SnackBar bar;
    bar.text = NembrixAuthLocalizations::of(window)->errorText().of(failure);
    toolkit::SnackBarHost::of(window)->show(bar);
}

// Accepts null, since submitAdd() and submitEdit() may find both the card and its window gone
// after a failed request.
void showFailure(QWidget *context, const std::exception_ptr &failure) {
    if (!context) return;
    toolkit::SnackBar bar;
    bar.text = errorTextOf(context, failure);
    toolkit::SnackBarHost::of(context)->show(bar);
}

} // namespace

// Builds the fixed parts once: switch, list with its empty and error states, and add area. The
// rows are left to syncRows(). Either controller may be null, so each use of them is guarded.
MemorySection::MemorySection(std::shared_ptr<MemoryController> memories, AssistantSettingsController *settings,
                             QWidget *parent)
    : toolkit::Card(parent), memories_(std::move(memories)), settings_(settings) {
    setObjectName(QStringLiteral("memory-section"));
    setContentsMargins(16, 8, 16, 18);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    memorySwitch_ = new SettingSwitchRow(QStringLiteral("setting-memory"), this);
    column->addWidget(memorySwitch_);
    // Only passes the wish on to the settings controller. The value the switch shows is set in
    // refresh() from the loaded settings.
    connect(memorySwitch_->toggle(), &toolkit::ModelSwitch::requested, this, [this](bool wanted) {
        if (settings_) toolkit::fireAndForget(settings_->setMemory(wanted));
    });

    rowsBox_ = new QWidget;
    rowsBox_->setObjectName(QStringLiteral("memory-list"));
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    states_ = new toolkit::ListStateView(rowsBox_, [](std::exception_ptr error, std::function<void()> retry) {
        return new ErrorRetry(error, std::move(retry));
    }, this);
    // Retry runs the same load() again; its outcome reaches the card through the controller's
    // changed signal.
    states_->setRetry([this]() {
        if (memories_) toolkit::fireAndForget(memories_->load());
    });
    states_->emptyLabel()->setObjectName(QStringLiteral("memory-empty"));
    column->addWidget(states_);

    addArea_ = new QWidget(this);
    auto *addColumn = new QVBoxLayout(addArea_);
    addColumn->setContentsMargins(0, 4, 0, 0);
    addColumn->setSpacing(4);
    auto *addLine = new QHBoxLayout;
    addLine->setSpacing(12);
    addField_ = new MemoryTextField(addArea_);
    addField_->setObjectName(QStringLiteral("memory-add-field"));
    addLine->addWidget(addField_, 1);
    add_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::tonal, addArea_, QStringLiteral("add"));
    add_->setObjectName(QStringLiteral("memory-add"));
    addLine->addWidget(add_, 0, Qt::AlignTop);
    addColumn->addLayout(addLine);
    full_ = new QLabel(addArea_);
    full_->setObjectName(QStringLiteral("memory-full"));
    full_->setWordWrap(true);
    toolkit::keepAlignedToStart(full_);
    addColumn->addWidget(full_);
    column->addWidget(addArea_);

    // A note deleted from the keyboard takes its buttons along: the keyboard goes to the add field.
    toolkit::setKeyboardHome(rowsBox_, [field = QPointer<QWidget>(addField_)]() -> QWidget * { return field; });
    // Each keystroke re-evaluates the add button, because whether it is enabled depends on the
    // trimmed text as well as on the controller.
    connect(addField_, &MemoryTextField::textChanged, this, &MemorySection::updateActions);
    connect(addField_, &MemoryTextField::submitted, this, &MemorySection::submitAdd);
    connect(add_, &QPushButton::clicked, this, &MemorySection::submitAdd);
    if (memories_) connect(memories_.get(), &MemoryController::changed, this, &MemorySection::refresh);
    if (settings_) connect(settings_, &AssistantSettingsController::changed, this, &MemorySection::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &MemorySection::restyle);
    // These two come last, as they touch nearly every widget made above. retranslate() ends in
    // refresh(), so it also makes the first rows and the first enabled states.
    restyle();
    retranslate();
}

MemorySection::~MemorySection() = default;

void MemorySection::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
    toolkit::Card::changeEvent(event);
}

// Puts texts into widgets that already exist, so a language change keeps an open editor and what
// was typed in it. A row is either plain or an editor, so the lookups by object name find just
// some of the buttons and each result is tested.
void MemorySection::retranslate() {
    const AppStrings strings = AppStrings::of(this);
    memorySwitch_->setTexts(strings.memory(), strings.memoryBody());
    states_->setEmptyText(strings.noMemories());
    addField_->setHint(strings.memoryAddHint());
    add_->setText(strings.addMemory());
    full_->setText(strings.memoryFull());
    for (const ShownRow &row : shown_) {
        if (!row.widget) continue;
        if (auto *edit = row.widget->findChild<QToolButton *>(QStringLiteral("memory-edit-") + row.id))
            edit->setToolTip(strings.editMemory());
        if (auto *del = row.widget->findChild<QToolButton *>(QStringLiteral("memory-delete-") + row.id))
            del->setToolTip(strings.deleteMemory());
        if (auto *cancel = row.widget->findChild<QPushButton *>(QStringLiteral("memory-cancel-") + row.id))
            cancel->setText(strings.cancel());
    }
    if (saveButton_) saveButton_->setText(strings.save());
    // Needed for the constructor, which relies on this call for its first sync of rows and switch.
    refresh();
}

void MemorySection::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    // The empty text is small and muted here, where the list is one card among others.
    QLabel *empty = states_->emptyLabel();
    toolkit::styleLabel(empty, theme.textTheme.bodySmall, theme.colorScheme.onSurfaceVariant);
    empty->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    empty->setContentsMargins(0, 8, 0, 8);
    toolkit::styleLabel(full_, theme.textTheme.bodySmall, theme.colorScheme.onSurfaceVariant);
    // Finds the note labels by the shared name that makeRow() gives them. Editors are not covered
    // here: MemoryTextField listens to the theme itself.
    for (QLabel *text : rowsBox_->findChildren<QLabel *>(QStringLiteral("memory-text")))
        toolkit::styleLabel(text, theme.textTheme.bodyMedium, theme.colorScheme.onSurface);
}

// Can run at any time and any number of times: it derives the whole view from the two controllers
// and keeps no state of its own.
void MemorySection::refresh() {
    const AssistantSettingsController *settings = settings_;
    const bool settingsLoaded = settings && settings->settings();
    // Until settings exist there is no true value to show, so the switch stays out of sight
    // instead of showing a guess.
    memorySwitch_->setVisible(settingsLoaded);
    if (settingsLoaded) {
        memorySwitch_->toggle()->setValue(settings->settings()->memory);
        // Locked during a save, so a second wish cannot be made before the first one is answered.
        memorySwitch_->setEnabled(!settings->saving());
    }

    const MemoryController *c = memories_.get();
    const bool loaded = c && c->loaded();
    // Loading and error count only before the first successful load. After that a reload, or a
    // failed one, leaves the list on screen: with loaded true the first argument is false and the
    // error is null. A null controller shows as an empty list.
    states_->setState(c && c->loading() && !loaded, loaded || !c ? nullptr : c->error(),
                      !c || c->memories().isEmpty());
    // Read after setState(), as the state follows from the arguments just given. Adding is offered
    // for a shown or empty list, not while the first load runs or has failed.
    const bool listShown = states_->state() == toolkit::ListState::list || states_->state() == toolkit::ListState::empty;
    addArea_->setVisible(listShown);
    syncRows();
    updateActions();
}

void MemorySection::updateActions() {
    const MemoryController *c = memories_.get();
    const bool canAdd = c && c->canAdd();
    const bool busy = c && c->busy();
    // Follows canAdd alone, not busy: typing can go on during a request, while the buttons below
    // wait for it to end.
    addField_->setEnabled(canAdd);
    full_->setVisible(!canAdd);
    // Text of blanks alone counts as empty, matching the trimmed() checks in submitAdd() and
    // submitEdit().
    add_->setEnabled(canAdd && !busy && !addField_->text().trimmed().isEmpty());
    if (saveButton_ && editField_) saveButton_->setEnabled(!busy && !editField_->text().trimmed().isEmpty());
}

// Brings the row widgets in line with the controller's list, reusing a widget when both its id and
// its editing flag match. Example: with rows a, b, c and editing turned on for b, a and c keep
// their widgets, b finds no match and gets an editor, and b's plain row is retired below.
void MemorySection::syncRows() {
    std::vector<ShownRow> wanted;
    if (memories_)
        for (const Memory &memory : memories_->memories()) wanted.push_back({memory.id, editingId_ == memory.id, {}});

    // Rows that stay keep their widgets (and an open editor its focus and text).
    std::vector<ShownRow> old = std::move(shown_);
    // A moved-from vector holds unspecified contents, so it is emptied before being filled again.
    shown_.clear();
    int index = 0;
    for (ShownRow &row : wanted) {
        // wanted was filled from this same list in the same order, so a running index pairs each
        // row with its memory.
        const Memory &memory = memories_->memories().at(index++);
        for (ShownRow &previous : old) {
            if (previous.widget && previous.id == row.id && previous.editing == row.editing) {
                row.widget = previous.widget;
                // Marks the widget as taken: no second row can claim it, and whatever is still set
                // after the loop is surplus.
                previous.widget = nullptr;
                break;
            }
        }
        // A reused plain row gets its text again, since the memory may have changed under the same
        // id. A reused editor is left alone, or it would overwrite what the user is typing.
        if (!row.widget) row.widget = row.editing ? makeEditRow(memory) : makeRow(memory);
        else if (!row.editing)
            if (auto *text = row.widget->findChild<QLabel *>(QStringLiteral("memory-text"))) text->setText(memory.text);
        shown_.push_back(row);
    }
    for (ShownRow &previous : old)
        if (previous.widget) {
            // Its keys go at once, so that only the new row answers to them; the widget goes
            // later, as the press that got here may have come from one of its buttons.
            previous.widget->hide();
            previous.widget->setObjectName(QString());
            for (QWidget *child : previous.widget->findChildren<QWidget *>()) child->setObjectName(QString());
            previous.widget->deleteLater();
        }
    while (rows_->count() > 0) delete rows_->takeAt(0);
    for (const ShownRow &row : shown_) {
        rows_->addWidget(row.widget);
        row.widget->show(); // a layout shows new children only later, from the event loop
    }
}

QWidget *MemorySection::makeRow(const Memory &memory) {
    // A copy, as the lambdas below live longer than this reference into the controller's list.
    const QString id = memory.id;
    auto *row = new MemoryRow([this, id]() { startEdit(id); }, rowsBox_);
    row->setObjectName(QStringLiteral("memory-") + id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 2, 4, 2);
    line->setSpacing(8);
    auto *text = new QLabel(memory.text, row);
    text->setObjectName(QStringLiteral("memory-text"));
    text->setTextFormat(Qt::PlainText); // the user's own words, never markup
    text->setWordWrap(true);
    // Presses on the words go to the row, so a tap there starts editing like a tap beside them.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    toolkit::keepAlignedToStart(text, Qt::AlignVCenter); // a one-line note sits level with its buttons
    line->addWidget(text, 1);

    auto *actions = new QWidget(row);
    auto *buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    const AppStrings strings = AppStrings::of(this);
    QToolButton *edit = toolkit::makeIconButton(QStringLiteral("edit"), strings.editMemory(), actions);
    edit->setObjectName(QStringLiteral("memory-edit-") + id);
    QToolButton *del = toolkit::makeIconButton(QStringLiteral("delete_outline"), strings.deleteMemory(), actions);
    del->setObjectName(QStringLiteral("memory-delete-") + id);
    buttons->addWidget(edit);
    buttons->addWidget(del);
    line->addWidget(actions, 0, Qt::AlignTop);

    connect(edit, &QToolButton::clicked, this, [this, id]() { startEdit(id); });
    connect(del, &QToolButton::clicked, this, [this, id]() { deleteMemory(id); });
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    toolkit::styleLabel(text, theme.textTheme.bodyMedium, theme.colorScheme.onSurface);
    return row;
}

// Builds the editing form of a row and makes it the current editor by setting editField_ and
// saveButton_. Expects editSeed_ to be set beforehand, which startEdit() does.
QWidget *MemorySection::makeEditRow(const Memory &memory) {
    const QString id = memory.id;
    auto *row = new QWidget(rowsBox_);
    row->setObjectName(QStringLiteral("memory-") + id);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    auto *field = new MemoryTextField(row);
    field->setObjectName(QStringLiteral("memory-field-") + id);
    // Filled before textChanged is connected, so setting the seed does not run updateActions()
    // halfway through building.
    field->setText(editSeed_);
    column->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    const AppStrings strings = AppStrings::of(this);
    QPushButton *cancel = toolkit::makeButton(strings.cancel(), toolkit::ButtonVariant::text, row);
    cancel->setObjectName(QStringLiteral("memory-cancel-") + id);
    QPushButton *save = toolkit::makeButton(strings.save(), toolkit::ButtonVariant::filled, row);
    save->setObjectName(QStringLiteral("memory-save-") + id);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);

    editField_ = field;
    saveButton_ = save;
    connect(field, &MemoryTextField::textChanged, this, &MemorySection::updateActions);
    connect(field, &MemoryTextField::submitted, this, [this, id]() { submitEdit(id); });
    connect(cancel, &QPushButton::clicked, this, &MemorySection::closeEditor);
    connect(save, &QPushButton::clicked, this, [this, id]() { submitEdit(id); });
    // Queued because the row is not yet in the layout or shown; syncRows() does that after this
    // returns. With the field as context object, the call is dropped if the field is destroyed
    // first.
    QMetaObject::invokeMethod(field, [field]() { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    return row;
}

// An id no longer in the list is ignored. For the memory already being edited, syncRows() finds
// its editor again, so the typed text stays and the new seed goes unused.
void MemorySection::startEdit(const QString &id) {
    if (!memories_) return;
    const QList<Memory> &list = memories_->memories();
    const auto it = std::find_if(list.cbegin(), list.cend(), [&](const Memory &m) { return m.id == id; });
    if (it == list.cend()) return;
    // Another editor's unsaved text goes.
    editingId_ = id;
    // Must precede syncRows(), where makeEditRow() reads it.
    editSeed_ = it->text;
    syncRows();
    updateActions();
}

void MemorySection::closeEditor() {
    // Cleared before syncRows(), which then sees the row as plain and replaces the editor.
    // Clearing the two pointers keeps updateActions() and submitEdit() off a widget that is only
    // waiting for deletion.
    editingId_.reset();
    editField_ = nullptr;
    saveButton_ = nullptr;
    syncRows();
    updateActions();
}

void MemorySection::submitAdd() {
    // The lambda captures nothing: it is a temporary that ends with this statement, while its
    // coroutine goes on. Parameters are copied into the coroutine's frame and stay valid across
    // the wait.
    toolkit::fireAndForget([](QPointer<MemorySection> self) -> QCoro::Task<> {
        std::shared_ptr<MemoryController> memories = self->memories_;
        const QString text = self->addField_->text().trimmed();
        // Enter in the field gets here without passing the button's enabled state, so the
        // conditions are tested again. Pending deletes count as taken places, as an undo may bring
        // them back: if the maximum were 10, then 8 listed and 2 pending would refuse an add.
        if (!memories || text.isEmpty() || memories->busy() ||
            memories->memories().size() + memories->pendingDeletes().size() >= MemoryController::maxMemories)
            co_return;
        QPointer<QWidget> window = self->window();
        std::exception_ptr failure;
        try {
            co_await memories->add(text);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // The card may have been destroyed during the wait, so self is tested before use.
            // Emptying the field also disables the add button through textChanged.
            if (self) self->addField_->setText(QString());
            co_return;
        }
        showFailure(self ? self.data() : window.data(), failure); // the text stays in the field
    }(this));
}

// Takes the text from the open editor, so it does nothing once that editor is gone. The id is
// copied into the coroutine, since the caller's string may not outlast the wait.
void MemorySection::submitEdit(const QString &id) {
    toolkit::fireAndForget([](QPointer<MemorySection> self, QString id) -> QCoro::Task<> {
        std::shared_ptr<MemoryController> memories = self->memories_;
        if (!memories || !self->editField_) co_return;
        const QString text = self->editField_->text().trimmed();
        if (text.isEmpty() || memories->busy()) co_return;
        const auto it = std::find_if(memories->memories().cbegin(), memories->memories().cend(),
                                     [&](const Memory &m) { return m.id == id; });
        if (it != memories->memories().cend() && it->text == text) {
            self->closeEditor(); // nothing changed: no request
            co_return;
        }
        QPointer<QWidget> window = self->window();
        std::exception_ptr failure;
        try {
            co_await memories->edit(id, text);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // Another memory may have been opened during the request. If a was saved and b is now
            // being edited, a's success must not close b's editor.
            if (self && self->editingId_ == id) self->closeEditor();
            co_return;
        }
        showFailure(self ? self.data() : window.data(), failure); // the editor stays open with the text
    }(this, id));
}

// Takes the memory out through softDelete() and leaves the request to commitWhenClosed(), which
// waits for the bar's answer. A null result means there is nothing to delete, so no bar appears.
void MemorySection::deleteMemory(const QString &id) {
    if (!memories_) return;
    const PendingMemoryDeletePtr pending = memories_->softDelete(id);
    if (!pending) return;
    if (editingId_ == id) closeEditor();

    const AppStrings strings = AppStrings::of(this);
    toolkit::SnackBarHost *host = toolkit::SnackBarHost::of(this);
    // The bar of an earlier delete closes now, which sends that delete.
    host->hideCurrent();
    toolkit::SnackBar bar;
    bar.text = strings.memoryDeleted();
    bar.actionLabel = strings.undo();
    // The weak pointer keeps the bar's callback from holding the controller alive; that is the job
    // of the commit coroutine below.
    bar.onAction = [weak = std::weak_ptr<MemoryController>(memories_), pending]() {
        if (const auto memories = weak.lock()) memories->undoDelete(pending);
    };
    bar.duration = undoDuration;
    const QFuture<toolkit::SnackBarClosedReason> closed = host->show(bar);
    // Given the window and not the card, so a failure can still be shown after the card has gone.
    toolkit::fireAndForget(commitWhenClosed(memories_, pending, closed, QPointer<QWidget>(window())));
}
