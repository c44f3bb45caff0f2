#pragma once
// A sent user message edited in place (key "edit-<id>"): a panel with a plain-text field of
// 1 to 12 lines (key "message-editor-input") and, under it at the end, Cancel
// ("message-editor-cancel") and Send ("message-editor-send", enabled while the trimmed text
// is not empty).
//
// Keys, before the field sees them: Enter (or keypad Enter) sends the trimmed text, or does
// nothing when it is blank, and is consumed; with Shift or Alt it is the field's new line;
// while an input method composes, Enter only commits the composition; an auto-repeated Enter
// does nothing. Esc cancels (a repeat does nothing). The editor never closes itself: the
// chat closes it.
//
// The text lives in a document the editor is bound to (MessageLayout::editorDocument), so a
// recycled editor widget takes up the text, caret and undo where they were.

#include "toolkit/theme_data.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;
class QTextDocument;
class QTextEdit;

class MessageEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int minLines = 1, maxLines = 12;
    static constexpr double padding = 12;
    static constexpr double buttonRowHeight = 36;
    static constexpr double cut = 8;

    explicit MessageEditor(QWidget *parent = nullptr);

    // Shows `document`; a document bound for the first time gets the caret at its end and,
    // once the editor has been shown, the focus.
    void bind(const QString &messageId, QTextDocument *document, std::function<void()> onCancel,
              std::function<void(const QString &)> onSubmit);
    QTextDocument *document() const { return document_; }

    QTextEdit *input() const { return input_; }
    QPushButton *sendButton() const { return send_; }
    QPushButton *cancelButton() const { return cancel_; }

    // A document for the editor's text: plain text in the message style.
    static QTextDocument *makeDocument(const QString &text, const toolkit::ThemeData &theme, QObject *parent);
    // The editor's height at `width` for the document's text.
    static double heightFor(const toolkit::ThemeData &theme, const QTextDocument &document, double width);
    static double textWidthFor(double width) { return width - 2 * padding; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void submit();
    void refreshSend();
    void place();

    QTextEdit *input_;
    QPushButton *cancel_;
    QPushButton *send_;
    QPointer<QTextDocument> document_;
    QTextDocument *blank_;
    std::function<void()> onCancel_;
    std::function<void(const QString &)> onSubmit_;
    QString preedit_; // the input method's composition in progress
};
