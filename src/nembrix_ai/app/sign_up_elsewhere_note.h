#pragma once
// The strip below the account flow: accounts are made on the maker's website, with a link to it.

#include <QWidget>

class QLabel;
class QPushButton;

class SignUpElsewhereNote : public QWidget {
    Q_OBJECT
public:
    explicit SignUpElsewhereNote(QWidget *parent = nullptr);

    // The maker's website (a build setting), opened by the link.
    static QUrl website();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QLabel *text_;
    QPushButton *link_;
};
