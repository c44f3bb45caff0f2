#include "nembrix_ai/features/desktop/desktop_settings_tile.h"

#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/desktop_look.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// An on/off switch: a rounded track with a round thumb.
class ToggleSwitch : public QAbstractButton {
public:
    explicit ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor off = palette().color(QPalette::WindowText);
        off.setAlphaF(0.28);
        QColor trackColor = isChecked() ? accent : off;
        if (!isEnabled()) trackColor.setAlphaF(trackColor.alphaF() * 0.4);
        p.setPen(Qt::NoPen);
        p.setBrush(trackColor);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal d = track.height() - 6;
        const bool right = isChecked() != (layoutDirection() == Qt::RightToLeft);
        const qreal x = right ? track.right() - 3 - d : track.left() + 3;
        p.setBrush(isChecked() ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Base));
        p.drawEllipse(QRectF(x, track.top() + 3, d, d));
        if (hasFocus()) {
            QColor ring = accent;
            ring.setAlphaF(0.5);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        }
    }
};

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
        QFont small = subtitle->font();
        small.setPixelSize(13);
        subtitle->setFont(small);
        QPalette pal = subtitle->palette();
        pal.setColor(QPalette::WindowText, desktop_look::muted(palette()));
        subtitle->setPalette(pal);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        toggle = new ToggleSwitch(this);
        toggle->setObjectName(QStringLiteral("switch"));
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
    }

    QLabel* title;
    QLabel* subtitle;
    ToggleSwitch* toggle;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
            toggle->click();
    }
};

SwitchRow* rowOf(QWidget* w) { return static_cast<SwitchRow*>(w); }

// A small desktop-computer glyph: a screen on a stand.
class DesktopIcon : public QWidget {
public:
    explicit DesktopIcon(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = palette().color(QPalette::WindowText);
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
    }
};

} // namespace

DesktopSettingsTile::DesktopSettingsTile(DesktopController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("desktop-tile"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(12);
    header->addWidget(new DesktopIcon(this));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("desktop-title"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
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
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    QFont small = error_->font();
    small.setPixelSize(12);
    error_->setFont(small);
    QPalette pal = error_->palette();
    pal.setColor(QPalette::WindowText, desktop_look::error(palette()));
    error_->setPalette(pal);
    error_->setContentsMargins(16, 0, 16, 12);
    column->addWidget(error_);

    // A view of the controller never outlives what it shows.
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

    retranslate();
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
    QWidget::changeEvent(event);
}

void DesktopSettingsTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = desktop_look::cutCorners(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14);
    p.fillPath(shape, desktop_look::surface(palette()));
    p.setPen(QPen(desktop_look::outline(palette()), 1));
    p.drawPath(shape);
}
