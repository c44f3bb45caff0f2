#pragma once
// Read-only code of any length: the text, where its lines start, its colours as runs, and a
// text layout only for the lines on screen (a few hundred kept), so showing or colouring a
// piece costs about a screenful whatever its length. Lines never wrap; the view scrolls both
// ways; the text is selected with the mouse (shift+click extends, a double click takes a word)
// or the keyboard, copied as plain text, and the context menu offers copy and select all.

#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QString>
#include <QTimer>

#include <vector>

class QTextLayout;

class CodeTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Longer lines show their start only (copying still takes them whole): laying out
    // one line of millions of characters would hold the UI thread for seconds.
    static constexpr qsizetype maxShownLineLength = 10'000;

    explicit CodeTextView(QWidget *parent = nullptr);
    ~CodeTextView() override;

    // Shows `code` plain, from its top, with nothing selected.
    void setCode(const QString &code);
    const QString &code() const { return code_; }
    // Colours the code; spans that do not add up to the code shown are ignored. Keeps the
    // position and the selection.
    void setSpans(const HighlightSpans &spans);
    // Text outside any coloured span.
    void setBaseColor(const QColor &color);

    int lineCount() const { return int(lineStarts_.size()); }
    QString lineText(int line) const;
    // The colour the character at `position` is drawn in.
    QColor colorAt(qsizetype position) const;
    int lineHeight() const { return lineHeight_; }

    QString selectedText() const;
    // Where the selection was begun and where it ends (the caret); equal without a selection.
    qsizetype anchor() const { return anchor_; }
    qsizetype cursorPosition() const { return position_; }
    // Where line `line` (0-based) starts and ends (before its line feed) in the code.
    qsizetype lineStart(int line) const { return lineStarts_[size_t(line)]; }
    qsizetype lineEnd(int line) const;
    int lineOf(qsizetype position) const;
    // Scrolls so the character at `position` is in view.
    void ensureVisible(qsizetype position);
    bool hasSelection() const { return anchor_ != position_; }
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    // The selection to the clipboard, as plain text; nothing without a selection.
    void copy() const;
    // The position in the code nearest to a point of the viewport.
    qsizetype positionAt(QPoint point) const;
    // Room around the code, outside the part that scrolls.
    void setInset(const QMargins &inset) { setViewportMargins(inset); }
    // Where the caret before `position` stands, in viewport coordinates.
    QRect cursorRect(qsizetype position) const;
    // How many lines have a layout now.
    int laidOutLines() const { return layouts_.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Run {
        qsizetype start;
        QColor color; // invalid: the base colour
    };

    QTextLayout *layoutOf(int line) const;
    void measure();
    int estimatedWidth() const;
    void updateScrollBars();
    void moveTo(qsizetype position, bool extend);
    void dragTo(QPoint point);
    void selectionToPrimary() const;

    QString code_;
    std::vector<qsizetype> lineStarts_{0};
    std::vector<Run> runs_;
    QColor base_;
    mutable QCache<int, QTextLayout> layouts_;
    int lineHeight_ = 20, textTop_ = 0, charWidth_ = 8;
    qreal advance_ = 8;
    qsizetype longestLine_ = 0;
    mutable int contentWidth_ = 0;
    qsizetype anchor_ = 0, position_ = 0;
    bool dragging_ = false;
    QPoint dragPoint_;
    QTimer autoScroll_;
};
