#pragma once
// The controls of one code block of an answer document, laid over the block by its
// host: the language and the actions in the header bar (preview for code that makes a
// page, open in the side panel when there is one, wrap, copy) and, under a block of more than 24 lines, the button that
// shows all lines or fewer. The widget covers the block's frame, but only its controls
// take the mouse: the code itself stays the host's, to select and scroll.
//
// Fold and wrap live in the document (AnswerDocument::setCodeExpanded/setCodeWrap);
// the copy confirmation lives here and ends when the toolbar is bound to another block
// or goes away, as it does when its block leaves the screen.

#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

class CodeBlockToolbar : public QWidget {
    Q_OBJECT
public:
    // Opens the code in the side panel: title (the language, else the text "Code"),
    // language, code.
    using OpenInPanel =
        std::function<void(const QString &title, const std::optional<QString> &language, const QString &code)>;

    // How long "Copied" shows after a copy; each copy starts it again.
    static inline std::chrono::milliseconds copyFeedback{2000};

    explicit CodeBlockToolbar(QWidget *parent = nullptr);

    // The panel action shows only while this is set.
    void setOpenInPanel(OpenInPanel open);

    // Shows the controls of code block `index` of `document`, over `block.frame`
    // moved by `offset` (the document's origin in the parent). Binding to another block
    // ends a running copy confirmation.
    void bind(AnswerDocument *document, int index, QPointF offset);
    int index() const { return index_; }
    bool copied() const { return copied_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void copy();
    void keepInPlace(QWidget *button, const std::function<void()> &change);
    // Where the header's buttons and the fold button stand, from the top of the block.
    static int headerTop();
    static int foldTop(const AnswerDocument::CodeBlock &block);
    void refresh();
    void showWords(bool words);
    void layoutControls();
    void applyTheme();

    QPointer<AnswerDocument> document_;
    int index_ = -1;
    AnswerDocument::CodeBlock block_;
    OpenInPanel openInPanel_;
    bool copied_ = false;
    QTimer *copyTimer_;
    QColor headerColor_;
    QRect strip_; // the header's row of controls and language

    QLabel *language_;
    QPushButton *preview_;
    QToolButton *panel_;
    QToolButton *wrap_;
    QPushButton *copy_;
    QPushButton *fold_;
};
