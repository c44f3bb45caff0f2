#pragma once
// The widgets of the messages on screen, placed over their MessageLayouts and recycled.
//
// A host (the chat view, or MessageBubble for one message) paints its layouts itself and
// calls place() with the layouts it shows and where each one's origin lies on `surface`
// (the widget the parts become children of: the view's viewport). Every call binds a widget
// to each part that needs one (working line, thinking toggle, generated images, source chips,
// progress bar, action row, editor, and the code toolbars and the scroll bars of wide code
// and wide formulas that meet `visible`), moves it into place and shows it; widgets no
// longer needed are hidden and kept for the next message, so scrolling creates no widgets
// once the pool is warm. A part that stays bound to the same message keeps its widget (and
// its focus, fade and copy confirmation). Call place() again whenever a layout emits
// changed() with partsMoved, or messages move.
//
// The widgets write the user's choices back into the layout (thinking open, steps and
// sources shown) and run the message's actions: the callbacks of its input, copying the
// answer, reading it aloud through the services' ReadAloudController, saving it as a picture
// (capture() and saveAnswerPicture).
//
// Action rows show while their message is hovered (setHovered: the host tracks the pointer
// over the painted message; the pool itself notices the pointer entering a part widget),
// while the focus lies in one of its widgets, or while it is read aloud.

#include "nembrix_ai/features/chat/message/message_layout.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

class CodeBlockToolbar;
class ReadAloudController;
class QWidget;

class MessagePartWidgets : public QObject {
    Q_OBJECT
public:
    struct Placement {
        MessageLayout *layout = nullptr;
        QPointF origin; // the message's top-left on the surface
    };

    explicit MessagePartWidgets(QWidget *surface, MessageServices services = {});
    ~MessagePartWidgets() override;

    // Binds and places the widgets of `messages`; `visible` (surface coordinates) limits the
    // code toolbars; empty means everywhere.
    void place(const QList<Placement> &messages, const QRectF &visible = {});
    // Releases every widget (the host shows nothing).
    void clear() { place({}); }

    void setHovered(const QString &messageId);
    const QString &hovered() const { return hovered_; }
    bool isRevealed(const QString &messageId) const;

    // The widget bound to a part, or null. Code toolbars: kind answer, index = code block.
    QWidget *widget(const QString &messageId, MessageLayout::PartKind kind, int index = 0) const;
    CodeBlockToolbar *codeToolbar(const QString &messageId, int codeIndex) const;
    // The message a widget (or a widget inside it) is bound to; empty for none.
    QString messageOf(const QWidget *widget) const;
    // Widgets made so far (bound and spare).
    int widgetCount() const { return created_; }

    // The answer's column (captureRect) of a placed message with its widgets, on the page's
    // background: at pixel ratio 2, or at the ratio that keeps it within maxPicturePixels for a
    // tall answer (`scaled` says so). Null when the message is not placed or has nothing to
    // capture.
    struct Picture {
        QImage image;
        bool scaled = false;
    };
    static constexpr double pictureRatio = 2;
    static constexpr qint64 maxPicturePixels = 16'000'000;
    QImage capture(const QString &messageId) const;
    // The same painted a band of the column at a time, the event loop running between bands, so
    // that no step of a long answer's picture holds the UI thread. Null when the message leaves
    // the screen meanwhile.
    QCoro::Task<Picture> captureInSteps(QString messageId);
    // Saves captureInSteps() as PNG where the user says (saveAnswerPicture).
    QCoro::Task<std::optional<QString>> savePicture(QString messageId);

    ReadAloudController *readAloud() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Pool { codeToolbars = 100, codeScrollBars = 101, formulaScrollBars = 102 };
    struct Entry {
        QWidget *widget = nullptr;
        QPointer<MessageLayout> layout;
        QString id;
        int pool = 0;
        int index = 0;
    };

    static QString keyOf(const QString &id, int pool, int index);
    QWidget *acquire(int pool);
    QWidget *make(int pool);
    void bind(Entry &entry, const MessageLayout::Part *part, QPointF origin);
    void bindCode(Entry &entry, const AnswerDocument::CodeBlock &block, QPointF answerOrigin);
    void bindFormula(Entry &entry, const AnswerDocument::WideFormula &formula, QPointF answerOrigin);
    Entry &entryFor(const QString &id, int pool, int index, MessageLayout *layout);
    void release(Entry &entry);
    MessageLayout *layoutOf(QWidget *widget) const;
    void refreshReveal();
    void run(MessageLayout *layout, int action);
    // Paints the band `band` (message coordinates) of a capture of `area` into `image`; false
    // when the message is no longer placed.
    bool paintBand(const QString &messageId, QImage &image, const QRectF &area, const QRectF &band) const;

    QPointer<QWidget> surface_;
    MessageServices services_;
    QHash<QString, Entry> bound_;
    QHash<const QWidget *, QString> keys_; // bound widget -> its key in bound_
    QHash<int, QList<QWidget *>> spare_;
    QHash<QString, QPair<QPointer<MessageLayout>, QPointF>> placed_;
    QString hovered_;
    QString focused_;
    int created_ = 0;
};
