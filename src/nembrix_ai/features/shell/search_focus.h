#pragma once
// Where the conversation search's field is, once a list shows one: the shell moves the keyboard
// there (its shortcut), the list attaches its field. The field may not exist yet when the
// shortcut comes (a sidebar that is still expanding); the request is then tried again on the
// next frames, a bounded number of times.

#include <QObject>
#include <QPointer>
#include <QWidget>

class SearchFocus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static constexpr int defaultRetries = 30;
    static constexpr int frameInterval = 16; // ms

    void attach(QWidget *field) { field_ = field; }
    QWidget *field() const { return field_; }
    bool isAttached() const { return field_ && field_->isVisible(); }
    // Focuses the field now or on one of the next `retries` frames.
    void request(int retries = defaultRetries);

private:
    void attempt(int generation, int left);

    QPointer<QWidget> field_;
    int generation_ = 0;
};
