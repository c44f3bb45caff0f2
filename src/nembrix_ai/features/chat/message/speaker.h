#pragma once
// The voice that reads answers aloud.

#include <QCoroTask>
#include <QString>

class Speaker {
public:
    virtual ~Speaker() = default;
    // Completes when the text has been spoken or the speech was stopped; fails when the
    // voice cannot speak.
    virtual QCoro::Task<> speak(QString text) = 0;
    virtual QCoro::Task<> stop() = 0;
};
