#pragma once

#include <QString>

#include <chrono>

// What a chat hands the desktop controller when something the user may be
// waiting for happens while they look elsewhere.
struct TurnNotice {
    enum class Kind { answerComplete, taskAwaitingApproval, taskSucceeded, taskFailed };

    Kind kind = Kind::answerComplete;
    std::chrono::milliseconds elapsed{0}; // since the turn started
    QString conversationId;               // empty for a chat not created yet
    QString conversationTitle;            // may be empty
    QString tool;                         // the tool awaiting approval, if known
};
