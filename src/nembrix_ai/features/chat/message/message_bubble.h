#pragma once
// One message as a widget of its own: its MessageLayout painted at the widget's width, with
// the part widgets (working line, thinking toggle, images, source chips, progress bar, action
// row, editor, code toolbars) placed over it. For hosts that show a few messages (a run
// sheet, a preview) and for tests; the chat view hosts many layouts in one view instead.
//
// The action row shows while the pointer is over the message or the focus is inside it, and
// while its message is read aloud; hidden, it keeps its place, so hovering never changes the
// widget's height.

#include "nembrix_ai/features/chat/message/message_layout.h"
#include "nembrix_ai/features/chat/message/message_part_widgets.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <optional>

class MessageBubble : public QWidget {
    Q_OBJECT
public:
    explicit MessageBubble(MessageServices services = {}, QWidget *parent = nullptr);

    void setInput(const MessageBubbleInput &input);
    const MessageBubbleInput &input() const { return layout_->input(); }

    MessageLayout *messageLayout() const { return layout_; }
    MessagePartWidgets *partWidgets() const { return parts_; }
    // The widget bound to a part, or null.
    QWidget *partWidget(MessageLayout::PartKind kind, int index = 0) const;

    // The answer's column at pixel ratio 2 (less for a tall one) on the page's background; null
    // for a user message.
    QImage capture() const;
    // Asks for a path and saves the answer's picture there as PNG; yields the path written.
    QCoro::Task<std::optional<QString>> saveAsImage();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyContext();
    void placeParts();

    MessageLayout *layout_;
    MessagePartWidgets *parts_;
    AnswerDocument::Target pressed_;
};
