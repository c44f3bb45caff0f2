#include "nembrix_ai/bridge/command_runner.h"

#include "nembrix_ai/bridge/process_tree.h"
#include "toolkit/async.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <chrono>

namespace {

constexpr int kTaskkillWaitMs = 10000;

#ifdef Q_OS_WIN
QString systemDirectory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return QString::fromWCharArray(buffer, static_cast<int>(length));
}
#endif

bool isRunning(const QPointer<QProcess> &process) {
    return process && process->state() != QProcess::NotRunning;
}

} // namespace

QString taskkillProgram(const QString &systemDirectory) {
    QString dir = systemDirectory;
    while (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    return dir + QStringLiteral("\\taskkill.exe");
}

QStringList taskkillArguments(qint64 pid) {
    return {QStringLiteral("/T"), QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)};
}

#ifdef Q_OS_WIN
namespace {

QCoro::Task<> runTaskkill(qint64 pid) {
    const QString dir = systemDirectory();
    if (dir.isEmpty() || pid <= 0) co_return;
    QProcess taskkill;
    taskkill.setProgram(taskkillProgram(dir));
    taskkill.setArguments(taskkillArguments(pid));
    taskkill.setStandardInputFile(QProcess::nullDevice());
    taskkill.setProcessChannelMode(QProcess::MergedChannels);
    taskkill.start();
    const std::chrono::milliseconds wait(kTaskkillWaitMs);
    if (taskkill.state() != QProcess::Running && !co_await toolkit::signalWithin(&taskkill, &QProcess::started, wait))
        co_return;
    if (taskkill.state() != QProcess::NotRunning &&
        !co_await toolkit::signalWithin(&taskkill, &QProcess::finished, wait)) {
        taskkill.kill();
        taskkill.waitForFinished(1000);
    }
}

} // namespace
#endif

QCoro::Task<> systemKillTree(QProcess *process) {
    QPointer<QProcess> target(process);
    if (!isRunning(target)) co_return;
#ifdef Q_OS_WIN
    // The runner keeps the process handle open, so the identifier still names it.
    co_await runTaskkill(target->processId());
    // taskkill follows parent links only; the job also holds the orphans.
    if (target) processtree::kill(target);
#else
    // The command leads its own session; its tree is found through the process
    // table, together with descendants that left for sessions of their own.
    processtree::kill(target);
#endif
}

CommandRunner::CommandRunner(QObject *parent) : QObject(parent), treeKill(systemKillTree) {}

CommandRunner::~CommandRunner() {
    for (const QPointer<QProcess> &process : std::as_const(held_)) {
        if (!isRunning(process)) continue;
        process->kill();
        process->waitForFinished(1000);
    }
}

QProcess *CommandRunner::start(const QString &program, const QStringList &arguments,
                               const QString &workingDirectory) {
    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingDirectory.isEmpty()) process->setWorkingDirectory(workingDirectory);
    processtree::prepare(process, false);
    held_.append(process);
    const auto release = [this, process] {
        held_.removeAll(process);
        process->deleteLater();
    };
    connect(process, &QProcess::finished, this, release);
    connect(process, &QProcess::errorOccurred, this, [release](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) release();
    });
    process->start();
    return process;
}

QList<QProcess *> CommandRunner::held() const {
    QList<QProcess *> list;
    for (const QPointer<QProcess> &process : held_)
        if (process) list.append(process);
    return list;
}

QCoro::Task<> CommandRunner::killAll() {
    QPointer<CommandRunner> self(this);
    const QList<QPointer<QProcess>> processes = std::move(held_);
    held_.clear();
    const TreeKill kill = treeKill;
    for (const QPointer<QProcess> &process : processes) {
        if (!isRunning(process)) continue;
        try {
            if (kill) co_await kill(process.data());
        } catch (...) {
        }
        // The forced kill goes through the process handle, not the identifier.
        if (isRunning(process)) process->kill();
    }
}
