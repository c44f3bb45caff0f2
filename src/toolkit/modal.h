#pragma once
// Modal dialogs and bottom sheets as overlays inside the window: a scrim over
// the window and a themed panel (cut 22) holding the caller's content. The
// overlay blocks input to the rest of the window, keeps focus inside, closes
// on Esc or a click on the scrim when dismissible, and hands its result to the
// awaiting task. A window or overlay destroyed early ends the task with an
// empty result.

#include "toolkit/theme_style.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

class QVBoxLayout;

namespace toolkit {

enum class ModalKind { dialog, bottomSheet };

struct ModalOptions {
    bool dismissible = true; // Esc and a click on the scrim close with an empty result
    int maxWidth = 560;      // dialogs; sheets use 640
    double sheetHeight = 0;  // sheets: above 0, this share of the window's height, whatever the content asks
};

class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    ~ModalOverlay() override;

    // Opens `content` (owned by the overlay) over the window of `context`.
    static ModalOverlay *open(QWidget *context, QWidget *content, ModalKind kind, ModalOptions options = {});
    // The overlay that holds `widget`, or nullptr.
    static ModalOverlay *of(const QWidget *widget);
    // The topmost overlay of `window`, or nullptr.
    static ModalOverlay *topOf(const QWidget *window);

    QFuture<QVariant> result() const { return future_; }
    ModalKind kind() const { return kind_; }
    QWidget *panel() const { return panel_; }
    QWidget *content() const { return content_; }

    // Closes with `value`; later calls do nothing.
    void close(const QVariant &value = {});

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ModalOverlay(QWidget *window, QWidget *content, ModalKind kind, ModalOptions options);
    void relayout();
    bool blocks(QObject *receiver) const;

    ModalKind kind_;
    ModalOptions options_;
    QWidget *panel_;
    QWidget *content_;
    std::shared_ptr<QPromise<QVariant>> promise_;
    QFuture<QVariant> future_;
    QPointer<QWidget> previousFocus_;
    bool closed_ = false;
};

QCoro::Task<QVariant> showDialog(QWidget *context, QWidget *content, ModalOptions options = {});
QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, ModalOptions options = {});

// The body of a standard dialog or sheet: a title, a message as plain text and
// actions in a row at the trailing end; each action closes the overlay with its
// result.
struct DialogAction {
    DialogAction(QString text, QVariant result, ButtonVariant variant = ButtonVariant::text, QString objectName = {})
        : text(std::move(text)), result(std::move(result)), variant(variant), objectName(std::move(objectName)) {}
    QString text;
    QVariant result;
    ButtonVariant variant;
    QString objectName;
};
QWidget *makeDialogBody(const QString &title, const QString &message, const std::vector<DialogAction> &actions,
                        QWidget *extra = nullptr);

} // namespace toolkit
