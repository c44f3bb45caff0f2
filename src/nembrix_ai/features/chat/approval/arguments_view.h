#pragma once
// What a tool call will run, as the approval card shows it: code-like text of any size in a
// panel as high as its lines up to MonoBox::maxHeight, beyond which (and sideways) it scrolls.
// Long text is folded to its first lines, each cut, with the rest behind "Show all"; only the
// lines on screen are ever laid out, so neither size nor shape of the text can hold the UI up.

#include <QString>
#include <QWidget>

class CodeTextView;
class QPushButton;

class ArgumentsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int foldedLines = 8;
    static constexpr qsizetype foldedLineLength = 1'000;

    explicit ArgumentsView(QWidget *parent = nullptr);

    // Shows `text` as it is (plain), folded when it is long. The text on screen again changes
    // nothing, so a poll that brings the same request costs a comparison.
    void setText(const QString &text);
    // The whole text.
    const QString &text() const { return text_; }
    // What the view holds now: the folded text, or the whole.
    QString shownText() const;
    // The text is longer than its folded form.
    bool canUnfold() const { return folded_ != text_; }
    bool isUnfolded() const { return unfolded_; }
    void setUnfolded(bool unfolded);
    CodeTextView *view() const { return code_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showText();
    void fit();
    void restyle();
    void retranslate();

    QString text_;
    QString folded_;
    int lineCount_ = 1;
    bool unfolded_ = false;
    QWidget *panel_;
    CodeTextView *code_;
    QPushButton *fold_;
};
