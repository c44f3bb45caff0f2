#pragma once
// Holds the commands that the local files and terminal server started, so that
// each one's whole process tree can be ended when the bridge stops.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class CommandRunner : public QObject {
    Q_OBJECT
public:
    // Ends the tree of a process that is still running. It is given the process
    // itself, never a bare identifier: while the process object has not seen the
    // exit its identifier cannot have been reused.
    using TreeKill = std::function<QCoro::Task<>(QProcess *)>;

    explicit CommandRunner(QObject *parent = nullptr);
    ~CommandRunner() override;

    // Starts a command so that its whole tree can be ended (its own session, or a
    // job object on Windows) and holds it until it ends.
    // The runner owns the process; it is deleted after it has ended.
    QProcess *start(const QString &program, const QStringList &arguments, const QString &workingDirectory = {});

    // Ends every held process tree, one after the other. Never fails.
    QCoro::Task<> killAll();

    QList<QProcess *> held() const;

    TreeKill treeKill;

private:
    QList<QPointer<QProcess>> held_;
};

// The system's own tree kill for this platform: taskkill from the Windows system
// folder and the command's job object, else a kill of its session and every
// descendant.
QCoro::Task<> systemKillTree(QProcess *process);

// The taskkill command line, program by its absolute path.
QString taskkillProgram(const QString &systemDirectory);
QStringList taskkillArguments(qint64 pid);
