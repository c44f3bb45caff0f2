/*
 * Builds the wide layout's left pane once, as a column of fixed parts around a stretching
 * conversation list, then keeps two aspects current: refresh() follows the account summary and
 * restyle() follows the theme. Chat, project and collapse clicks go out through the callbacks in
 * actions_, while the three page buttons build a page and hand it to openPage(), which pushes it
 * above the home. The constructor has to create the widgets before it calls refresh() and
 * restyle(), because both write to them through member pointers.
 */
#include "nembrix_ai/features/shell/home_sidebar.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/features/settings/settings_screen.h"
#include "nembrix_ai/features/shell/compact_balance.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/shortcut_modifier.h"
#include "toolkit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Joins the translated text and the modifier label: with a label of "Ctrl" the tip ends in "
// (Ctrl+B)". The letter is a literal, so a change of the shortcut's key must be repeated here.
QString HomeSidebar::toggleSidebarTip(const AppStrings &t) {
    return t.toggleSidebar() + QStringLiteral(" (") + toolkit::shortcutModifierLabel(t.keyCtrl()) + QStringLiteral("+B)");
}

// The parent should already stand below the scopes that publish the signed-in controllers: the
// conversation list is built in this constructor and looks them up through this widget.
HomeSidebar::HomeSidebar(Actions actions, SearchFocus *searchFocus, const ShellViews &views, MeController *me,
                         ProjectsController *projects, QWidget *parent)
    : QWidget(parent), actions_(std::move(actions)), views_(views), me_(me) {
    setObjectName(QStringLiteral("home-sidebar"));
    const AppStrings t = AppStrings::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(52);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 6, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new LoomdeskMark(22, std::nullopt, header));
    auto *title = new toolkit::ElidedLabel(t.appTitle(), header);
    title->setObjectName(QStringLiteral("sidebar-title"));
    title_ = title;
    // Ignored drops the text's width from the layout, so a long title is cut short instead of
    // widening the pane. Margins and gaps take 16 + 6 + 2 × 10 = 42 pixels; the title gets what
    // the mark and the button leave of the rest.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(title, 1);
    auto *collapse = toolkit::makeIconButton(QStringLiteral("view_sidebar"), toggleSidebarTip(t), header);
    collapse->setObjectName(QStringLiteral("sidebar-collapse"));
    collapse->setIconSize(QSize(20, 20));
    connect(collapse, &QToolButton::clicked, this, [this] {
        if (actions_.onCollapse) actions_.onCollapse();
    });
    headerRow->addWidget(collapse);
    column->addWidget(header);

    auto *newBox = new QWidget(this);
    auto *newRow = new QVBoxLayout(newBox);
    newRow->setContentsMargins(12, 4, 12, 8);
    // The button has no text of its own; icon, label and shortcut hint are laid out inside it.
    // That is why it needs an explicit accessible name, and why the three children let mouse
    // events through: a click on them must reach the button.
    auto *newChat = toolkit::makeButton(QString(), toolkit::ButtonVariant::outlined, newBox);
    newChat->setObjectName(QStringLiteral("sidebar-new"));
    newChat->setAccessibleName(t.newConversation());
    auto *content = new QHBoxLayout(newChat);
    content->setContentsMargins(12, 0, 12, 0);
    content->setSpacing(10);
    auto *icon = new toolkit::IconView(QStringLiteral("edit"), 18, newChat);
    newIcon_ = icon;
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(icon);
    auto *label = new toolkit::ElidedLabel(t.newConversation(), newChat);
    label->setObjectName(QStringLiteral("sidebar-new-label"));
    newLabel_ = label;
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(label, 1);
    auto *hint = new QLabel(toolkit::shortcutModifierLabel(t.keyCtrl()) + QStringLiteral(" N"), newChat);
    hint->setObjectName(QStringLiteral("sidebar-new-hint"));
    newHint_ = hint;
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(hint);
    newChat->setMinimumHeight(44);
    connect(newChat, &QPushButton::clicked, this, [this] {
        if (actions_.onNew) actions_.onNew();
    });
    newRow->addWidget(newChat);
    column->addWidget(newBox);

    if (projects) {
        // A project made here opens at once.
        auto openProject = [this](const QString &projectId) {
            if (actions_.onOpenProject) actions_.onOpenProject(projectId);
        };
        column->addWidget(new ProjectsSection(*projects, openProject, openProject, this));
    }
    // The widget passed as parent is also where the factory looks for the controllers. No header
    // and no archive callback are given, which the standard factory accepts.
    QWidget *list = views_.conversationList(
        [this](const QString &id) {
            if (actions_.onOpen) actions_.onOpen(id);
        },
        searchFocus, nullptr, {}, this);
    // The stretch gives the list the spare height and so keeps the balance and the buttons at the
    // bottom.
    column->addWidget(list, 1);

    // Starts out empty; refresh() puts at most one line in it.
    auto *balance = new QWidget(this);
    balanceBox_ = new QVBoxLayout(balance);
    balanceBox_->setContentsMargins(16, 8, 16, 0);
    column->addWidget(balance);

    auto *buttons = new QWidget(this);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(8, 4, 8, 8);
    buttonRow->setSpacing(4);
    auto *connections = toolkit::makeIconButton(QStringLiteral("hub"), t.connections(), buttons);
    connections->setObjectName(QStringLiteral("sidebar-connections"));
    recipes_ = toolkit::makeIconButton(QStringLiteral("playlist_play"), t.recipes(), buttons);
    recipes_->setObjectName(QStringLiteral("sidebar-recipes"));
    auto *settings = toolkit::makeIconButton(QStringLiteral("settings"), t.settings(), buttons);
    settings->setObjectName(QStringLiteral("sidebar-settings"));
    // The array's order is the order on screen. While recipes_ is hidden the row closes the gap,
    // so settings stands next to connections.
    for (QToolButton *b : {connections, recipes_, settings}) {
        b->setIconSize(QSize(20, 20));
        buttonRow->addWidget(b);
    }
    buttonRow->addStretch(1);
    // Pages are built at the click, with the scopes as they are then. A factory may return null,
    // which openPage() ignores.
    connect(connections, &QToolButton::clicked, this, [this] { openPage(views_.connectionsPage(this)); });
    connect(recipes_, &QToolButton::clicked, this, [this] { openPage(views_.recipesPage(this)); });
    connect(settings, &QToolButton::clicked, this, [this] { openPage(new SettingsScreen); });
    column->addWidget(buttons);

    // The signal reports later changes, so the state at construction needs the direct call below.
    if (me_) connect(me_, &MeController::changed, this, &HomeSidebar::refresh);
    refresh();
    restyle();
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &HomeSidebar::restyle);
}

// The colours set here are the theme's of the time: a change of theme sets them again.
void HomeSidebar::restyle() {
    // Looks the theme up from the parent, so the pane takes the theme in force around it.
    const toolkit::ThemeData &theme = toolkit::Theme::of(parentWidget() ? parentWidget() : this);
    const toolkit::ColorScheme &c = theme.colorScheme;
    title_->setTextStyle(theme.textTheme.titleSmall.withWeight(600).withColor(c.onSurface));
    newIcon_->setColor(c.onSurface);
    newLabel_->setTextStyle(theme.textTheme.labelLarge.withColor(c.onSurface));
    newHint_->setFont(theme.textTheme.bodySmall.font());
    QPalette hp = newHint_->palette();
    hp.setColor(QPalette::WindowText, c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface);
    newHint_->setPalette(hp);
}

// Takes over `page`: it is pushed, or deleted if the sidebar is already gone. The coroutine lambda
// takes its values as parameters because those are copied into the coroutine's frame, whereas
// captures would die with the temporary lambda while the page is still open.
void HomeSidebar::openPage(QWidget *page) {
    if (!page) return;
    toolkit::fireAndForget([](QPointer<QWidget> context, QWidget *p) -> QCoro::Task<> {
        if (!context) {
            delete p;
            co_return;
        }
        co_await pushScoped(context.data(), p);
    }(QPointer<QWidget>(this), page));
}

// Runs at construction and at each change of the account controller. Without a summary, be it
// still loading, failed or its controller gone, the recipes button is hidden.
void HomeSidebar::refresh() {
    const std::optional<Me> me = me_ ? me_->me() : std::nullopt;
    recipes_->setVisible(me && me->recipes);
    // The line: the balance while the summary is there, its failure with a retry, else nothing.
    const bool wantsBalance = me.has_value();
    // An error counts only without a summary: if a later reload fails while the old summary is
    // kept, the balance stays.
    const bool wantsRetry = !me && me_ && me_->error();
    // balanceLine_ is a plain QWidget pointer, so its kind is told by class name. Renaming
    // CompactBalance without this string would rebuild the line at every change.
    const bool hasBalance = balanceLine_ && balanceLine_->inherits("CompactBalance");
    // A standing balance line is kept. A retry line is replaced even by another one, since its
    // error is fixed when it is made.
    if (wantsBalance && hasBalance) return;
    // Hidden at once, deleted later: the change may stem from a click on this very line's retry,
    // whose handler could still be running.
    if (balanceLine_) {
        balanceLine_->hide();
        balanceLine_->deleteLater();
        balanceLine_ = nullptr;
    }
    if (wantsBalance) {
        balanceLine_ = new CompactBalance(me_, this);
    } else if (wantsRetry) {
        // The callback holds a guarded pointer, so a retry after the controller is gone does
        // nothing.
        QPointer<MeController> controller = me_;
        balanceLine_ = new ErrorRetry(me_->error(), [controller] {
            if (controller) toolkit::fireAndForget(controller->refresh());
        }, this);
    }
    if (balanceLine_) {
        // Adding the line to the layout moves it from this widget to the balance box.
        balanceBox_->addWidget(balanceLine_);
        balanceLine_->show();
    }
}
