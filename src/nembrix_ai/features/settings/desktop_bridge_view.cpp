/*
 * Builds the settings page for pairing this computer and controlling its local tool servers.
 * rebuild() throws away the whole content_ widget and lays out new cards from what DeviceService
 * answers at that moment. The controls start tasks on the service, and its changed signal leads
 * back to rebuild(), which reads the values again. Turning on code-running tools passes through a
 * confirmation dialog first, and adding a folder through the directory dialog. A refused folder's
 * message is kept in folderError_ because it has to outlive the widgets.
 */
#include "nembrix_ai/features/settings/desktop_bridge_view.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/server_registry.h"
#include "nembrix_ai/bridge/workspace_guard.h"
#include "nembrix_ai/features/settings/setting_switch_row.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "platform/file_selector_channel.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/modal.h"
#include "toolkit/model_switch.h"
#include "toolkit/scope.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Picks the texts by spec.key: rhino and sketchup have their own branches, and any other key ends
// in the last one. A new server in ServerRegistry therefore shows Blender's texts and link until
// it gets a branch here. The keys must differ between branches, since they become object names on
// one page and rebuild() finds controls by name.
BridgeServerTexts BridgeServerTexts::of(const AppStrings &t, const BridgeServerSpec &spec) {
    BridgeServerTexts out;
    const QString tools = spec.dangerousTools.join(QStringLiteral(", "));
    if (spec.key == QLatin1String("rhino")) {
        out.icon = QStringLiteral("architecture");
        out.body = t.bridgeRhinoBody(spec.version);
        out.reachableText = t.bridgeAppReachable(spec.name);
        out.unreachableText = t.bridgeRhinoUnreachable();
        out.allowTitle = t.bridgeAllowCodeTools(tools);
        out.allowBody = t.bridgeRhinoAllowCodeBody();
        out.allowWarning = t.bridgeRhinoAllowCodeWarning();
        out.allowKey = QStringLiteral("bridge-allow-code-rhino");
        out.setupTitle = t.bridgeRhinoSetupTitle();
        out.steps = {t.bridgeRhinoStep1(), t.bridgeRhinoStep2()};
        out.openLabel = t.bridgeRhinoOpenPlugin();
        out.openKey = QStringLiteral("bridge-open-rhino-plugin");
        out.link = ServerRegistry::rhinoPluginUrl;
    } else if (spec.key == QLatin1String("sketchup")) {
        out.icon = QStringLiteral("home_work");
        out.body = t.bridgeSketchupBody(spec.version);
        out.reachableText = t.bridgeAppReachable(spec.name);
        out.unreachableText = t.bridgeSketchupUnreachable();
        out.allowTitle = t.bridgeAllowCodeTools(tools);
        out.allowBody = t.bridgeSketchupAllowCodeBody();
        out.allowWarning = t.bridgeSketchupAllowCodeWarning();
        out.allowKey = QStringLiteral("bridge-allow-code-sketchup");
        out.setupTitle = t.bridgeSketchupSetupTitle();
        out.steps = {t.bridgeSketchupStep1(), t.bridgeSketchupStep2(), t.bridgeSketchupStep3()};
        out.openLabel = t.bridgeSketchupOpenPlugin();
        out.openKey = QStringLiteral("bridge-open-sketchup-plugin");
        out.link = ServerRegistry::sketchupReleasesUrl;
    } else {
        out.icon = QStringLiteral("view_in_ar");
        out.body = t.bridgeBlenderBody(spec.version);
        out.reachableText = t.bridgeBlenderReachable();
        out.unreachableText = t.bridgeBlenderUnreachable();
        out.allowTitle = t.bridgeAllowCode();
        out.allowBody = t.bridgeAllowCodeBody();
        out.allowWarning = t.bridgeAllowCodeWarning();
        out.allowKey = QStringLiteral("bridge-allow-code");
        out.setupTitle = t.bridgeSetupTitle();
        out.steps = {t.bridgeStep1(), t.bridgeStep2(), t.bridgeStep3()};
        out.openLabel = t.bridgeOpenAddon();
        out.openKey = QStringLiteral("bridge-open-addon");
        out.link = ServerRegistry::blenderAddonUrl;
    }
    return out;
}

namespace {

QLabel *label(const QString &text, const toolkit::TextStyle &style, const QColor &color, QWidget *parent,
              const QString &key = {}) {
    auto *l = new QLabel(text, parent);
    // Folder paths, device names and server errors reach these labels, so Qt must not take a text
    // with angle brackets for rich text and render it.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(style.font());
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    if (!key.isEmpty()) l->setObjectName(key);
    toolkit::keepAlignedToStart(l);
    return l;
}

toolkit::Card *card(QWidget *parent) {
    auto *c = new toolkit::Card(parent);
    c->setCut(toolkit::cuts::card);
    auto *column = new QVBoxLayout(c);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    return c;
}

// The cast is unchecked: w has to come from card(), which installs a QVBoxLayout.
QVBoxLayout *layoutOf(QWidget *w) { return static_cast<QVBoxLayout *>(w->layout()); }

// Turns a task with a result into one without, so that openExternal()'s bool can be dropped. Taken
// by value, the task lives in this coroutine's frame until it has finished.
QCoro::Task<> discard(QCoro::Task<bool> task) { co_await std::move(task); }

// Waits for the answer before touching the service. requestDangerous() returns while the dialog is
// still open, so the key is a copy, as a reference could dangle, and the service is a QPointer, as
// it may be gone when the answer comes.
QCoro::Task<> askThenAllow(QPointer<QWidget> context, QWidget *content, QPointer<DeviceService> service,
                           QString key) {
    toolkit::ModalOptions options;
    QWidget *where = context.data();
    const QVariant answer = co_await toolkit::showDialog(where, content, options);
    // Only an explicit yes; a dismissed dialog leaves the setting off.
    if (answer.isValid() && answer.toBool() && service) co_await service->setDangerousAllowed(key, true);
}

} // namespace

DesktopBridgeView::DesktopBridgeView(DeviceService *service, QWidget *parent) : QWidget(parent), service_(service) {
    setObjectName(QStringLiteral("desktop-bridge"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    if (service_) connect(service_, &DeviceService::changed, this, &DesktopBridgeView::rebuild);
    // Colours and fonts are copied into the widgets when they are made, so a theme change has to
    // make them again.
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &DesktopBridgeView::rebuild);
    rebuild();
}

// Replaces the page in a fixed order: note the focus, retire the old content, build and show the
// new, restore the focus. The focus is read first because hiding the old content takes it away.
void DesktopBridgeView::rebuild() {
    // The keyboard stays on the control it was on when that control is built again.
    QString focusedKey;
    if (QWidget *focus = QApplication::focusWidget(); focus && content_ && content_->isAncestorOf(focus))
        focusedKey = focus->objectName();
    // Hidden now but deleted later, because this call may come from a signal of one of the old
    // controls, and deleting at once could destroy the sender while it is still emitting. Until
    // then it stays in column_, which gives hidden widgets no room.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column_->addWidget(content_);
    // The service may be gone by now. pairingCard(), serverCard() and localFilesCard() dereference
    // it without asking, so the page stops here with empty content.
    if (!service_) {
        content_->show();
        return;
    }
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings t = AppStrings::of(this);
    column->addWidget(label(t.bridgeIntro(), theme.textTheme.bodyMedium, theme.colorScheme.onSurfaceVariant, content_,
                            QStringLiteral("bridge-intro")));
    column->addWidget(pairingCard());
    // Server cards need a paired device, while the setup cards below are shown either way. With
    // three specs, an unpaired page has the pairing card, the files card and three setup cards; a
    // paired one adds three server cards.
    if (service_->device())
        for (const BridgeServerSpec &spec : ServerRegistry::specs()) column->addWidget(serverCard(spec));
    // The folders can be chosen before pairing: the server starts with the bridge.
    column->addWidget(localFilesCard());
    for (const BridgeServerSpec &spec : ServerRegistry::specs()) column->addWidget(setupCard(spec));
    // Shown at once, not on the next turn of the event loop: no frame without the page.
    content_->show();
    // Searches only the new content, as the old one still exists with the same names. A control
    // that is not built again, such as the pair button after pairing, finds no match and the focus
    // is not moved.
    if (!focusedKey.isEmpty())
        if (auto *again = content_->findChild<QWidget *>(focusedKey)) again->setFocus(Qt::OtherFocusReason);
}

QWidget *DesktopBridgeView::pairingCard() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings t = AppStrings::of(this);
    DeviceService &service = *service_;
    const bool paired = service.device().has_value();
    auto *c = card(content_);
    c->setObjectName(QStringLiteral("bridge-pairing-card"));
    // The idle text stands while the service is not running. Otherwise an empty online() reads as
    // connecting, true as connected and false as disconnected. The line is shown only when paired.
    QString status = t.bridgeIdle();
    if (service.running()) {
        const std::optional<bool> online = service.online();
        status = !online ? t.bridgeConnecting() : *online ? t.bridgeConnected() : t.bridgeDisconnected();
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    auto *icon = new toolkit::IconView(paired ? QStringLiteral("link") : QStringLiteral("link_off"), 24, c);
    icon->setColor(paired && service.online().value_or(false) ? theme.colorScheme.primary
                                                              : theme.colorScheme.onSurfaceVariant);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(paired ? t.bridgePairedAs(service.device()->name) : t.bridgeNotPaired(),
                           theme.textTheme.bodyLarge, theme.colorScheme.onSurface, c, QStringLiteral("bridge-pairing")));
    if (paired)
        texts->addWidget(label(status, theme.textTheme.bodyMedium, theme.colorScheme.onSurfaceVariant, c,
                               QStringLiteral("bridge-status")));
    row->addLayout(texts, 1);
    layoutOf(c)->addLayout(row);
    if (service.planRequired())
        layoutOf(c)->addWidget(label(t.bridgePlanRequired(), theme.textTheme.bodySmall, theme.colorScheme.error, c,
                                     QStringLiteral("bridge-plan-required")));
    if (service.error())
        layoutOf(c)->addWidget(label(errorTextOf(this, service.error()), theme.textTheme.bodySmall,
                                     theme.colorScheme.error, c, QStringLiteral("bridge-error")));
    // The connections below end with the view, not with the service, so a click may come after the
    // service has gone; hence the weak pointer and the check in each handler.
    QPointer<DeviceService> target = service_;
    QPushButton *action;
    if (!paired) {
        action = toolkit::makeButton(t.bridgePair(), toolkit::ButtonVariant::filled, c, QStringLiteral("add_link"));
        action->setObjectName(QStringLiteral("bridge-pair"));
        // Pairing also needs ready(), while unpairing is held back only by busy(). The state is
        // fixed when the button is made and changes with the next rebuild().
        action->setEnabled(!service.busy() && service.ready());
        connect(action, &QPushButton::clicked, this, [target] {
            if (target) toolkit::fireAndForget(target->pair());
        });
    } else {
        action = toolkit::makeButton(t.bridgeUnpair(), toolkit::ButtonVariant::outlined, c, QStringLiteral("link_off"));
        action->setObjectName(QStringLiteral("bridge-unpair"));
        action->setEnabled(!service.busy());
        connect(action, &QPushButton::clicked, this, [target] {
            if (target) toolkit::fireAndForget(target->unpair());
        });
    }
    auto *actions = new QHBoxLayout;
    actions->addWidget(action);
    actions->addStretch(1);
    layoutOf(c)->addLayout(actions);
    return c;
}

// Shows one server in two parts: its switch, with state and reachability below it while enabled,
// and then the switch for its code-running tools, which is there even when the server is off.
// Names derived from the key, such as bridge-rhino-check, stay the same between rebuilds, so the
// focus can return.
QWidget *DesktopBridgeView::serverCard(const BridgeServerSpec &spec) {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings t = AppStrings::of(this);
    const BridgeServerTexts texts = BridgeServerTexts::of(t, spec);
    DeviceService &service = *service_;
    QPointer<DeviceService> target = service_;
    const QString key = spec.key;
    auto *c = card(content_);
    c->setObjectName(QStringLiteral("bridge-server-card-") + key);

    const bool enabled = service.isEnabled(key);
    auto *on = new SettingSwitchRow(QStringLiteral("bridge-") + key, c);
    on->setTexts(spec.name, texts.body);
    on->toggle()->setValue(enabled);
    // The handler only passes the wish to the service; the position is read from isEnabled() when
    // the card is built next.
    connect(on->toggle(), &toolkit::ModelSwitch::requested, this, [target, key](bool value) {
        if (target) toolkit::fireAndForget(target->setServerEnabled(key, value));
    });
    layoutOf(c)->addWidget(on);

    if (enabled) {
        const BridgeServerStatus status = service.statusOf(key);
        const QString serverKey = QStringLiteral("bridge-") + key + QStringLiteral("-server");
        // A stopped server gets no line. The other three states share one object name, since only
        // one of their labels exists at a time. The tool count is used only when running and the
        // error only when failed.
        switch (status.state) {
        case BridgeServerState::stopped: break;
        case BridgeServerState::starting:
            layoutOf(c)->addWidget(label(t.bridgeServerStarting(), theme.textTheme.bodySmall,
                                         theme.colorScheme.onSurfaceVariant, c, serverKey));
            break;
        case BridgeServerState::running:
            layoutOf(c)->addWidget(label(t.bridgeServerRunning(status.toolCount), theme.textTheme.bodySmall,
                                         theme.colorScheme.onSurfaceVariant, c, serverKey));
            break;
        case BridgeServerState::failed:
            layoutOf(c)->addWidget(label(t.bridgeServerFailed(status.error.value_or(QString())),
                                         theme.textTheme.bodySmall, theme.colorScheme.error, c, serverKey));
            break;
        }
        // An answer without a value is drawn like false, with the error icon and the unreachable
        // text. The check button below passes no key, so its call is the same from each card.
        const bool reachable = service.reachable(key).value_or(false);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = new toolkit::IconView(reachable ? QStringLiteral("check_circle") : QStringLiteral("error"), 20, c);
        icon->setColor(reachable ? theme.colorScheme.primary : theme.colorScheme.error);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(label(reachable ? texts.reachableText : texts.unreachableText, theme.textTheme.bodyMedium,
                             theme.colorScheme.onSurface, c, QStringLiteral("bridge-") + key + QStringLiteral("-reachable")),
                       1);
        auto *again = toolkit::makeButton(t.bridgeCheckAgain(), toolkit::ButtonVariant::text, c);
        again->setObjectName(QStringLiteral("bridge-") + key + QStringLiteral("-check"));
        connect(again, &QPushButton::clicked, this, [target] {
            if (target) toolkit::fireAndForget(target->checkReachability());
        });
        row->addWidget(again, 0, Qt::AlignVCenter);
        layoutOf(c)->addLayout(row);
    }

    auto *line = new QFrame(c);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QString());
    layoutOf(c)->addWidget(line);

    const bool allowed = service.dangerousAllowed(key);
    auto *code = new SettingSwitchRow(texts.allowKey, c);
    code->setTexts(texts.allowTitle, texts.allowBody);
    code->toggle()->setValue(allowed);
    if (allowed) {
        QPalette p = code->palette();
        p.setColor(QPalette::WindowText, theme.colorScheme.error);
        code->setPalette(p);
    }
    // Goes through requestDangerous() rather than straight to the service like the switch above,
    // because turning this on needs a confirmation.
    connect(code->toggle(), &toolkit::ModelSwitch::requested, this,
            [this, key](bool value) { requestDangerous(key, value); });
    layoutOf(c)->addWidget(code);
    return c;
}

// Switching off is sent at once; switching on asks first through askThenAllow(). Nothing is stored
// here, so a cancelled dialog leaves the service's value as it was. A key the registry does not
// know allows nothing.
void DesktopBridgeView::requestDangerous(const QString &key, bool on) {
    QPointer<DeviceService> target = service_;
    if (!target) return;
    if (!on) {
        toolkit::fireAndForget(target->setDangerousAllowed(key, false));
        return;
    }
    const BridgeServerSpec *spec = ServerRegistry::byKey(key);
    if (!spec) return;
    const AppStrings t = AppStrings::of(this);
    const BridgeServerTexts texts = BridgeServerTexts::of(t, *spec);
    // The second argument of each action is its answer: Cancel gives false and Allow gives true,
    // and askThenAllow() goes on only with true.
    QWidget *body = toolkit::makeDialogBody(
        t.bridgeAllowCodeTitle(), texts.allowWarning,
        {toolkit::DialogAction(t.cancel(), false),
         toolkit::DialogAction(t.bridgeAllow(), true, toolkit::ButtonVariant::filled,
                               QStringLiteral("bridge-allow-code-confirm"))});
    // The view itself is the dialog's context, not a widget inside content_, which a rebuild()
    // during the dialog would delete.
    QPointer<QWidget> context(this);
    QString serverKey = key;
    toolkit::fireAndForget(askThenAllow(context, body, target, serverKey));
}

QWidget *DesktopBridgeView::localFilesCard() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings t = AppStrings::of(this);
    DeviceService &service = *service_;
    QPointer<DeviceService> target = service_;
    auto *c = card(content_);
    c->setObjectName(QStringLiteral("bridge-files-card"));

    auto *on = new SettingSwitchRow(QStringLiteral("bridge-files"), c);
    on->setTexts(t.bridgeLocalFiles(), t.bridgeLocalFilesBody());
    on->toggle()->setValue(service.filesEnabled());
    connect(on->toggle(), &toolkit::ModelSwitch::requested, this, [target](bool value) {
        if (target) toolkit::fireAndForget(target->setFilesEnabled(value));
    });
    layoutOf(c)->addWidget(on);

    layoutOf(c)->addWidget(label(t.bridgeWorkspaces(), theme.textTheme.titleSmall, theme.colorScheme.onSurface, c,
                                 QStringLiteral("bridge-workspaces")));
    const QStringList folders = service.workspaces();
    // With files switched on, a missing folder is shown in the error colour; with files off the
    // same hint stays muted.
    if (folders.isEmpty())
        layoutOf(c)->addWidget(label(t.bridgeNoWorkspaces(), theme.textTheme.bodyMedium,
                                     service.filesEnabled() ? theme.colorScheme.error : theme.colorScheme.onSurfaceVariant,
                                     c, QStringLiteral("bridge-no-workspaces")));
    for (int i = 0; i < folders.size(); ++i) {
        // The handler captures the path, not the index, so it removes the folder its row showed
        // even if the list has changed since. Object names go by position: with A, B and C,
        // removing B makes bridge-remove-folder-1 the button of C, and a focus kept by rebuild()
        // lands there.
        const QString folder = folders[i];
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = new toolkit::IconView(QStringLiteral("folder"), 20, c);
        icon->setColor(theme.colorScheme.onSurfaceVariant);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(label(folder, theme.textTheme.bodyMedium, theme.colorScheme.onSurface, c,
                             QStringLiteral("bridge-workspace-%1").arg(i)),
                       1, Qt::AlignVCenter);
        auto *remove = toolkit::makeIconButton(QStringLiteral("close"), t.bridgeRemoveFolder(), c);
        remove->setObjectName(QStringLiteral("bridge-remove-folder-%1").arg(i));
        remove->setAccessibleName(t.bridgeRemoveFolder());
        connect(remove, &QToolButton::clicked, this, [target, folder] {
            if (target) toolkit::fireAndForget(target->removeWorkspace(folder));
        });
        row->addWidget(remove, 0, Qt::AlignVCenter);
        layoutOf(c)->addLayout(row);
    }
    // Kept in a member because each rebuild() makes new labels; the text stays until the callback
    // in addFolder() replaces or clears it.
    if (!folderError_.isEmpty())
        layoutOf(c)->addWidget(label(folderError_, theme.textTheme.bodySmall, theme.colorScheme.error, c,
                                     QStringLiteral("bridge-folder-error")));
    auto *add = toolkit::makeButton(t.bridgeAddFolder(), toolkit::ButtonVariant::outlined, c,
                                    QStringLiteral("create_new_folder"));
    add->setObjectName(QStringLiteral("bridge-add-folder"));
    connect(add, &QPushButton::clicked, this, &DesktopBridgeView::addFolder);
    auto *actions = new QHBoxLayout;
    actions->addWidget(add);
    actions->addStretch(1);
    layoutOf(c)->addLayout(actions);
    return c;
}

namespace {
// Hands the chosen directory to the service and reports through refused: a message when it was
// turned down, an empty one to clear an earlier message. This free function cannot reach the
// private folderError_, hence the callback. The view and the service may go away during a wait, so
// they are checked before they are used again.
QCoro::Task<> chooseFolder(QPointer<DesktopBridgeView> view, QPointer<DeviceService> service,
                           std::function<void(QString)> refused) {
    std::optional<QString> chosen;
    try {
        chosen = co_await platform::FileSelectorChannel().openDirectory();
    } catch (const std::exception &) {
        co_return; // no dialog on this desktop: nothing to add
    }
    // A dialog closed without a choice ends here, so an earlier refusal stays on the page.
    if (!chosen || !view || !service) co_return;
    try {
        // Only PathRefused becomes a message on the page; another exception passes out into the
        // task given to fireAndForget().
        co_await service->addWorkspace(QDir::toNativeSeparators(*chosen));
        if (view) refused(QString());
    } catch (const PathRefused &e) {
        if (view) refused(e.message);
    }
}
} // namespace

void DesktopBridgeView::addFolder() {
    QPointer<DesktopBridgeView> self(this);
    // An unchanged message skips the rebuild, for instance when a folder is accepted and there was
    // no refusal to clear.
    std::function<void(QString)> refused = [self](QString message) {
        if (!self || self->folderError_ == message) return;
        self->folderError_ = std::move(message);
        self->rebuild();
    };
    toolkit::fireAndForget(chooseFolder(self, service_, refused));
}

// Makes the numbered guide for one application, with a button that opens its link. It reads
// nothing from the service, so it is the same whether paired or not.
QWidget *DesktopBridgeView::setupCard(const BridgeServerSpec &spec) {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings t = AppStrings::of(this);
    const BridgeServerTexts texts = BridgeServerTexts::of(t, spec);
    auto *c = card(content_);
    c->setObjectName(QStringLiteral("bridge-setup-") + spec.key);
    layoutOf(c)->addWidget(label(texts.setupTitle, theme.textTheme.titleMedium, theme.colorScheme.onSurface, c));
    for (int i = 0; i < texts.steps.size(); ++i) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        // Index 0 reads "1." and so on; the fixed width lets the step texts start at the same
        // place, wrapped lines included.
        auto *number = label(QString::number(i + 1) + QLatin1Char('.'), theme.textTheme.bodyMedium,
                             theme.colorScheme.onSurfaceVariant, c);
        number->setFixedWidth(22);
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(label(texts.steps[i], theme.textTheme.bodyMedium, theme.colorScheme.onSurface, c), 1);
        layoutOf(c)->addLayout(row);
    }
    auto *open = toolkit::makeButton(texts.openLabel, toolkit::ButtonVariant::outlined, c, QStringLiteral("open_in_new"));
    open->setObjectName(texts.openKey);
    const QUrl link(texts.link);
    // The app services are looked up at the click, not when the card is built, and without them
    // the click does nothing. The link is captured by value because texts ends with setupCard().
    connect(open, &QPushButton::clicked, this, [this, link] {
        AppServices *hub = toolkit::Scope<AppServices>::of(this);
        if (!hub) return;
        QCoro::Task<bool> opening = hub->openExternal(link);
        toolkit::fireAndForget(discard(std::move(opening)));
    });
    auto *actions = new QHBoxLayout;
    actions->addWidget(open);
    actions->addStretch(1);
    layoutOf(c)->addLayout(actions);
    return c;
}
