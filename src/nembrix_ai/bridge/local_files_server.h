#pragma once
// The local files and terminal server. Its tools are not offered yet (its calls
// are refused); what exists is the command runner whose processes stop with the bridge.

#include "nembrix_ai/bridge/command_runner.h"

#include <QCoroTask>
#include <QObject>

class LocalFilesServer : public QObject {
    Q_OBJECT
public:
    explicit LocalFilesServer(QObject *parent = nullptr) : QObject(parent), runner_(new CommandRunner(this)) {}

    CommandRunner &runner() const { return *runner_; }
    // Ends every command that it started.
    QCoro::Task<> stop() { return runner_->killAll(); }

private:
    CommandRunner *runner_;
};
