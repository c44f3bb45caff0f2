#pragma once
// Monospace text on the approval card: a selectable view of code-like text on
// the highest surface container with the cut corners of a control, as high as
// its content up to a limit, beyond which (and sideways) it scrolls.

#include <QTextEdit>
#include <QWidget>

class QTextCursor;

// Selectable monospace text without wrapping, sized to its content up to
// MonoBox::maxHeight. Subclasses fill the document in render().
class MonoTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit MonoTextView(QWidget *parent = nullptr);

    // Shows `text` as it is (plain text).
    void setText(const QString &text);
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // JetBrains Mono at 14.
    static QFont monoFont();

protected:
    // Fills the document anew (after a change of text or theme).
    virtual void render();
    // A block in the monospace style: JetBrains Mono 14, line height 1.5.
    void startBlock(QTextCursor &cursor, bool first, const QColor &background = QColor());
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void fit();

private:
    QString text_;
};

// The panel around one MonoTextView.
class MonoBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxHeight = 320;
    static constexpr int padding = 10;

    // Takes `content`.
    explicit MonoBox(MonoTextView *content, QWidget *parent = nullptr);
    MonoTextView *content() const { return content_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MonoTextView *content_;
};
