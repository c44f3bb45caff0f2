#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

// A plain-text field of one to four lines (it scrolls beyond) that refuses text
// past its limit in characters, with a counter under it. Enter submits;
// Shift+Enter starts a new line.
class MemoryTextField : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultMaxChars = 1000;
    static constexpr int maxLines = 4;

    explicit MemoryTextField(QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return editor_; }
    QString text() const;
    void setText(const QString &text);
    void setHint(const QString &hint);
    int maxChars() const { return maxChars_; }
    void setMaxChars(int maxChars);

    // Characters as people count them: a pair of UTF-16 surrogates is one.
    static int charCount(const QString &text);
    // The first `maxChars` characters of `text`; a surrogate pair is kept or dropped whole.
    static QString limited(const QString &text, int maxChars);

signals:
    void textChanged();
    void submitted();

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onContentsChange(int position, int removed, int added);
    void fitHeight();
    void refresh();

    QPlainTextEdit *editor_;
    QLabel *counter_;
    int maxChars_ = defaultMaxChars;
    bool trimming_ = false;
};
