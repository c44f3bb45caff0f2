#include "nembrix_ai/features/desktop/desktop_settings_tile.h"

#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/icons.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// A row with a title, a subtitle and a switch; a click anywhere on it flips the switch.
class SwitchRow : public QWidget {
public:
    SwitchRow(const QString& key, QWidget* parent) : QWidget(parent) {
        setObjectName(key);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        title = new QLabel(this);
        title->setObjectName(QStringLiteral("title"));
        title->setWordWrap(true);
        subtitle = new QLabel(this);
        subtitle->setObjectName(QStringLiteral("subtitle"));
        subtitle->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        toggle = toolkit::makeSwitch(QString(), this);
        toggle->setObjectName(QStringLiteral("switch"));
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
    }

    QLabel* title;
    QLabel* subtitle;
    QCheckBox* toggle;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
            toggle->click();
    }
};

SwitchRow* rowOf(QWidget* w) { return static_cast<SwitchRow*>(w); }

} // namespace

DesktopSettingsTile::DesktopSettingsTile(DesktopController* controller, QWidget* parent)
    : toolkit::Card(parent), controller_(controller) {
    setObjectName(QStringLiteral("desktop-tile"));
    setCut(toolkit::cuts::card);
    setContentsMargins(0, 8, 0, 10);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(12);
    icon_ = new toolkit::IconView(QStringLiteral("desktop_windows"), 24, this);
    header->addWidget(icon_);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("desktop-title"));
    header->addWidget(title_, 1);
    column->addLayout(header);

    auto* closeRow = new SwitchRow(QStringLiteral("setting-close-to-tray"), this);
    auto* notifyRow = new SwitchRow(QStringLiteral("setting-notify"), this);
    auto* quickRow = new SwitchRow(QStringLiteral("setting-quick-ask"), this);
    closeToTrayRow_ = closeRow;
    notifyRow_ = notifyRow;
    quickAskRow_ = quickRow;
    column->addWidget(closeRow);
    column->addWidget(notifyRow);
    column->addWidget(quickRow);

    shortcut_ = new QComboBox(this);
    shortcut_->setObjectName(QStringLiteral("setting-quick-ask-shortcut"));
    for (QuickAskShortcut s : quick_ask_shortcut::all())
        shortcut_->addItem(quick_ask_shortcut::label(s), static_cast<int>(s));
    auto* shortcutRow = new QHBoxLayout;
    shortcutRow->setContentsMargins(16, 0, 16, 12);
    shortcutRow->addWidget(shortcut_, 0, Qt::AlignLeft);
    shortcutRow->addStretch(1);
    column->addLayout(shortcutRow);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("setting-quick-ask-error"));
    error_->setTextFormat(Qt::PlainText); // holds the system's own message
    error_->setWordWrap(true);
    error_->setContentsMargins(16, 0, 16, 12);
    column->addWidget(error_);

    auto call = [this](auto setter) {
        if (controller_) toolkit::fireAndForget(setter(controller_.data()));
    };
    connect(closeRow->toggle, &QAbstractButton::clicked, this,
            [call](bool on) { call([on](DesktopController* c) { return c->setCloseToTray(on); }); });
    connect(notifyRow->toggle, &QAbstractButton::clicked, this,
            [call](bool on) { call([on](DesktopController* c) { return c->setNotifyWhenDone(on); }); });
    connect(quickRow->toggle, &QAbstractButton::clicked, this,
            [call](bool on) { call([on](DesktopController* c) { return c->setQuickAskEnabled(on); }); });
    connect(shortcut_, &QComboBox::activated, this, [this, call](int index) {
        const auto s = static_cast<QuickAskShortcut>(shortcut_->itemData(index).toInt());
        call([s](DesktopController* c) { return c->setShortcut(s); });
    });
    if (controller_) connect(controller_, &DesktopController::changed, this, &DesktopSettingsTile::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &DesktopSettingsTile::restyle);

    restyle();
    retranslate();
}

void DesktopSettingsTile::restyle() {
    const toolkit::ThemeData& theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme& colors = theme.colorScheme;
    icon_->setColor(colors.onSurface);
    toolkit::styleLabel(title_, theme.textTheme.titleMedium, colors.onSurface);
    for (QWidget* row : {closeToTrayRow_, notifyRow_, quickAskRow_}) {
        toolkit::styleLabel(rowOf(row)->title, theme.textTheme.bodyLarge, colors.onSurface);
        toolkit::styleLabel(rowOf(row)->subtitle, theme.textTheme.bodyMedium, colors.onSurfaceVariant);
    }
    toolkit::styleLabel(error_, theme.textTheme.bodySmall, colors.error);
}

void DesktopSettingsTile::retranslate() {
    const AppStrings strings = AppStrings::of(this);
    title_->setText(strings.desktopTitle());
    rowOf(closeToTrayRow_)->title->setText(strings.closeToTray());
    rowOf(closeToTrayRow_)->subtitle->setText(strings.closeToTrayBody());
    rowOf(notifyRow_)->title->setText(strings.notifyWhenDone());
    rowOf(notifyRow_)->subtitle->setText(strings.notifyWhenDoneBody());
    rowOf(quickAskRow_)->title->setText(strings.quickAskShortcut());
    refresh();
}

void DesktopSettingsTile::refresh() {
    if (!controller_) return;
    const AppStrings strings = AppStrings::of(this);
    const QString label = quick_ask_shortcut::label(controller_->shortcut());
    rowOf(closeToTrayRow_)->toggle->setChecked(controller_->closeToTray());
    rowOf(notifyRow_)->toggle->setChecked(controller_->notifyWhenDone());
    rowOf(quickAskRow_)->toggle->setChecked(controller_->quickAskEnabled());
    rowOf(quickAskRow_)->subtitle->setText(strings.quickAskShortcutBody(label));
    shortcut_->setCurrentIndex(static_cast<int>(controller_->shortcut()));
    shortcut_->setEnabled(controller_->quickAskEnabled());
    const auto& failure = controller_->hotKeyError();
    error_->setVisible(failure.has_value());
    error_->setText(failure ? strings.quickAskShortcutFailed(label, *failure) : QString());
}

void DesktopSettingsTile::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
    toolkit::Card::changeEvent(event);
}
