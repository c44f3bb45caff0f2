#include "toolkit/controls.h"

#include "toolkit/painting.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace toolkit {

QPushButton *makeButton(const QString &text, ButtonVariant variant, QWidget *parent, const QString &iconName) {
    auto *b = new QPushButton(text, parent);
    setButtonVariant(b, variant);
    if (!iconName.isEmpty()) setButtonIcon(b, iconName);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

QPushButton *makeChip(const QString &text, QWidget *parent, const QString &iconName) {
    return makeButton(text, ButtonVariant::chip, parent, iconName);
}

QToolButton *makeIconButton(const QString &iconName, const QString &toolTip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setProperty(styleProps::icon, iconName);
    setPlainToolTip(b, toolTip); // may name the user's own things ("Remove photo.png")
    b->setAccessibleName(toolTip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

QCheckBox *makeSwitch(const QString &text, QWidget *parent) {
    auto *c = new QCheckBox(text, parent);
    c->setProperty(styleProps::isSwitch, true);
    return c;
}

TextField::TextField(const QString &label, QWidget *parent) : QWidget(parent), label_(label) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    edit_ = new QLineEdit(this);
    edit_->installEventFilter(this);
    below_ = new QLabel(this);
    below_->setTextFormat(Qt::PlainText);
    below_->setWordWrap(true);
    layout->addWidget(edit_);
    layout->addWidget(below_);
    setFocusProxy(edit_);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString &t) {
        refresh();
        emit textChanged(t);
    });
    connect(Theme::instance(), &Theme::changed, this, &TextField::refresh);
    refresh();
}

QString TextField::text() const {
    return edit_->text();
}

void TextField::setText(const QString &text) {
    edit_->setText(text);
}

void TextField::setLabel(const QString &label) {
    label_ = label;
    refresh();
}

void TextField::setHint(const QString &hint) {
    hint_ = hint;
    refresh();
}

void TextField::setErrorText(const QString &text) {
    error_ = text;
    refresh();
}

void TextField::setHelperText(const QString &text) {
    helper_ = text;
    refresh();
}

bool TextField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) refresh();
    return QWidget::eventFilter(watched, event);
}

void TextField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::EnabledChange) refresh();
    QWidget::changeEvent(event);
}

void TextField::refresh() {
    const ThemeData &t = Theme::of(this);
    const bool floating = !label_.isEmpty() && (edit_->hasFocus() || !edit_->text().isEmpty());
    edit_->setProperty(styleProps::label, label_);
    edit_->setProperty(styleProps::floating, floating);
    edit_->setProperty(styleProps::error, !error_.isEmpty());
    edit_->setAccessibleName(label_);
    // Unfloated, the label stands where the text will be; floated, the hint takes its place.
    edit_->setPlaceholderText(label_.isEmpty() ? hint_ : floating ? hint_ : label_);
    edit_->setTextMargins(label_.isEmpty() ? QMargins(12, 0, 12, 0) : QMargins(12, 18, 12, 2));
    edit_->setFont(t.textTheme.bodyLarge.font());
    const QString below = error_.isEmpty() ? helper_ : error_;
    below_->setText(below);
    below_->setVisible(!below.isEmpty());
    below_->setFont(t.textTheme.bodySmall.font());
    below_->setContentsMargins(12, 0, 12, 0);
    // A service message in another script than the page's keeps to the page's side.
    below_->setAlignment(startEdge(layoutDirection() == Qt::RightToLeft));
    QPalette pal = below_->palette();
    pal.setColor(QPalette::WindowText, error_.isEmpty() ? t.colorScheme.onSurfaceVariant : t.colorScheme.error);
    below_->setPalette(pal);
    edit_->updateGeometry();
    edit_->update();
}

Card::Card(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setContentsMargins(16, 16, 16, 18);
}

void Card::setCut(double cut) {
    cut_ = cut;
    update();
}

void Card::setColor(const QColor &color) {
    color_ = color;
    update();
}

void Card::paintEvent(QPaintEvent *) {
    const ThemeData &t = Theme::of(this);
    const CardTheme &c = t.card;
    const double cut = cut_ >= 0 ? cut_ : c.shape.cut;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Room for the shadow below; the shape itself keeps the widget's width.
    const QRectF shape = QRectF(rect()).adjusted(c.elevation, 0, -c.elevation, -c.elevation * 1.5);
    paintCutShadow(p, shape, cut, c.elevation, c.shadow);
    paintCutShape(p, shape, cut, color_.isValid() ? color_ : c.color, c.shape.side);
}

BusySpinner::BusySpinner(double size, QWidget *parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("busy"));
    anim_ = new QVariantAnimation(this);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setDuration(1400);
    anim_->setLoopCount(-1);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        phase_ = v.toDouble();
        update();
    });
}

BusySpinner::~BusySpinner() = default;

QSize BusySpinner::sizeHint() const {
    const int s = int(size_ + 0.5);
    return {s, s};
}

void BusySpinner::setColor(const QColor &c) {
    color_ = c;
    update();
}

void BusySpinner::setPhase(double phase) {
    anim_->stop();
    phase_ = phase;
    update();
}

bool BusySpinner::isSpinning() const {
    return anim_->state() == QAbstractAnimation::Running;
}

void BusySpinner::showEvent(QShowEvent *) {
    anim_->start();
}

void BusySpinner::hideEvent(QHideEvent *) {
    anim_->stop();
}

void BusySpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double stroke = std::max(2.0, side / 10);
    const QRectF r((width() - side) / 2 + stroke / 2, (height() - side) / 2 + stroke / 2, side - stroke,
                   side - stroke);
    const QColor c = color_.isValid() ? color_ : Theme::of(this).colorScheme.primary;
    QPen track(withAlphaF(c, 0.16), stroke);
    p.setPen(track);
    p.drawEllipse(r);
    // The arc grows and shrinks while the whole turns, as Material's indeterminate indicator.
    const double t = phase_;
    const double grow = 0.5 - 0.5 * std::cos(t * 2 * M_PI);
    const double span = 30 + 240 * grow;
    const double start = -90 + t * 720;
    QPen pen(c, stroke, Qt::SolidLine, Qt::FlatCap);
    p.setPen(pen);
    p.drawArc(r, int(-start * 16), int(-span * 16));
}

} // namespace toolkit
