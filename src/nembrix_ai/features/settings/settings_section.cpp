/*
 * Maps a section to its name, label, icon and content, and decides from the scope of a widget
 * which sections are present. makeSettingsSectionContent() looks the services up from the parent
 * and hands them to the section's widget, so the parent must already stand where that scope can be
 * seen. Services may be absent: the account, assistant and desktop widgets check for a null hub
 * and then leave out cards or ignore clicks. The account widget follows a shared controller, while
 * the assistant widget creates its own and disposes them.
 */
#include "nembrix_ai/features/settings/settings_section.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/update_tile.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/balance/balance_card.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/desktop/desktop_settings_tile.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_section.h"
#include "nembrix_ai/features/settings/desktop_bridge_view.h"
#include "nembrix_ai/features/settings/memory_controller.h"
#include "nembrix_ai/features/settings/memory_section.h"
#include "nembrix_ai/features/settings/settings_row.h"
#include "nembrix_ai/features/settings/theme_mode_section.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/nembrix_delete_account_screen.h"
#include "nembrix_auth/ui/nembrix_set_password_sheet.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

// These names are untranslated and end up in object names such as settings-nav-account and
// settings-page-account, so changing one changes those too. The switch has no default, which lets
// a compiler warn about a section without a case; the return after it serves values outside the
// enum.
QString settingsSectionName(SettingsSection section) {
    switch (section) {
    case SettingsSection::account: return QStringLiteral("account");
    case SettingsSection::assistant: return QStringLiteral("assistant");
    case SettingsSection::appearance: return QStringLiteral("appearance");
    case SettingsSection::desktop: return QStringLiteral("desktop");
    case SettingsSection::desktopBridge: return QStringLiteral("desktopBridge");
    }
    return {};
}

QString settingsSectionLabel(const AppStrings &strings, SettingsSection section) {
    switch (section) {
    case SettingsSection::account: return strings.account();
    case SettingsSection::assistant: return strings.settingsAssistant();
    case SettingsSection::appearance: return strings.settingsAppearance();
    case SettingsSection::desktop: return strings.desktopTitle();
    case SettingsSection::desktopBridge: return strings.desktopBridge();
    }
    return {};
}

QString settingsSectionIcon(SettingsSection section) {
    switch (section) {
    case SettingsSection::account: return QStringLiteral("person_outline");
    case SettingsSection::assistant: return QStringLiteral("auto_awesome");
    case SettingsSection::appearance: return QStringLiteral("palette");
    case SettingsSection::desktop: return QStringLiteral("desktop_windows");
    case SettingsSection::desktopBridge: return QStringLiteral("computer");
    }
    return {};
}

// The order here is the order on screen. The first three are unconditional; desktop needs a hub
// with an updater or a desktop controller, and the bridge needs its service. Without a hub but
// with the service the result is account, assistant, appearance, desktopBridge.
QList<SettingsSection> settingsSectionsOf(const QWidget *context) {
    QList<SettingsSection> out{SettingsSection::account, SettingsSection::assistant, SettingsSection::appearance};
    const AppServices *hub = toolkit::Scope<AppServices>::of(context);
    if (hub && (hub->updater() || hub->desktop())) out.append(SettingsSection::desktop);
    if (toolkit::Scope<DeviceService>::of(context)) out.append(SettingsSection::desktopBridge);
    return out;
}

namespace {

QVBoxLayout *columnOf(QWidget *widget, int spacing = 0) {
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Callers add their rows through card->layout(), which is the column installed here.
toolkit::Card *cardOf(QWidget *parent) {
    auto *card = new toolkit::Card(parent);
    card->setCut(toolkit::cuts::card);
    columnOf(card);
    return card;
}

// Profile, balance, password, sign-out and account deletion.
class AccountSection : public QWidget {
public:
    AccountSection(AppServices *hub, MeController *me, QWidget *parent) : QWidget(parent), hub_(hub), me_(me) {
        setObjectName(QStringLiteral("settings-account"));
        const AppStrings t = AppStrings::of(parent);
        auto *column = columnOf(this);

        // Profile, balance and the gaps below them share one block, so hiding it while there is no
        // account data leaves no empty space above the actions.
        meBlock_ = new QWidget(this);
        auto *meColumn = columnOf(meBlock_);
        auto *profileCard = cardOf(meBlock_);
        profile_ = new SettingsRow(QStringLiteral("person"), QString(), profileCard);
        profile_->setObjectName(QStringLiteral("settings-profile"));
        profile_->setInteractive(false);
        profileCard->layout()->addWidget(profile_);
        meColumn->addWidget(profileCard);
        meColumn->addSpacing(12);
        // Starts with an empty balance; refresh() puts in the real one before the block becomes
        // useful.
        balance_ = new BalanceCard(Balance(), std::nullopt, meBlock_);
        meColumn->addWidget(balance_);
        meColumn->addSpacing(12);
        column->addWidget(meBlock_);

        auto *actions = cardOf(this);
        auto *password = new SettingsRow(QStringLiteral("key"), t.setPassword(), actions);
        password->setObjectName(QStringLiteral("settings-set-password"));
        actions->layout()->addWidget(password);
        auto *signOut = new SettingsRow(QStringLiteral("logout"), t.signOut(), actions);
        signOut->setObjectName(QStringLiteral("settings-sign-out"));
        actions->layout()->addWidget(signOut);
        column->addWidget(actions);
        column->addSpacing(24);

        auto *danger = cardOf(this);
        auto *remove = new SettingsRow(QStringLiteral("delete"), t.deleteAccount(), danger);
        remove->setObjectName(QStringLiteral("settings-delete-account"));
        remove->setSubtitle(t.deleteAccountHint());
        danger->layout()->addWidget(remove);
        column->addWidget(danger);

        connect(password, &QAbstractButton::clicked, this, [this] { openPasswordSheet(); });
        connect(signOut, &QAbstractButton::clicked, this, [this] { startSignOut(); });
        connect(remove, &QAbstractButton::clicked, this, [this] { openDeletion(); });
        // The row stores the accent as a fixed colour, and its own theme handling would apply the
        // old one again. The new theme's error colour therefore has to be handed over here.
        connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this, remove] {
            remove->setAccent(toolkit::Theme::of(this).colorScheme.error);
        });
        remove->setAccent(toolkit::Theme::of(this).colorScheme.error);
        if (me_) connect(me_, &MeController::changed, this, [this] { refresh(); });
        // The controller may have its data already, in which case no further change signal is due;
        // this call shows what is there.
        refresh();
    }

private:
    // Without a hub, or while the answer is unknown, the account counts as having a password.
    bool hasPassword() const { return hub_ ? hub_->hasPassword().value_or(true) : true; }

    void refresh() {
        const std::optional<Me> me = me_ ? me_->me() : std::nullopt;
        meBlock_->setVisible(me.has_value());
        if (!me) return;
        // A name of two spaces trims to nothing, so the email becomes the title and still stands
        // in the subtitle as well. A tenant name that isn't blank goes on a second line of the
        // subtitle.
        profile_->setTitle(me->userName.trimmed().isEmpty() ? me->userEmail : me->userName);
        QString subtitle = me->userEmail;
        if (!me->tenantName.trimmed().isEmpty()) subtitle += QLatin1Char('\n') + me->tenantName;
        profile_->setSubtitle(subtitle);
        balance_->setAccount(me->balance, me->plan);
    }

    void openPasswordSheet() {
        if (!hub_) return;
        // The task yields a bool nobody here needs; ignoreResult() wraps it in a task without a
        // value for fireAndForget(). It takes the task by value, so the wrapper's frame keeps it
        // alive until the sheet is done.
        QCoro::Task<bool> sheet = showNembrixSetPasswordSheet(this, &hub_->auth(), hasPassword());
        toolkit::fireAndForget(ignoreResult(std::move(sheet)));
    }

    static QCoro::Task<> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }

    // Closes every page above the home first (this one too), then signs out; the session's
    // pending work (deletes still in their grace period) is sent before the credential goes.
    void startSignOut() {
        // Closing the pages can destroy this section, so the hub is held in a local variable and
        // no member is read after the pop.
        QPointer<AppServices> hub = hub_;
        if (!hub) return;
        if (toolkit::Navigator *root = toolkit::Navigator::rootOf(this)) root->popUntilFirst();
        toolkit::fireAndForget(hub->auth().signOut());
    }

    void openDeletion() {
        if (!hub_) return;
        toolkit::Navigator *root = toolkit::Navigator::rootOf(this);
        if (!root) return;
        // The callback runs when this section may be long gone. It therefore captures a guarded
        // pointer to the navigator and not `this`, and the page gets the navigator as its parent.
        QPointer<toolkit::Navigator> navigator = root;
        auto *page = new NembrixDeleteAccountScreen(
            &hub_->auth(), QStringLiteral("Loomdesk"), NembrixDeleteScope::product, {}, {}, {}, hasPassword(),
            [navigator] {
                if (navigator) navigator->popUntilFirst();
            },
            root);
        root->pushPage(page);
    }

    QPointer<AppServices> hub_;
    QPointer<MeController> me_;
    QWidget *meBlock_;
    SettingsRow *profile_;
    BalanceCard *balance_;
};

// The assistant settings card and the memory card, with controllers made when the section is
// shown and disposed when it goes.
class AssistantSection : public QWidget {
public:
    AssistantSection(AppServices *hub, MeController *me, ModelsController *models, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("settings-assistant"));
        auto *column = columnOf(this);
        // Without a hub the section stays empty and both controllers null, which the destructor
        // allows for.
        if (!hub) return;
        // The settings controller keeps this callback, so the catalog is guarded in case it goes
        // first. Without a catalog the function stays empty.
        QPointer<ModelsController> catalog = models;
        std::function<void()> refreshModels;
        if (models)
            refreshModels = [catalog] {
                if (catalog) catalog->refresh();
            };
        settings_ = std::make_unique<AssistantSettingsController>(hub->api(), refreshModels);
        memories_ = MemoryController::create(hub->api(), &hub->session());
        // Both loads are started without waiting, so the cards are built right away, possibly
        // before any data has arrived.
        toolkit::fireAndForget(settings_->load());
        toolkit::fireAndForget(memories_->load());
        column->addWidget(new AssistantSettingsSection(settings_.get(), me, this));
        column->addSpacing(12);
        column->addWidget(new MemorySection(memories_, settings_.get(), this));
    }
    ~AssistantSection() override {
        // The memory card keeps its controller for deletes still waiting on their undo bar.
        if (memories_) memories_->dispose();
        if (settings_) settings_->dispose();
        // The cards hold settings_ as a raw pointer. Members are destroyed after this body but
        // before QWidget deletes its children, so without this line the cards would outlive the
        // controller they point to.
        qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    }

private:
    std::unique_ptr<AssistantSettingsController> settings_;
    std::shared_ptr<MemoryController> memories_;
};

// The updater's card and the desktop controller's card, where they exist.
class DesktopSection : public QWidget {
public:
    DesktopSection(AppServices *hub, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("settings-desktop"));
        auto *column = columnOf(this);
        if (!hub) return;
        if (hub->updater()) column->addWidget(new UpdateTile(hub->updater(), this));
        // The gap belongs between two cards; with just one of them there is none.
        if (hub->updater() && hub->desktop()) column->addSpacing(12);
        if (hub->desktop()) column->addWidget(new DesktopSettingsTile(hub->desktop(), this));
    }
};

} // namespace

// The result belongs to `parent` through Qt's ownership; the caller still has to put it in a
// layout.
QWidget *makeSettingsSectionContent(SettingsSection section, QWidget *parent) {
    AppServices *hub = toolkit::Scope<AppServices>::of(parent);
    switch (section) {
    case SettingsSection::account:
        return new AccountSection(hub, toolkit::Scope<MeController>::of(parent), parent);
    case SettingsSection::assistant:
        return new AssistantSection(hub, toolkit::Scope<MeController>::of(parent),
                                    toolkit::Scope<ModelsController>::of(parent), parent);
    case SettingsSection::appearance: return new ThemeModeSection(hub, parent);
    case SettingsSection::desktop: return new DesktopSection(hub, parent);
    case SettingsSection::desktopBridge: return new DesktopBridgeView(toolkit::Scope<DeviceService>::of(parent), parent);
    }
    // A value outside the enum gives an empty widget, so callers can add the result without a null
    // check.
    return new QWidget(parent);
}
