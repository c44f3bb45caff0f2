/*
 * Builds a button out of child widgets: the icons and labels lie in a layout, and the button
 * itself paints nothing but the highlight behind them. The children let mouse events through, so
 * hover, press and click reach the button. Fonts and colours are applied in restyle(), which runs
 * at construction, on a theme or accent change, and when the layout direction or enabled state
 * changes. The interactive flag is read by both painting and hit testing.
 */
#include "nembrix_ai/features/settings/settings_row.h"

#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SettingsRow::SettingsRow(const QString &iconName, const QString &title, QWidget *parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(16);
    icon_ = new toolkit::IconView(iconName, 24, this);
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    for (QLabel *label : {title_, subtitle_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        toolkit::keepAlignedToStart(label);
        texts->addWidget(label);
    }
    // Hidden until setSubtitle() gets a text, so the title stands alone and centred beside the
    // icon.
    subtitle_->hide();
    row->addLayout(texts, 1);
    chevron_ = new toolkit::IconView(QStringLiteral("chevron_right"), 20, this);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron_->hide();
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    setTitle(title);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &SettingsRow::restyle);
    restyle();
}

// The label draws the title; the button's text and accessible name are copies for keyboard and
// assistive use. The three must change together, and title() reads the label.
void SettingsRow::setTitle(const QString &title) {
    title_->setText(title);
    setText(title);
    setAccessibleName(title);
}

QString SettingsRow::title() const { return title_->text(); }

void SettingsRow::setSubtitle(const QString &subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    setAccessibleDescription(subtitle);
}

QString SettingsRow::subtitle() const { return subtitle_->text(); }

void SettingsRow::setChevron(bool shown) { chevron_->setVisible(shown); }

void SettingsRow::setAccent(const QColor &color) {
    accent_ = color;
    restyle();
}

void SettingsRow::setInteractive(bool interactive) {
    interactive_ = interactive;
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover, interactive);
    update();
}

// The zero width leaves the layout's own width alone: a hint of 300 by 44 becomes 300 by 56, and
// 300 by 70 stays.
QSize SettingsRow::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(0, 56)); }

QSize SettingsRow::minimumSizeHint() const { return layout()->minimumSize(); }

void SettingsRow::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const QColor onSurface = theme.colorScheme.onSurface;
    const QColor variant =
        theme.colorScheme.onSurfaceVariant.isValid() ? theme.colorScheme.onSurfaceVariant : onSurface;
    const auto paint = [](QLabel *label, const toolkit::TextStyle &style, const QColor &color) {
        label->setFont(style.font());
        QPalette palette = label->palette();
        // Labels inside a button take the button's text colour unless told otherwise.
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(role, color);
        label->setPalette(palette);
        label->setForegroundRole(QPalette::WindowText);
    };
    // The accent reaches the title and the icon; subtitle and chevron keep the variant colour,
    // which falls back to onSurface when the theme has none.
    paint(title_, theme.textTheme.bodyLarge, accent_.isValid() ? accent_ : onSurface);
    paint(subtitle_, theme.textTheme.bodyMedium, variant);
    icon_->setColor(accent_.isValid() ? accent_ : variant);
    chevron_->setColor(variant);
}

void SettingsRow::paintEvent(QPaintEvent *) {
    if (!interactive_) return;
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    QPainter painter(this);
    double alpha = 0;
    if (isDown()) alpha = 0.12;
    else if (underMouse()) alpha = 0.06;
    // Focus raises a weaker highlight but never lowers a stronger one: hovered and focused gives
    // 0.10, pressed and focused stays at 0.12.
    if (hasFocus()) alpha = std::max(alpha, 0.10);
    if (alpha > 0) painter.fillRect(rect(), toolkit::withAlphaF(theme.colorScheme.onSurface, alpha));
}

void SettingsRow::changeEvent(QEvent *event) {
    // restyle() changes the children's fonts and palettes, not the row's, so it raises no event
    // that would lead back here.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::EnabledChange) restyle();
    QAbstractButton::changeEvent(event);
}
