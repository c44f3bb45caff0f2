/*
 * Draws the page from the state of one ConnectionsController. Each changed signal runs refresh,
 * which takes a waiting return result, sets the list state and the error line, and makes all rows
 * anew; a theme change or a window crossing the narrow width rebuilds the rows alone. The row
 * buttons start coroutines in connectServer and disconnectServer, which can outlast the page and
 * therefore hold guarded pointers. Their effect comes back through changed, apart from the snack
 * bar that follows an opened connect page.
 */
#include "nembrix_ai/features/connections/connections_screen.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/connections/connections_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/fold/nembrix_hinge_builder.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/keyboard_home.h"
#include "toolkit/list_state_view.h"
#include "toolkit/modal.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "toolkit/page_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace toolkit;

namespace {

constexpr int kMinSideInset = 12;
constexpr int kNarrowWidth = 560; // below it a row's actions go under its name

// The switch has no default label, so a compiler that checks enum switches can point out a status
// added later. The return after it serves notConnected and any value outside the enum.
QString statusText(const AppStrings &texts, ConnectionStatus status) {
    switch (status) {
    case ConnectionStatus::active: return texts.connectionActive();
    case ConnectionStatus::needsReauth: return texts.connectionNeedsReauth();
    case ConnectionStatus::revoked: return texts.connectionRevoked();
    case ConnectionStatus::notConnected: break;
    }
    return texts.connectionNotConnected();
}

// needsReauth counts as connected because the connection still exists on the service: its row
// offers disconnect, and the connect button reads as reconnect. A revoked connection is treated
// like one never made.
bool isConnected(ConnectionStatus status) {
    return status == ConnectionStatus::active || status == ConnectionStatus::needsReauth;
}

void setColor(QWidget *w, const QColor &color) {
    // Works on a copy of the widget's palette and changes only WindowText, the role a QLabel
    // paints its text with, so the other colours stay.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

} // namespace

ConnectionsScreen::ConnectionsScreen(AppServices &hub, ConnectionDirectory *directory, QWidget *parent)
    : QWidget(parent), controller_(new ConnectionsController(hub.api(), directory, &hub, this)) {
    const AppStrings texts = AppStrings::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new AppBar(texts.connections(), this);
    bar->setBackText(texts.back());
    bar->titleLabel()->setObjectName(QStringLiteral("connections-title"));
    column->addWidget(bar);

    list_ = new QWidget;
    auto *listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(kMinSideInset, 12, kMinSideInset, 12);
    listColumn->setSpacing(8);
    // Sits beside rows_ in the scrolled column and not inside it, so clearing the rows leaves this
    // label in place.
    error_ = new QLabel(list_);
    error_->setObjectName(QStringLiteral("connections-error"));
    // Without this QLabel guesses the format and could render markup contained in an error text.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum); // the list scrolls rather than squeeze it
    listColumn->addWidget(error_);
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    listColumn->addLayout(rows_);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    listColumn->addStretch(1);
    // Rows are made anew on each change (a busy row shows a spinner for its buttons): the keyboard
    // waits on the list and goes back to the button it was on once its row shows it again.
    setKeyboardHome(list_, [list = list_] { return list; });

    states_ = new ListStateView(plainScrollArea(list_), [](std::exception_ptr e, std::function<void()> retry) {
        return new ErrorRetry(e, std::move(retry));
    });
    states_->setEmptyText(texts.noConnections());
    states_->setRetry([this] { fireAndForget(controller_->refresh()); });
    column->addWidget(states_, 1);

    // Pulling the list down has no desktop form; the Refresh key reloads it.
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    // Limits the key to times when the focus is on this page or a widget inside it, so it does not
    // fire for other parts of the window.
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { fireAndForget(controller_->refresh()); });

    QObject::connect(controller_, &ConnectionsController::changed, this, &ConnectionsScreen::refresh);
    // A row reads its colours and fonts from the theme while it is made, so a new theme needs new
    // rows.
    connect(Theme::instance(), &Theme::changed, this, &ConnectionsScreen::rebuildRows);
    // Runs at once up to its request and emits changed on the way, so the page's refresh is called
    // from within this constructor. The connection above and the fields that refresh uses must
    // therefore be set before this line.
    fireAndForget(controller_->refresh());
    refresh();
}

// This body runs before the base class deletes the controller as a child, so changed is already
// silent while the page is taken apart.
ConnectionsScreen::~ConnectionsScreen() {
    // Late answers change nothing on screen; the controller goes with the page.
    controller_->dispose();
}

void ConnectionsScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Rows are rebuilt only when the width crosses the limit, not on each step of a resize: 559 is
    // narrow and 560 is not. narrow_ starts false, so a page first laid out at 500 rebuilds once.
    if (const bool narrow = width() < kNarrowWidth; narrow != narrow_) {
        narrow_ = narrow;
        rebuildRows();
    }
    const QMarginsF insets = NembrixReadableWidth::insetsFor(width());
    const QMargins m = list_->layout()->contentsMargins();
    // The readable-width inset wins only when it is larger than the minimum: a left inset of 87.6
    // is cut to 87, while one of 0 gives 12. The top and bottom margins are passed back unchanged.
    list_->layout()->setContentsMargins(std::max(kMinSideInset, int(insets.left())), m.top(),
                                        std::max(kMinSideInset, int(insets.right())), m.bottom());
}

void ConnectionsScreen::refresh() {
    // Goes first, but its message waits for the event loop and so appears after the rows below are
    // rebuilt.
    showPendingReturn();
    const QList<Connection> items = controller_->items();
    states_->setState(controller_->loading(), controller_->error(), items.isEmpty());
    // With nothing listed and no failure the empty text shows; a failure over a listed page shows above it.
    const bool failedOverList = controller_->error() && !items.isEmpty();
    error_->setVisible(failedOverList);
    if (failedOverList) {
        error_->setText(errorTextOf(this, controller_->error()));
        const ThemeData &t = Theme::of(this);
        error_->setFont(t.textTheme.bodyMedium.font());
        setColor(error_, t.colorScheme.error);
    }
    rebuildRows();
}

void ConnectionsScreen::showPendingReturn() {
    // A copy on purpose: returnShown empties the controller's optional, and a reference would then
    // have nothing left to read.
    const std::optional<ConnectionReturn> taken = controller_->pendingReturn();
    if (!taken) return;
    // Cleared before anything is shown, since refresh runs on each changed signal and would
    // otherwise announce the same result again. It does not notify, so this call cannot lead back
    // into refresh.
    controller_->returnShown();
    const AppStrings texts = AppStrings::of(this);
    const QString name = controller_->nameOf(taken->server);
    // The last branch takes any result other than connected or denied as a failure.
    const QString text = taken->result == ConnectionResult::connected ? texts.connectResultConnected(name)
                         : taken->result == ConnectionResult::denied  ? texts.connectResultDenied(name)
                                                                      : texts.connectResultFailed(name);
    // After the list on screen shows the new state.
    QTimer::singleShot(0, this, [this, text] { sayNow(this, text); });
}

void ConnectionsScreen::rebuildRows() {
    // The old rows go completely, together with their buttons and spinners, so nothing in a row
    // may hold state that has to last; that belongs in the controller.
    clearLayoutNow(rows_);
    const QList<Connection> items = controller_->items();
    for (int i = 0; i < items.size(); ++i) rows_->addWidget(makeRow(i));
}

QWidget *ConnectionsScreen::makeRow(int index) {
    const Connection connection = controller_->items().at(index);
    const AppStrings texts = AppStrings::of(this);
    const ThemeData &t = Theme::of(this);
    const ColorScheme &cs = t.colorScheme;
    const QString server = connection.server;
    // An empty name gives way to the identifier, so the title and the disconnect question never
    // show a blank.
    const QString name = connection.name.isEmpty() ? connection.server : connection.name;

    auto *card = new Card;
    card->setObjectName(QStringLiteral("connection-") + server);
    card->setContentsMargins(16, 12, 12, 14);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Only active gets the linked icon and the primary colour; needsReauth looks unlinked here
    // although isConnected accepts it.
    const bool active = connection.status == ConnectionStatus::active;
    auto *icon = new IconView(active ? QStringLiteral("link") : QStringLiteral("link_off"), 24, card);
    icon->setObjectName(QStringLiteral("connection-icon"));
    icon->setColor(active ? cs.primary : cs.onSurfaceVariant);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    auto *title = new ElidedLabel(name, card);
    title->setObjectName(QStringLiteral("connection-name"));
    title->setTextStyle(t.textTheme.bodyLarge.withColor(cs.onSurface));
    // Ignored lets the label shrink below the width of its text, so a long name is elided instead
    // of pushing the buttons out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    text->addWidget(title);
    auto *status = new ElidedLabel(statusText(texts, connection.status), card);
    status->setObjectName(QStringLiteral("connection-status"));
    status->setTextStyle(t.textTheme.bodyMedium.withColor(cs.onSurfaceVariant));
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    text->addWidget(status);
    row->addLayout(text, 1);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    // An empty optional equals no string, so with nothing running this is false for each row. The
    // spinner stands in for the buttons, which keeps a second click from starting the same action
    // again.
    if (controller_->busyServer() == server) {
        auto *spinner = new BusySpinner(20, card);
        spinner->setObjectName(QStringLiteral("connection-busy-") + server);
        actions->addWidget(spinner);
    } else {
        // The two buttons depend on separate conditions: an active connection without a usable
        // address offers only disconnect, and an unconnected one without an address offers
        // nothing.
        if (connectAddressOf(connection)) {
            QPushButton *connectButton = makeButton(isConnected(connection.status) ? texts.reconnect() : texts.connect(),
                                                    ButtonVariant::outlined, card);
            connectButton->setObjectName(QStringLiteral("connection-connect-") + server);
            // The server is captured by value because the click comes long after this function's
            // locals are gone.
            QObject::connect(connectButton, &QPushButton::clicked, this, [this, server] { connectServer(server); });
            actions->addWidget(connectButton);
        }
        if (isConnected(connection.status)) {
            QPushButton *disconnectButton = makeButton(texts.disconnect(), ButtonVariant::text, card);
            disconnectButton->setObjectName(QStringLiteral("connection-disconnect-") + server);
            QObject::connect(disconnectButton, &QPushButton::clicked, this,
                             [this, server, name] { disconnectServer(server, name); });
            actions->addWidget(disconnectButton);
        }
    }
    if (narrow_) {
        // A narrow window leaves the name its line; the actions go under it, at the end.
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addLayout(row);
        auto *below = new QHBoxLayout;
        below->setContentsMargins(0, 0, 0, 0);
        // Pushes the actions to the far end of their line.
        below->addStretch(1);
        below->addLayout(actions);
        column->addLayout(below);
    } else {
        row->addLayout(actions);
        card->setLayout(row);
    }
    return card;
}

void ConnectionsScreen::connectServer(const QString &server) {
    // The lambda captures nothing, because the closure is gone once this statement ends while the
    // coroutine may still be waiting. Parameters are kept in the coroutine's own frame.
    fireAndForget([](QPointer<ConnectionsScreen> self, QString id) -> QCoro::Task<> {
        // Taken first: the window's host and the text outlive this page.
        QPointer<SnackBarHost> host = SnackBarHost::of(self);
        const QString text = AppStrings::of(self).connectOpened();
        QPointer<ConnectionsController> controller = self->controller_;
        // self is not used after this wait, as the page may have closed. The host is guarded and
        // checked again, so the message can still appear in the window.
        const bool opened = co_await controller->connect(id);
        // A false result needs no message here: a failure is kept in the controller's error(),
        // which refresh puts on the page.
        if (opened && host) {
            SnackBar bar;
            bar.text = text;
            host->show(bar);
        }
    }(QPointer<ConnectionsScreen>(this), server));
}

void ConnectionsScreen::disconnectServer(const QString &server, const QString &name) {
    fireAndForget([](QPointer<ConnectionsScreen> self, QString id, QString shown) -> QCoro::Task<> {
        const AppStrings texts = AppStrings::of(self);
        QWidget *body = makeDialogBody(QString(), texts.disconnectConfirm(shown),
                                       {DialogAction(texts.cancel(), false),
                                        DialogAction(texts.disconnect(), true, ButtonVariant::filled,
                                                     QStringLiteral("connection-disconnect-confirm"))});
        // Leaves 120 pixels of the window free: a window 1000 wide gives 340, one 400 wide gives
        // 280.
        body->setMinimumWidth(std::min(340, self->window()->width() - 120)); // a short question stays on one line
        ModalOptions options;
        options.maxWidth = 420;
        const QVariant confirmed = co_await showDialog(self, body, options);
        // An invalid QVariant converts to false, so only an explicit true goes on. The page may
        // have closed while the question was open, hence the second test.
        if (!confirmed.toBool() || !self) co_return;
        co_await self->controller_->disconnect(id);
    }(QPointer<ConnectionsScreen>(this), server, name));
}
