#pragma once
// Laid over a chat while files are dragged over it: a faint tint of the primary
// colour that lets the pointer through, with a card saying "Drop files to attach".
// Key: "drop-highlight".

#include <QWidget>

class QLabel;

class DropHighlight : public QWidget {
    Q_OBJECT
public:
    explicit DropHighlight(QWidget *parent = nullptr);

    QLabel *label() const { return label_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QWidget *card_;
    QLabel *label_;
};
