#pragma once
// The composer's text field: plain text, one to eight lines high, growing with
// its text and scrolling beyond eight; no frame of its own. Files dragged over it
// are left to the chat's drop zone around it.
// Key: "composer-input".

#include <QTextEdit>

class ComposerField : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int maxLines = 8;
    static constexpr double fontSize = 15.5;
    static constexpr double lineHeight = 1.45;

    explicit ComposerField(QWidget *parent = nullptr);

    // The input method is composing (its pre-edit text is not committed yet).
    bool composing() const { return composing_; }
    // Lines shown now, 1 to 8.
    int shownLines() const;
    // Replaces the whole text (one undo step) and collapses the caret at `caret`.
    void replaceText(const QString &text, int caret);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshStyle();
    void applyLineHeight();
    void fitHeight();
    void followDirection();
    double linePixels() const;

    bool composing_ = false;
};
