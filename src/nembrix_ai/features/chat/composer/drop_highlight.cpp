/*
 * Draws the hint shown while files are dragged over a chat: the widget tints its own area, and a
 * centred card on top carries an icon and a label. The constructor builds the widgets once, and
 * refresh() fills in text, font and colours, at the start and again on a theme, language or locale
 * change.
 */
#include "nembrix_ai/features/chat/composer/drop_highlight.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

class HighlightCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Painting is clipped to the widget, so the box is inset by one pixel a side to leave room
        // for its border: a 200 by 60 card paints a 198 by 58 box.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        // The shadow goes first, so that the surface covers the part beneath it.
        toolkit::paintCutShadow(p, box, toolkit::cuts::card, 6, s.shadow);
        toolkit::paintCutShape(p, box, toolkit::cuts::card, s.surface, toolkit::BorderSide::of(s.primary, 1.5));
    }
};

} // namespace

DropHighlight::DropHighlight(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("drop-highlight"));
    // Qt then passes mouse events for this widget and its children to whatever lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *centre = new QVBoxLayout(this);
    centre->setAlignment(Qt::AlignCenter);
    card_ = new HighlightCard(this);
    auto *row = new QHBoxLayout(card_);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(12);
    auto *icon = new toolkit::IconView(QStringLiteral("upload_file"), 28, card_);
    icon->setObjectName(QStringLiteral("drop-icon"));
    row->addWidget(icon);
    label_ = new QLabel(card_);
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(label_);
    centre->addWidget(card_);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &DropHighlight::refresh);
    // Comes last because refresh() uses label_ and looks for the icon among the children.
    refresh();
}

void DropHighlight::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
}

void DropHighlight::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    label_->setText(AppStrings::of(this).dropHere());
    label_->setFont(theme.textTheme.titleMedium.font());
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, theme.colorScheme.onSurface);
    label_->setPalette(p);
    // The icon is not kept in a member, so it is found by type; a second IconView in the card
    // would make this lookup ambiguous.
    if (auto *icon = findChild<toolkit::IconView *>()) icon->setColor(theme.colorScheme.primary);
    update();
}

void DropHighlight::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), toolkit::withAlphaF(toolkit::Theme::of(this).colorScheme.primary, 0.06));
}
