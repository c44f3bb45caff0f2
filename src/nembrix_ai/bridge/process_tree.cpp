#include "nembrix_ai/bridge/process_tree.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QSet>

#ifdef Q_OS_WIN
#include "nembrix_ai/bridge/process_job_win.h"

#include <memory>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#endif

namespace processtree {

namespace {

// Hangs on the process object: what a later kill needs to know about the child.
class TreeAnchor : public QObject {
public:
    explicit TreeAnchor(QProcess *process) : QObject(process) {}
    qint64 root = 0;
#ifdef Q_OS_WIN
    std::shared_ptr<ProcessJob> job;
#endif
};

TreeAnchor *anchorOf(QProcess *process) {
    for (QObject *child : process->children())
        if (auto *anchor = dynamic_cast<TreeAnchor *>(child)) return anchor;
    return nullptr;
}

#ifndef Q_OS_WIN
// The child's number, remembered past its exit.
qint64 rootOf(QProcess *process) {
    TreeAnchor *anchor = anchorOf(process);
    const qint64 pid = process->state() != QProcess::NotRunning ? process->processId() : 0;
    if (anchor && pid > 0) anchor->root = pid;
    return pid > 0 ? pid : (anchor ? anchor->root : 0);
}
#endif

#ifdef Q_OS_LINUX
// One /proc/<pid>/stat line: "pid (comm) state ppid pgrp session ... starttime ...".
bool readStat(const char *pid, Entry &entry) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const char *fields = std::strrchr(buffer, ')');
    if (!fields) return false;
    ++fields;
    entry.pid = std::strtoll(pid, nullptr, 10);
    char *cursor = const_cast<char *>(fields);
    for (int field = 3; field <= 22; ++field) {
        while (*cursor == ' ') ++cursor;
        if (!*cursor) return false;
        char *end = cursor;
        if (field == 3) {
            while (*end && *end != ' ') ++end;
        } else {
            const unsigned long long value = std::strtoull(cursor, &end, 10);
            if (end == cursor) return false;
            if (field == 4) entry.ppid = static_cast<qint64>(value);
            else if (field == 5) entry.pgid = static_cast<qint64>(value);
            else if (field == 6) entry.sid = static_cast<qint64>(value);
            else if (field == 22) entry.startTime = value;
        }
        cursor = end;
    }
    return entry.pid > 0;
}
#endif

#ifndef Q_OS_WIN
// Stops the tree first, so that nothing in it can start anything new while it
// is being found, then kills it.
void killTree(qint64 root, bool rootAlive, QList<Entry> earlier) {
    if (root <= 1 || root == QCoreApplication::applicationPid()) return;
    QList<qint64> stopped;
    QSet<qint64> seen;
    for (int round = 0; round < 8; ++round) {
        const QList<Entry> found = members(table(), root, rootAlive, earlier);
        bool fresh = false;
        for (const Entry &entry : found) {
            if (seen.contains(entry.pid)) continue;
            seen.insert(entry.pid);
            stopped.append(entry.pid);
            ::kill(static_cast<pid_t>(entry.pid), SIGSTOP);
            earlier.append(entry);
            fresh = true;
        }
        if (!fresh) break;
    }
    for (const qint64 pid : std::as_const(stopped)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (rootAlive) {
        // Until it is reaped, the child's number names it and the group it leads.
        ::kill(static_cast<pid_t>(-root), SIGKILL);
        ::kill(static_cast<pid_t>(root), SIGKILL);
    }
}
#endif

} // namespace

#if defined(Q_OS_LINUX)
QList<Entry> table() {
    QList<Entry> entries;
    DIR *proc = ::opendir("/proc");
    if (!proc) return entries;
    while (const dirent *item = ::readdir(proc)) {
        if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
        Entry entry;
        if (readStat(item->d_name, entry)) entries.append(entry);
    }
    ::closedir(proc);
    return entries;
}
#elif !defined(Q_OS_MACOS)
// Windows has job objects; other systems fall back to the child's own group.
QList<Entry> table() { return {}; }
#endif

QList<Entry> members(const QList<Entry> &table, qint64 root, bool rootAlive, const QList<Entry> &earlier) {
    const qint64 self = QCoreApplication::applicationPid();
    QHash<qint64, const Entry *> byPid;
    for (const Entry &entry : table) byPid.insert(entry.pid, &entry);
    const auto sameAsBefore = [&](const Entry &before) {
        const Entry *now = byPid.value(before.pid);
        return now && now->startTime == before.startTime;
    };

    QSet<qint64> parents;
    QSet<qint64> sessions;
    QSet<qint64> taken;
    const auto take = [&](const Entry &entry) {
        taken.insert(entry.pid);
        parents.insert(entry.pid);
        if (entry.sid == entry.pid) sessions.insert(entry.pid);
    };

    if (rootAlive) {
        parents.insert(root);
        sessions.insert(root);
        if (const Entry *entry = byPid.value(root)) take(*entry);
    } else {
        // The session keeps the root's number while any process is left in it;
        // a process that holds the number now is someone else, unless it is the
        // very root seen before.
        const Entry *now = byPid.value(root);
        bool ours = !now;
        for (const Entry &before : earlier)
            if (before.pid == root && now && now->startTime == before.startTime) ours = true;
        if (ours) sessions.insert(root);
    }
    for (const Entry &before : earlier)
        if (before.pid > 1 && before.pid != self && sameAsBefore(before)) take(*byPid.value(before.pid));

    for (bool grown = true; grown;) {
        grown = false;
        for (const Entry &entry : table) {
            if (entry.pid <= 1 || entry.pid == self || taken.contains(entry.pid)) continue;
            if (parents.contains(entry.ppid) || sessions.contains(entry.sid)) {
                take(entry);
                grown = true;
            }
        }
    }

    QList<Entry> found;
    for (const Entry &entry : table)
        if (taken.contains(entry.pid)) found.append(entry);
    return found;
}

void prepare(QProcess *process, bool endWithProcess) {
    auto *anchor = new TreeAnchor(process);
    QObject::connect(process, &QProcess::started, anchor, [anchor, process] { anchor->root = process->processId(); });
#ifdef Q_OS_WIN
    auto job = std::make_shared<ProcessJob>(endWithProcess);
    anchor->job = job;
    process->setCreateProcessArgumentsModifier([job](QProcess::CreateProcessArguments *args) {
        job->prepare(&args->startupInfo, &args->flags);
    });
    QObject::connect(process, &QProcess::started, anchor, [job, process] {
        if (!job->prepared()) job->assign(static_cast<unsigned long>(process->processId()));
    });
#else
    Q_UNUSED(endWithProcess);
    process->setChildProcessModifier([] { ::setsid(); });
#endif
}

QList<Entry> snapshot(QProcess *process) {
#ifdef Q_OS_WIN
    Q_UNUSED(process);
    return {};
#else
    const qint64 root = rootOf(process);
    if (root <= 1 || process->state() == QProcess::NotRunning) return {};
    return members(table(), root, true);
#endif
}

void kill(QProcess *process, const QList<Entry> &earlier) {
#ifdef Q_OS_WIN
    Q_UNUSED(earlier);
    if (TreeAnchor *anchor = anchorOf(process); anchor && anchor->job) anchor->job->terminate();
    if (process->state() != QProcess::NotRunning) process->kill();
#else
    const bool alive = process->state() != QProcess::NotRunning;
    killTree(rootOf(process), alive, earlier);
    if (alive) process->kill();
#endif
}

} // namespace processtree
