/*
 * Shows a recipe in a bottom sheet, sends what the user typed, then turns the same sheet into a
 * view of the task the service started. run() checks the form and asks the service for a task,
 * follow() hands that task to a TaskPoller, and the changes the poller reports end in refresh().
 * decide() answers an approval the task waits for and feeds the reply back to the poller. poller_
 * marks the phase: the form shows while it is null and the task once it is set. refresh() derives
 * what is visible from the fields, so they must be set before it is called.
 */
#include "nembrix_ai/features/recipes/recipe_run_sheet.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/message/task_steps_view.h"
#include "nembrix_ai/features/chat/task_poller.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/recipes/recipe_form.h"
#include "nembrix_ai/features/settings/setting_switch_row.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/modal.h"
#include "toolkit/model_switch.h"
#include "toolkit/scope.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QCoroFuture>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr double kRunSheetHeight = 0.92;

// The guarded pointer is tested at the start of each fetch, since polling can outlast the service
// object. The exception reaches whoever awaits the task, so a service that is gone looks like a
// failed fetch.
QCoro::Task<Task> fetchTask(QPointer<AssistantApi> api, QString id) {
    if (!api) throw std::runtime_error("The assistant service is gone");
    co_return co_await api->task(std::move(id));
}

// Refreshes the account summary once the poller is done, for whatever reason:
// the task may have spent money, also when the sheet closed before it ended.
QCoro::Task<> refreshWhenDone(QFuture<std::optional<Task>> done, QPointer<MeController> me) {
    co_await done;
    if (me) co_await me->refresh();
}

// Calls `call` once the poller is done, for whatever reason (also when the sheet closed).
QCoro::Task<> callWhenDone(QFuture<std::optional<Task>> done, std::function<void()> call) {
    co_await done;
    call();
}

QLabel *plainLabel(const QString &key, QWidget *parent, bool selectable = false) {
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    // Names, descriptions and replies are shown literally, even when they contain markup;
    // automatic detection could render them as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    toolkit::keepAlignedToStart(label);
    return label;
}

} // namespace

QCoro::Task<> showRecipeRun(QWidget *context, Recipe recipe) {
    std::function<void()> none;
    co_await showRecipeRun(context, std::move(recipe), std::move(none));
}

QCoro::Task<> showRecipeRun(QWidget *context, Recipe recipe, std::function<void()> onRun) {
    if (!context) co_return;
    AppServices *services = toolkit::Scope<AppServices>::of(context);
    MeController *me = toolkit::Scope<MeController>::of(context);
    // Without services in scope the sheet gets a null api: it still opens and validates, but run()
    // returns before sending anything.
    auto *sheet = new RecipeRunSheet(std::move(recipe), services ? &services->api() : nullptr, me);
    // The sheet lies over the window, outside the opening page: it gets what the page sees.
    toolkit::Scope<AppServices>::provide(sheet, services);
    toolkit::Scope<MeController>::provide(sheet, me);
    toolkit::Scope<DeviceService>::provide(sheet, toolkit::Scope<DeviceService>::of(context));
    toolkit::Scope<ConnectionDirectory>::provide(sheet, toolkit::Scope<ConnectionDirectory>::of(context));
    // The sheet may take (nearly) the whole height: a task's steps and approvals need the room.
    toolkit::ModalOptions options;
    options.sheetHeight = kRunSheetHeight;
    // onRun is called twice for a run: when it starts, and when the poller is done. The second
    // call uses a copy that can outlive the sheet, so the function must still be callable after
    // the sheet has closed. An empty function makes no connection.
    if (onRun) {
        QObject::connect(sheet, &RecipeRunSheet::runStarted, context, [sheet, onRun] {
            onRun();
            toolkit::fireAndForget(callWhenDone(sheet->poller()->done(), onRun));
        });
    }
    co_await toolkit::showBottomSheet(context, sheet, options);
}

RecipeRunSheet::RecipeRunSheet(Recipe recipe, AssistantApi *api, MeController *me, QWidget *parent)
    : QWidget(parent), recipe_(std::move(recipe)), api_(api), me_(me) {
    setObjectName(QStringLiteral("recipe-sheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on

    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 0, 20, 20);
    column_->setSpacing(0);
    name_ = plainLabel(QStringLiteral("recipe-sheet-name"), content);
    name_->setText(recipe_.name);
    column_->addWidget(name_);
    description_ = plainLabel(QStringLiteral("recipe-sheet-description"), content);
    description_->setText(recipe_.description);
    description_->setVisible(!recipe_.description.isEmpty());
    column_->addSpacing(recipe_.description.isEmpty() ? 0 : 4);
    column_->addWidget(description_);
    column_->addSpacing(16);

    form_ = new QWidget(content);
    buildForm();
    column_->addWidget(form_);

    taskView_ = new QWidget(content);
    taskView_->setObjectName(QStringLiteral("recipe-task"));
    auto *task = new QVBoxLayout(taskView_);
    task->setContentsMargins(0, 0, 0, 0);
    task->setSpacing(8);
    steps_ = new TaskStepsView(Task{}, taskView_);
    // The name is looked up when the steps ask for it, not here: showRecipeRun() provides the
    // sheet's scopes only after this constructor has returned.
    steps_->setServerNames(
        [this](const std::optional<QString> &server) { return ConnectionDirectory::nameIn(this, server); });
    task->addWidget(steps_);
    message_ = plainLabel(QStringLiteral("recipe-message"), taskView_, true);
    task->addSpacing(4);
    task->addWidget(message_);
    taskView_->hide();
    column_->addWidget(taskView_);

    balanceNotice_ = new BalanceTooLowNotice(content);
    balanceNotice_->setObjectName(QStringLiteral("recipe-balance-too-low"));
    column_->addSpacing(8);
    column_->addWidget(balanceNotice_);
    errorText_ = plainLabel(QStringLiteral("recipe-error"), content);
    column_->addSpacing(8);
    column_->addWidget(errorText_);
    column_->addStretch(1);

    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &RecipeRunSheet::restyle);
    // These calls come last because they use the labels, the button and the task view without null
    // checks. retranslate() also gives the Run button its first text.
    retranslate();
    restyle();
    refresh();
}

RecipeRunSheet::~RecipeRunSheet() {
    // Stops following the task; its done future then refreshes the account summary.
    if (poller_) poller_->dispose();
}

void RecipeRunSheet::buildForm() {
    auto *column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A recipe without parameters gets one free text box, and run() sends that text in place of
    // values. With parameters there is no box and no label for it, which is why other methods test
    // both pointers first.
    if (recipe_.params.isEmpty()) {
        freeTextLabel_ = plainLabel(QStringLiteral("recipe-text-label"), form_);
        column->addWidget(freeTextLabel_);
        column->addSpacing(6);
        freeText_ = new QPlainTextEdit(form_);
        freeText_->setObjectName(QStringLiteral("recipe-text"));
        freeText_->setTabChangesFocus(true);
        connect(freeText_, &QPlainTextEdit::textChanged, this, &RecipeRunSheet::fitFreeText);
        column->addWidget(freeText_);
        column->addSpacing(10);
    }
    for (const RecipeParam &param : recipe_.params) {
        const QString key = QStringLiteral("recipe-param-") + param.name;
        if (param.type == RecipeParamType::boolean) {
            auto *row = new SettingSwitchRow(key, form_);
            row->setTexts(param.name, param.description);
            flags_.insert(param.name, false);
            row->toggle()->setValue(false);
            const QString name = param.name;
            // The switch reports a wanted value; this handler stores it and then sets the switch,
            // so flags_ and what is seen agree. The name is copied because the handler outlives
            // this loop.
            connect(row->toggle(), &toolkit::ModelSwitch::requested, this, [this, row, name](bool value) {
                flags_.insert(name, value);
                row->toggle()->setValue(value);
            });
            switches_.insert(param.name, row);
            column->addWidget(row);
        } else {
            auto *field = new toolkit::TextField(param.name, form_);
            field->setObjectName(key);
            if (!param.description.isEmpty()) field->setHelperText(param.description);
            if (param.type == RecipeParamType::number)
                field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            fields_.insert(param.name, field);
            // Enter in a field runs the recipe, as Run does.
            connect(field->lineEdit(), &QLineEdit::returnPressed, this, [this] { toolkit::fireAndForget(run()); });
            column->addWidget(field);
        }
        column->addSpacing(10);
    }
    column->addSpacing(12);
    runButton_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::filled, form_);
    runButton_->setObjectName(QStringLiteral("recipe-run"));
    connect(runButton_, &QPushButton::clicked, this, [this] { toolkit::fireAndForget(run()); });
    column->addWidget(runButton_, 0, Qt::AlignLeading);
    fitFreeText();
}

void RecipeRunSheet::fitFreeText() {
    if (!freeText_) return;
    // Two to six lines high, growing with what is typed.
    const int lines = std::clamp(freeText_->document()->lineCount(), 2, 6);
    // One typed line still gets the height of two, and nine get that of six, after which the box
    // scrolls. The margins are added so that the last line is not cut: the document's own at top
    // and bottom, the widget's, and 4 more.
    const int margins = int(freeText_->document()->documentMargin() * 2) + freeText_->contentsMargins().top() +
                        freeText_->contentsMargins().bottom() + 4;
    freeText_->setFixedHeight(lines * freeText_->fontMetrics().lineSpacing() + margins);
}

bool RecipeRunSheet::validate() {
    const AppStrings texts = AppStrings::of(this);
    toolkit::TextField *firstWrong = nullptr;
    for (const RecipeParam &param : recipe_.params) {
        toolkit::TextField *field = fields_.value(param.name);
        if (!field) continue;
        const std::optional<RecipeFieldError> error = validateRecipeField(param, field->text());
        // The text is set for a valid field too: the empty string clears a message left from an
        // earlier try, and run() finds the wrong fields by their non-empty messages.
        field->setErrorText(!error                                    ? QString()
                            : *error == RecipeFieldError::required ? texts.required()
                                                                   : texts.invalidNumber());
        if (error && !firstWrong) firstWrong = field;
    }
    return !firstWrong;
}

QCoro::Task<> RecipeRunSheet::run() {
    // Enter in a field can arrive while a request is in flight and the Run button is disabled, so
    // the guard has to be here as well. A failed request leaves poller_ null, so the user can try
    // again; a followed task blocks another run.
    if (running_ || poller_) co_return;
    if (!validate()) {
        // The keyboard goes to the first field to put right, not left on Run.
        for (const RecipeParam &param : recipe_.params)
            if (toolkit::TextField *field = fields_.value(param.name); field && !field->errorText().isEmpty()) {
                toolkit::keyboardTo(field->lineEdit());
                break;
            }
        co_return;
    }
    if (!api_) co_return;
    // The sheet may be closed and destroyed during the wait below. After a co_await none of its
    // members may be touched until this pointer has been tested.
    QPointer<RecipeRunSheet> self(this);
    running_ = true;
    error_ = nullptr;
    balanceTooLow_ = false;
    refresh();

    QString id = recipe_.id;
    std::optional<Json> params;
    std::optional<QString> text;
    // One of the two is sent: the free text when the recipe has no parameters, otherwise the
    // collected values. The other optional stays without a value.
    if (recipe_.params.isEmpty()) {
        text = freeText_->toPlainText();
    } else {
        QHash<QString, QString> typed;
        for (auto it = fields_.cbegin(); it != fields_.cend(); ++it) typed.insert(it.key(), it.value()->text());
        params = recipeValues(recipe_.params, typed, flags_);
    }
    std::optional<Task> started;
    try {
        started = co_await api_->runRecipe(std::move(id), std::move(params), std::move(text));
    } catch (...) {
        if (!self) co_return;
        const std::exception_ptr failure = std::current_exception();
        // A balance that is too low has its own notice, so error_ stays null and the two are not
        // shown together. started stays empty on failure, so the code below skips follow() and
        // enables Run again.
        balanceTooLow_ = AssistantErrors::isInsufficientBalance(failure);
        error_ = balanceTooLow_ ? nullptr : failure;
    }
    if (!self) co_return;
    if (started) follow(std::move(*started));
    running_ = false;
    refresh();
}

void RecipeRunSheet::follow(Task task) {
    const QPointer<AssistantApi> api = api_;
    poller_ = new TaskPoller([api](QString id) { return fetchTask(api, std::move(id)); }, task.id, nullptr,
                             this);
    poller_->interval = pollInterval;
    connect(poller_, &TaskPoller::changed, this, &RecipeRunSheet::refresh);
    watchServerNames();
    toolkit::fireAndForget(refreshWhenDone(poller_->done(), me_));
    // The signal and the done future are hooked up before this, so nothing that feed() or start()
    // reports is missed. The task fed here is the service's answer to the run, which spares
    // waiting for a first fetch.
    poller_->feed(std::move(task));
    poller_->start();
    // Emitted last, because the handler in showRecipeRun() asks the sheet for its poller and
    // awaits the done future.
    emit runStarted();
}

// Steps name tool servers by their connection names, which may arrive after the steps.
void RecipeRunSheet::watchServerNames() {
    ConnectionDirectory *found = toolkit::Scope<ConnectionDirectory>::of(this);
    // A directory already watched is not connected again, since a second connection would run
    // refresh() twice for each change.
    if (!found || found == directory_) return;
    directory_ = found;
    connect(found, &ConnectionDirectory::changed, this, &RecipeRunSheet::refresh);
}

QCoro::Task<> RecipeRunSheet::decide(bool approve) {
    // Stops when there is nothing to decide, and when an answer is already on its way: a second
    // click, or Reject after Approve, sends nothing.
    if (!poller_ || !poller_->task() || !poller_->task()->approval || deciding_ || !api_) co_return;
    QPointer<RecipeRunSheet> self(this);
    deciding_ = true;
    refresh();
    QString approvalId = poller_->task()->approval->id;
    std::exception_ptr failure;
    try {
        std::optional<Task> answer;
        if (approve)
            answer = co_await api_->approve(std::move(approvalId));
        else
            answer = co_await api_->reject(std::move(approvalId));
        // self is tested first: with the sheet gone, reading poller_ would touch a destroyed
        // object.
        if (self && poller_) poller_->feed(std::move(*answer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        error_ = failure;
        // Decided elsewhere or expired: show the task as the service has it now.
        if (AssistantErrors::isApprovalClosed(failure) && poller_ && api_) {
            QString taskId = poller_->taskId();
            std::optional<Task> now;
            // A failure of this second request is dropped, and the first one stays in error_ to be
            // shown.
            try {
                now = co_await api_->task(std::move(taskId));
            } catch (...) {
            }
            if (!self) co_return;
            if (now && poller_) poller_->feed(std::move(*now));
        }
    }
    // Cleared only after the second request as well, so no new decision can start while the task
    // is being fetched again.
    deciding_ = false;
    refresh();
}

void RecipeRunSheet::refresh() {
    form_->setVisible(!poller_);
    runButton_->setEnabled(!running_);
    taskView_->setVisible(poller_ != nullptr);
    const std::optional<Task> task = poller_ ? poller_->task() : std::nullopt;
    if (task) {
        steps_->setTask(*task);
        // Both are needed, because the card is built from the approval itself. The first refresh
        // that finds one creates the card, and later ones only update it. When the task no longer
        // waits, the card is deleted and the null lets a later approval get a new one. Position 1
        // puts it just below the steps, above the message.
        const bool awaiting = task->status == TaskStatus::awaitingApproval && task->approval;
        if (awaiting && !approval_) {
            approval_ = new ApprovalCard(
                *task->approval, [this] { toolkit::fireAndForget(decide(true)); },
                [this] { toolkit::fireAndForget(decide(false)); }, deciding_, taskView_);
            static_cast<QVBoxLayout *>(taskView_->layout())->insertWidget(1, approval_);
        } else if (awaiting) {
            approval_->setApproval(*task->approval);
            approval_->setDeciding(deciding_);
        } else if (approval_) {
            delete approval_;
            approval_ = nullptr;
        }
        const QString content = task->message ? task->message->content : QString();
        message_->setText(content);
        message_->setVisible(!content.isEmpty());
    }
    balanceNotice_->setVisible(balanceTooLow_);
    errorText_->setVisible(error_ != nullptr);
    if (error_) errorText_->setText(errorTextOf(this, error_));
}

void RecipeRunSheet::retranslate() {
    const AppStrings texts = AppStrings::of(this);
    runButton_->setText(texts.run());
    if (freeTextLabel_) freeTextLabel_->setText(texts.recipeText());
    if (error_) errorText_->setText(errorTextOf(this, error_));
    // Messages shown under the fields follow the language too.
    for (const RecipeParam &param : recipe_.params) {
        toolkit::TextField *field = fields_.value(param.name);
        // validate() writes the messages anew from the text as it stands now, so a field put right
        // since the last try loses its message here.
        if (field && !field->errorText().isEmpty()) validate();
    }
}

void RecipeRunSheet::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &colors = theme.colorScheme;
    toolkit::styleLabel(name_, theme.textTheme.titleLarge, colors.onSurface);
    toolkit::styleLabel(description_, theme.textTheme.bodyMedium, colors.onSurfaceVariant);
    if (freeTextLabel_) toolkit::styleLabel(freeTextLabel_, theme.textTheme.labelMedium, colors.onSurfaceVariant);
    toolkit::styleLabel(message_, theme.textTheme.bodyMedium, colors.onSurface);
    toolkit::styleLabel(errorText_, theme.textTheme.bodyMedium, colors.error);
    for (SettingSwitchRow *row : std::as_const(switches_)) row->restyle();
}

void RecipeRunSheet::changeEvent(QEvent *event) {
    // A change of locale counts as well as one of language. The event goes on to the base class in
    // either case, which does its own handling.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}
