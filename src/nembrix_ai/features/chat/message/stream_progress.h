#pragma once
// The small indeterminate bar under an answer while it streams: a segment that runs along
// a faint track, animated only while shown.

#include <QWidget>

class QVariantAnimation;

class StreamProgress : public QWidget {
    Q_OBJECT
public:
    explicit StreamProgress(QWidget *parent = nullptr);
    bool isRunning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *animation_;
    double phase_ = 0;
};
