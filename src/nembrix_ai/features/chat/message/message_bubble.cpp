/*
 * Ties one MessageLayout, which measures, paints and hit-tests the message, to the part widgets
 * laid over it. Input, theme, texts and width go into the layout; its changed signal comes back as
 * a repaint, a geometry update when something moved, and a new placement of the widgets. Mouse
 * events ask the layout for the link under the pointer, and a link opens on release only if the
 * press began on it.
 */
#include "nembrix_ai/features/chat/message/message_bubble.h"

#include "nembrix_ai/features/chat/message/message_export.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <cmath>

MessageBubble::MessageBubble(MessageServices services, QWidget *parent)
    : QWidget(parent), layout_(new MessageLayout(services, this)), parts_(new MessagePartWidgets(this, services)) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Runs before changed is connected below, so this first layout pass triggers no repaint or
    // placement here.
    applyContext();
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &MessageBubble::applyContext);
    connect(layout_, &MessageLayout::changed, this, [this](const QRectF &dirty, bool moved) {
        // Only a move can alter the height, so a plain repaint spares the parent a new layout
        // pass.
        if (moved) updateGeometry();
        // Rounds outward, so fractional edges are repainted too: 10.4 to 20.2 becomes 10 to 21.
        update(dirty.toAlignedRect());
        placeParts();
    });
}

void MessageBubble::applyContext() {
    layout_->setContext(toolkit::Theme::of(this), AppStrings::of(this), layoutDirection());
}

void MessageBubble::setInput(const MessageBubbleInput &input) {
    setObjectName(QStringLiteral("message-") + input.message.id);
    layout_->setInput(input);
}

QWidget *MessageBubble::partWidget(MessageLayout::PartKind kind, int index) const {
    return parts_->widget(layout_->id(), kind, index);
}

void MessageBubble::placeParts() {
    parts_->place({{layout_, QPointF(0, 0)}});
}

QImage MessageBubble::capture() const {
    return parts_->capture(layout_->id());
}

QCoro::Task<std::optional<QString>> MessageBubble::saveAsImage() {
    return parts_->savePicture(layout_->id());
}

int MessageBubble::heightForWidth(int width) const {
    // Measuring sets the layout's own width, which stays until the next query or resize; a width
    // it already has costs nothing.
    layout_->setWidth(std::max(width, 1));
    return int(std::ceil(layout_->height()));
}

QSize MessageBubble::sizeHint() const {
    // A width of 0 or 1 counts as not laid out yet and is measured at 600.
    const int w = width() > 1 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

QSize MessageBubble::minimumSizeHint() const {
    return QSize(0, 0);
}

void MessageBubble::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    layout_->paint(&painter, QRectF(event->rect()));
}

void MessageBubble::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layout_->setWidth(std::max(width(), 1));
    placeParts();
}

void MessageBubble::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    parts_->setHovered(layout_->id());
}

void MessageBubble::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    // Entering one of the part widgets is no leave: they are children.
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) parts_->setHovered(QString());
}

void MessageBubble::mouseMoveEvent(QMouseEvent *event) {
    parts_->setHovered(layout_->id());
    const AnswerDocument::Target t = layout_->targetAt(event->position());
    setCursor(t.url ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void MessageBubble::mousePressEvent(QMouseEvent *event) {
    // Another button stores an empty target, which no link on release can match.
    pressed_ = event->button() == Qt::LeftButton ? layout_->targetAt(event->position()) : AnswerDocument::Target{};
    QWidget::mousePressEvent(event);
}

void MessageBubble::mouseReleaseEvent(QMouseEvent *event) {
    const AnswerDocument::Target t = layout_->targetAt(event->position());
    // Pressing on one link and releasing on another opens nothing, even when both lie in the same
    // answer.
    if (event->button() == Qt::LeftButton && t.url && t.kind == pressed_.kind && t.href == pressed_.href &&
        t.source == pressed_.source) {
        const LinkOpener open = layout_->services().openLink ? layout_->services().openLink : linkOpener(this);
        open(*t.url);
    }
    pressed_ = {};
    QWidget::mouseReleaseEvent(event);
}

void MessageBubble::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Theme changes arrive through the signal connected in the constructor instead.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) applyContext();
}
