#include "nembrix_ai/features/chat/screen/chat_body.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/balance/balance_too_low_notice.h"
#include "nembrix_ai/features/balance/free_limit_notice.h"
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/composer/attach_from_disk.h"
#include "nembrix_ai/features/chat/composer/chat_drop_target.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/controller_composer_chat.h"
#include "nembrix_ai/features/chat/composer/empty_home.h"
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"
#include "nembrix_ai/features/chat/message/read_aloud_controller.h"
#include "nembrix_ai/features/chat/screen/chat_column_insets.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "nembrix_ai/features/chat/screen/conversation_opener.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/models/model_picker_sheet.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/modal.h"
#include "toolkit/scope.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QWidget *centred(QWidget *child, QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *box = new QVBoxLayout(page);
    box->addStretch();
    box->addWidget(child, 0, Qt::AlignHCenter);
    box->addStretch();
    return page;
}

QCoro::Task<> ignoreResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

} // namespace

ChatBody::ChatBody(ChatController *controller, bool acceptsDrops, QWidget *parent)
    : QWidget(parent), acceptsDrops_(acceptsDrops) {
    setObjectName(QStringLiteral("chat-body"));
    // It takes no keyboard on a click: a click on a control inside that takes none (a suggestion
    // chip) leaves it where the user was typing.

    auto *content = new QWidget(this);
    stack_ = new QStackedLayout(content);

    auto *spinner = new toolkit::BusySpinner(32);
    spinner->setObjectName(QStringLiteral("chat-progress"));
    progressPage_ = centred(spinner, content);
    stack_->addWidget(progressPage_);

    errorPage_ = new QWidget(content);
    new QVBoxLayout(errorPage_);
    stack_->addWidget(errorPage_);

    homePage_ = new QWidget(content);
    auto *homeBox = new QVBoxLayout(homePage_);
    homeBox->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(homePage_);

    // The generated files of the messages come from the controller shown at the time; the side
    // panel and the names of tool servers from where the body stands when they are asked for
    // (it is made before it is placed).
    const QPointer<ChatBody> self(this);
    MessageServices services;
    services.loadFile = [self](const QString &fileId) {
        if (self && self->controller_) return self->controller_->fileBytes(fileId);
        return QtFuture::makeExceptionalFuture<QByteArray>(
            std::make_exception_ptr(std::runtime_error("the chat is gone")));
    };
    services.openInPanel = [self](const QString &title, const std::optional<QString> &language, const QString &code) {
        SidePanelController *panel = self ? toolkit::Scope<SidePanelController>::of(self.data()) : nullptr;
        if (panel) panel->open(title, language.value_or(QString()), code);
    };
    services.serverNames = [self](const std::optional<QString> &server) {
        return self ? self->serverName(server) : server.value_or(QString());
    };

    listPage_ = new QWidget(content);
    auto *listBox = new QVBoxLayout(listPage_);
    listBox->setContentsMargins(0, 0, 0, 0);
    listBox->setSpacing(0);
    viewHost_ = new QWidget(listPage_);
    auto *hostBox = new QVBoxLayout(viewHost_);
    hostBox->setContentsMargins(0, 0, 0, 0);
    view_ = new ChatView(services, viewHost_);
    hostBox->addWidget(view_);
    jump_ = toolkit::makeIconButton(QStringLiteral("arrow_downward"), AppStrings::of(this).scrollToBottom(), viewHost_);
    jump_->setObjectName(QStringLiteral("scroll-to-bottom"));
    jump_->setFixedSize(40, 40);
    restyleJump();
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ChatBody::restyleJump);
    jump_->hide();
    connect(jump_, &QToolButton::clicked, this, &ChatBody::jumpToEnd);
    viewHost_->installEventFilter(this);
    listBox->addWidget(viewHost_, 1);
    listBottom_ = new QWidget(listPage_);
    listBottomLayout_ = new QVBoxLayout(listBottom_);
    listBottomLayout_->setSpacing(0);
    listBox->addWidget(listBottom_);
    listPage_->installEventFilter(this);
    stack_->addWidget(listPage_);
    connect(view_, &ChatView::offsetChanged, this, &ChatBody::updateJump);

    bottom_ = new QWidget(listBottom_);
    bottomLayout_ = new QVBoxLayout(bottom_);
    bottomLayout_->setContentsMargins(0, 0, 0, 12);
    bottomLayout_->setSpacing(8);
    notices_ = new QWidget(bottom_);
    notices_->setObjectName(QStringLiteral("chat-notices"));
    auto *noticeBox = new QVBoxLayout(notices_);
    noticeBox->setContentsMargins(4, 0, 4, 0);
    noticeBox->setSpacing(4);
    balance_ = new BalanceTooLowNotice(notices_);
    freeLimit_ = new FreeLimitNotice(QString(), notices_);
    error_ = new QLabel(notices_);
    error_->setObjectName(QStringLiteral("chat-error"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    for (QWidget *w : {balance_, static_cast<QWidget *>(freeLimit_), static_cast<QWidget *>(error_)}) {
        w->hide();
        noticeBox->addWidget(w);
    }
    bottomLayout_->addWidget(notices_);
    // A message bar may say what the error line says (both from a lost service): it stands above both.
    toolkit::SnackBarHost::keepClear(notices_);
    listBottomLayout_->addWidget(bottom_);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (acceptsDrops_) {
        auto *drop = new ChatDropTarget(content, [self = QPointer<ChatBody>(this)](const QStringList &paths) {
            if (!self || !self->composerChat_) return;
            toolkit::fireAndForget(attachDropped(QPointer<ComposerChat>(self->composerChat_), paths));
        });
        outer->addWidget(drop);
    } else {
        outer->addWidget(content);
    }

    readAloud_ = ReadAloudController::of(this);
    setController(controller);
    connect(qApp, &QApplication::focusChanged, this, &ChatBody::focusMoved);
}

ChatBody::~ChatBody() {
    // Focus moves while the children go; they are no longer this body's business.
    disconnect(qApp, nullptr, this, nullptr);
    stopReading();
    detach();
}

ComposerField *ChatBody::composerField() const {
    return composer_ ? composer_->field() : nullptr;
}

void ChatBody::setController(ChatController *controller) {
    if (controller == controller_ && composer_) return;
    if (controller_) stopReading();
    detach();
    controller_ = controller;
    attach();
}

void ChatBody::detach() {
    ++generation_;
    if (approval_) {
        view_->setStatusView(approvalFor_, nullptr);
        delete approval_;
    }
    if (controller_) controller_->disconnect(this);
    view_->clear();
    seenCount_ = 0;
    seenLength_ = 0;
}

void ChatBody::attach() {
    makeComposer();
    if (!controller_) return;
    ChatController *c = controller_;
    connect(c, &ChatController::changed, this, &ChatBody::refresh);
    connect(c, &ChatController::messagesReset, view_, &ChatView::reset);
    connect(c, &ChatController::messageChanged, view_, [this](int index) { view_->refresh(index); });
    connect(c, &ChatController::messageTextAppended, view_, [this](int index, const QString &) { view_->refresh(index); });
    ChatView::Source source;
    source.count = [this] { return controller_ ? controller_->messageCount() : 0; };
    source.message = [this](int i) -> const Message & { return controller_->messageAt(i); };
    source.input = [this](int i) { return inputOf(i); };
    view_->setSource(std::move(source));
    refresh();
}

void ChatBody::makeComposer() {
    // The text typed so far survives a change of chat.
    const QString text = composerField() ? composerField()->toPlainText() : QString();
    const bool focused = composerField() && composerField()->hasFocus();
    delete composer_;
    composer_ = nullptr;
    delete composerChat_;
    composerChat_ = nullptr;
    composerChat_ = new ControllerComposerChat(controller_, this);
    QPointer<ChatBody> self(this);
    composer_ = new Composer(
        composerChat_, [self] { if (self) toolkit::fireAndForget(self->send()); },
        [self] { if (self) self->pickFiles(); },
        [self] { return self && self->controller_ && self->controller_->startEditLast(); }, bottom_);
    bottomLayout_->addWidget(composer_);
    if (!text.isEmpty()) composer_->field()->replaceText(text, int(text.size()));
    if (focused) composer_->field()->setFocus();
}

// ---- Build.

void ChatBody::refresh() {
    ChatController *c = controller_;
    if (!c) return;
    followEnd();
    const bool empty = c->messageCount() == 0;
    if (c->loading() && empty) showState(Shown::progress);
    else if (c->loadError() && empty) showState(Shown::error);
    else if (empty) showState(Shown::emptyHome);
    else showState(Shown::list);
    refreshNotices();
    refreshApproval();
    view_->refresh();
}

ApprovalCard *ChatBody::approvalCard() const {
    return approval_;
}

// The approval card lives with the body and is placed by the view over its message.
void ChatBody::refreshApproval() {
    ChatController *c = controller_;
    static const std::optional<Task> none;
    // The poller's own task, not a copy: a task may carry arguments of megabytes.
    const std::optional<Task> &task = c->poller() ? c->poller()->task() : none;
    const bool waits = task && task->approval && task->status == TaskStatus::awaitingApproval && c->activeId() &&
                       c->startedAt();
    if (!waits) {
        if (approval_) {
            view_->setStatusView(approvalFor_, nullptr);
            approval_->deleteLater();
            approval_ = nullptr;
        }
        return;
    }
    if (approval_ && approvalFor_ == *c->activeId()) {
        approval_->setApproval(*task->approval);
        approval_->setDeciding(c->deciding());
        return;
    }
    if (approval_) {
        view_->setStatusView(approvalFor_, nullptr);
        approval_->deleteLater();
    }
    const QPointer<ChatController> cc(c);
    approval_ = new ApprovalCard(
        *task->approval, [cc] { if (cc) toolkit::fireAndForget(cc->approve()); },
        [cc] { if (cc) toolkit::fireAndForget(cc->reject()); }, c->deciding());
    approvalFor_ = *c->activeId();
    view_->setStatusView(approvalFor_, approval_);
}

void ChatBody::showState(Shown shown) {
    const bool changed = shown != shown_;
    shown_ = shown;
    // Moving the composer between pages hides it for a moment, and Qt hands its focus along
    // the chain (a suggestion chip, then a message button, at last a sidebar row): it is
    // given back below.
    QWidget *focus = QApplication::focusWidget();
    const QPointer<QWidget> keyboardInComposer = focus && bottom_->isAncestorOf(focus) ? focus : nullptr;
    if (shown == Shown::error) {
        // A new failure makes a new view.
        const std::exception_ptr failure = controller_->loadError();
        auto *current = qobject_cast<ErrorRetry *>(errorView_);
        if (!current || current->error() != failure) {
            delete errorView_;
            QPointer<ChatController> c = controller_;
            errorView_ = new ErrorRetry(failure, [c] {
                if (c) toolkit::fireAndForget(c->load());
            });
            errorView_->setObjectName(QStringLiteral("chat-load-error"));
            static_cast<QVBoxLayout *>(errorPage_->layout())->addWidget(errorView_, 0, Qt::AlignCenter);
        }
    }
    if (shown == Shown::emptyHome && !home_) {
        home_ = new EmptyHome(bottom_, [self = QPointer<ChatBody>(this)](const QString &text) {
            if (self) self->suggest(text);
        });
        homePage_->layout()->addWidget(home_);
    } else if (shown != Shown::emptyHome && home_ && bottom_->parentWidget() != listBottom_) {
        listBottomLayout_->addWidget(bottom_);
        bottom_->show();
    }
    if (shown != Shown::emptyHome && home_) {
        home_->deleteLater();
        home_ = nullptr;
    }
    QWidget *page = shown == Shown::progress ? progressPage_
                    : shown == Shown::error  ? errorPage_
                    : shown == Shown::emptyHome ? homePage_
                                                : listPage_;
    if (stack_->currentWidget() != page) stack_->setCurrentWidget(page);
    if (keyboardInComposer && keyboardInComposer->isVisible() && !keyboardInComposer->hasFocus())
        keyboardInComposer->setFocus(Qt::OtherFocusReason);
    if (changed && shown == Shown::list) placeJump();
    takeArrivalFocus();
}

void ChatBody::refreshNotices() {
    ChatController *c = controller_;
    balance_->setVisible(c->balanceTooLow());
    freeLimit_->setScope(c->freeLimitScope().value_or(QString()));
    freeLimit_->setVisible(c->freeLimit());
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    if (c->error()) {
        error_->setText(errorTextOf(this, c->error()));
        error_->setFont(theme.textTheme.bodyMedium.font());
        QPalette p = error_->palette();
        p.setColor(QPalette::WindowText, theme.colorScheme.error);
        error_->setPalette(p);
    }
    error_->setVisible(bool(c->error()));
    notices_->setVisible(c->balanceTooLow() || c->freeLimit() || c->error());
}

MessageBubbleInput ChatBody::inputOf(int index) const {
    ChatController *c = controller_;
    const Message &m = c->messageAt(index);
    MessageBubbleInput in;
    in.message = m;
    in.active = c->activeId() == m.id;
    in.editing = c->editingId() == m.id && !c->busy();
    in.editDraft = c->editDraft();
    in.status = statusOf(m);

    const QPointer<ChatController> cc(c);
    const QPointer<ChatBody> self(const_cast<ChatBody *>(this));
    const QString id = m.id;
    // The message as the controller holds it when the action runs.
    const auto current = [cc, id]() -> std::optional<Message> {
        const int i = cc ? cc->indexOfMessage(id) : -1;
        if (i < 0) return std::nullopt;
        return cc->messageAt(i);
    };
    MessageActions &a = in.actions;
    if (!c->busy())
        a.onStronger = [cc, current] {
            if (const std::optional<Message> msg = current()) toolkit::fireAndForget(ignoreResult(cc->retryStronger(*msg)));
        };
    if (c->canRegenerate(m))
        a.onRegenerate = [cc, current] {
            if (const std::optional<Message> msg = current()) toolkit::fireAndForget(ignoreResult(cc->regenerate(*msg)));
        };
    if (c->canEdit(m))
        a.onEdit = [cc, current] {
            if (const std::optional<Message> msg = current()) cc->startEdit(*msg);
        };
    a.onEditCancel = [cc, self] {
        if (cc) cc->cancelEdit();
        if (self) self->focusComposer();
    };
    a.onEditSubmit = [self, id](const QString &text) {
        if (self) toolkit::fireAndForget(self->submitEdit(id, text));
    };
    if (c->canFork(m))
        a.onFork = [self, id] {
            if (self) toolkit::fireAndForget(self->fork(id));
        };
    if (c->canUndo(m))
        a.onUndo = [self] {
            if (self) toolkit::fireAndForget(self->undo());
        };
    return in;
}

std::optional<TurnStatus> ChatBody::statusOf(const Message &message) const {
    ChatController *c = controller_;
    static const std::optional<Task> none;
    // Asked for every message: the task (which may carry arguments of megabytes) is looked at in
    // place, and copied only into the active message's status.
    const std::optional<Task> &task = c->poller() && c->activeId() == message.id ? c->poller()->task() : none;
    const bool approvalWaits = task && task->approval && task->status == TaskStatus::awaitingApproval;
    if (c->activeId() == message.id && c->startedAt() && (c->busy() || approvalWaits)) {
        if (!c->poller() && !message.content.isEmpty()) return std::nullopt; // the text speaks for itself
        TurnStatus s;
        s.startedAt = c->startedAt();
        s.task = task;
        if (approvalWaits && approval_ && approvalFor_ == message.id)
            s.viewHeight = [card = approval_](int width) {
                if (!card) return 0;
                return card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
            };
        return s;
    }
    if (const std::optional<TurnRecord> record = c->turnRecord(message.id)) {
        TurnStatus s;
        s.elapsed = record->elapsed;
        s.task = record->task;
        return s;
    }
    return std::nullopt;
}

// ---- Keeping the end in view.

bool ChatBody::nearEnd() const {
    if (view_->count() == 0) return true;
    return view_->maxOffset() - view_->offset() <= nearEndDistance;
}

void ChatBody::followEnd() {
    ChatController *c = controller_;
    const int count = c->messageCount();
    const qsizetype length = count ? c->messageAt(count - 1).content.size() : 0;
    if (count == seenCount_ && length == seenLength_) return;
    const bool stick = count > seenCount_ || nearEnd();
    seenCount_ = count;
    seenLength_ = length;
    const quint64 generation = generation_;
    QTimer::singleShot(0, this, [this, stick, generation] {
        if (generation == generation_) settleEnd(stick, settleFrames);
    });
}

void ChatBody::settleEnd(bool stick, int n) {
    if (shown_ != Shown::list || view_->count() == 0) return;
    view_->flush();
    if (stick && view_->offset() < view_->maxOffset()) {
        view_->setOffset(view_->maxOffset());
        if (n > 1) {
            // Heights found while painting may still move the end for a few frames.
            const quint64 generation = generation_;
            // A reader who scrolls away meanwhile is left where they went.
            QTimer::singleShot(ChatView::tickMs, this, [this, n, generation] {
                if (generation == generation_) settleEnd(view_->followsEnd(), n - 1);
            });
        }
    }
    updateJump();
}

void ChatBody::updateJump() {
    const bool show = shown_ == Shown::list && !nearEnd();
    if (show == showJump_) return;
    showJump_ = show;
    jump_->setVisible(show);
    if (show) placeJump();
}

void ChatBody::placeJump() {
    jump_->move((viewHost_->width() - jump_->width()) / 2, viewHost_->height() - jump_->height() - 16);
    jump_->raise();
}

// A tonal button: it stands over the messages, so it carries its own fill.
void ChatBody::restyleJump() {
    const toolkit::ColorScheme &c = toolkit::Theme::of(this).colorScheme;
    jump_->setProperty(toolkit::styleProps::iconFill, c.secondaryContainer);
    jump_->setProperty(toolkit::styleProps::iconColor, c.onSecondaryContainer);
    jump_->update();
}

void ChatBody::jumpToEnd() {
    view_->animateTo(view_->maxOffset(), jumpMs);
}

void ChatBody::stopReading() {
    ReadAloudController *reader = readAloud_;
    if (!reader || !reader->speakingId() || !controller_) return;
    QStringList ids;
    for (const Message &m : controller_->messageList()) ids.append(m.id);
    // After this step, so that it never runs inside the controller's change.
    QTimer::singleShot(0, reader, [reader = QPointer<ReadAloudController>(reader), ids] {
        if (reader) toolkit::fireAndForget(reader->stopFor(ids));
    });
}

bool ChatBody::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize) {
        if (watched == viewHost_) placeJump();
        if (watched == listPage_) {
            const QMargins m = chatColumnInsets(listPage_->width());
            listBottomLayout_->setContentsMargins(m.left(), 0, m.right(), 0);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatBody::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && controller_ && controller_->streaming()) {
        controller_->stop();
        event->accept();
        return;
    }
    event->ignore();
}

void ChatBody::focusComposer() {
    if (composerField() && composerField()->isVisible()) composerField()->setFocus(Qt::OtherFocusReason);
}

// The chat comes on screen (opened, or a page above it closed): its composer takes the keyboard
// once it is shown, so that what the user types next lands in it. A chat still loading shows it
// only when the messages are there, and a page that closes leaves the keyboard on whatever Qt
// finds first (the page's Back arrow, the sidebar's first button).
void ChatBody::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return; // the window came back: Qt gives it its focus again
    // After the page that was above has handed the keyboard on.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) return;
        focusOnArrival_ = true;
        focusAtArrival_ = QApplication::focusWidget();
        takeArrivalFocus();
    });
}

// Unless the keyboard is in a field of the chat already (the composer, a message's editor), or
// in another field the user went to meanwhile (the search), or a dialog stands above the chat. A
// button of the chat that had it (the one that opened the page) gives it up.
void ChatBody::takeArrivalFocus() {
    if (!focusOnArrival_ || (shown_ != Shown::emptyHome && shown_ != Shown::list)) return;
    focusOnArrival_ = false;
    QWidget *focus = QApplication::focusWidget();
    const bool field = focus && focus->isVisible() && focus->testAttribute(Qt::WA_InputMethodEnabled);
    const bool typing = field && (isAncestorOf(focus) || focus != focusAtArrival_);
    if (typing || !isVisible() || toolkit::ModalOverlay::topOf(window())) return;
    focusComposer();
}

// A control that goes away under the keyboard (an approval card once decided, the actions of a
// message bound anew, a button disabled while the turn runs) makes Qt hand the focus along its
// chain, to whatever comes next: another message's button, or out of the chat to the sidebar's
// first button (a row redrawn hands it along once per button). After such a chain of moves the
// keyboard goes back to the control it started from when that is there again (a row of actions
// redrawn), else to the composer. Focus that the user moved (a click elsewhere, Tab, another
// window) left a control that is still there, and stays where it went; so does focus that the
// chat placed itself (an editor opening) after Qt had moved it.
void ChatBody::focusMoved(QWidget *old, QWidget *now) {
    if (!old || old == now || !isAncestorOf(old)) return;
    const bool gone = !old->isVisible() || !old->isEnabled();
    if (!lostFocus_.pending) {
        // A control deleted under the keyboard leaves it to nobody; it is found gone later.
        if (!gone && now) return;
        lostFocus_ = {old, old->objectName(), now, gone, true, false};
        QTimer::singleShot(0, this, &ChatBody::restoreFocus);
        return;
    }
    lostFocus_.arrived = now;
    if (!gone) lostFocus_.placed = true;
}

void ChatBody::restoreFocus() {
    const LostFocus lost = std::exchange(lostFocus_, LostFocus{});
    if ((lost.from && !lost.gone) || lost.placed) return;
    if (QApplication::focusWidget() != lost.arrived.data() || !isVisible()) return;
    if (toolkit::ModalOverlay::topOf(window())) return;
    if (lost.from && lost.from->isVisible() && lost.from->isEnabled() && lost.from->objectName() == lost.key)
        lost.from->setFocus(Qt::OtherFocusReason);
    else
        focusComposer();
}

QString ChatBody::serverName(const std::optional<QString> &server) {
    ConnectionDirectory *found = toolkit::Scope<ConnectionDirectory>::of(this);
    if (found != directory_) {
        if (directory_) disconnect(directory_, nullptr, view_, nullptr);
        directory_ = found;
        // Names that arrive after the steps were laid out change the steps' text and height.
        if (found) connect(found, &ConnectionDirectory::changed, view_, &ChatView::relayout);
    }
    if (!found) return server.value_or(QString());
    found->ensureLoaded();
    return found->nameOf(server);
}

// ---- Actions.

QCoro::Task<> ChatBody::send() {
    ComposerField *field = composerField();
    if (!field || !controller_) co_return;
    const QString text = field->toPlainText();
    if (text.trimmed().isEmpty()) co_return;
    QPointer<ChatBody> self(this);
    QPointer<ChatController> c = controller_;
    const quint64 generation = generation_;
    field->replaceText(QString(), 0);
    QString sent = text;
    const bool ok = co_await c->send(sent);
    if (!self || generation != generation_) co_return;
    if (!ok && composerField() && composerField()->toPlainText().isEmpty())
        composerField()->replaceText(text, int(text.size()));
    focusComposer();
    if (ok || !c || !c->modelNoVision()) co_return;
    ModelsController *models = toolkit::Scope<ModelsController>::of(this);
    ModelCatalog catalog = models ? models->catalog() : ModelCatalog{};
    QString current = QStringLiteral("auto");
    QString note = errorTextOf(this, c->error());
    QWidget *context = this;
    const std::optional<QString> chosen = co_await showModelPicker(context, catalog, current, note);
    if (chosen && c) c->selectModel(*chosen);
}

void ChatBody::pickFiles() {
    if (!composerChat_) return;
    // Attaching comes before typing the message: the keyboard goes to the composer once the dialog closes.
    toolkit::fireAndForget([](QPointer<ChatBody> self, QPointer<ComposerChat> chat) -> QCoro::Task<> {
        co_await pickAttachments(chat);
        if (self) toolkit::keyboardTo(self->composerField());
    }(QPointer<ChatBody>(this), QPointer<ComposerChat>(composerChat_)));
}

void ChatBody::suggest(const QString &text) {
    if (!composerField()) return;
    composerField()->replaceText(text, int(text.size()));
    focusComposer();
}

QCoro::Task<> ChatBody::submitEdit(QString messageId, QString text) {
    QPointer<ChatBody> self(this);
    QPointer<ChatController> c = controller_;
    const int index = c ? c->indexOfMessage(messageId) : -1;
    if (index < 0) co_return;
    Message message = c->messageAt(index);
    co_await c->edit(message, text);
    if (self && c == self->controller_ && c && !c->editingId()) self->focusComposer();
}

QCoro::Task<> ChatBody::undo() {
    QPointer<ChatBody> self(this);
    QPointer<ChatController> c = controller_;
    if (!c) co_return;
    const std::optional<UndoneTurn> turn = co_await c->undoLastTurn();
    if (!turn || !self || c != self->controller_ || !self->composerField()) co_return;
    ComposerField *field = self->composerField();
    const QString old = field->toPlainText();
    const QString text = old.trimmed().isEmpty() ? turn->content : turn->content + QStringLiteral("\n\n") + old;
    field->replaceText(text, int(text.size()));
    self->focusComposer();
}

QCoro::Task<> ChatBody::fork(QString messageId) {
    QPointer<ChatBody> self(this);
    QPointer<ChatController> c = controller_;
    const int index = c ? c->indexOfMessage(messageId) : -1;
    if (index < 0) co_return;
    Message message = c->messageAt(index);
    QString id;
    std::exception_ptr failure;
    try {
        id = co_await c->fork(message);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        toolkit::sayNow(self, errorTextOf(self, failure));
        co_return;
    }
    if (id.isEmpty()) co_return;
    if (auto *list = toolkit::Scope<ConversationListController>::of(self)) toolkit::fireAndForget(list->refresh());
    if (ConversationOpener *opener = toolkit::Scope<ConversationOpener>::of(self); opener && opener->open)
        opener->open(id);
}
