#pragma once
// Ends a child process together with everything it started. On Linux and macOS
// the child leads its own session; a kill walks the process table, so that
// descendants that started sessions of their own go too. On Windows the child
// and its descendants live in a job object.

#include <QList>
#include <QProcess>

namespace processtree {

// One row of the system's process table.
struct Entry {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgid = 0;
    qint64 sid = 0;
    quint64 startTime = 0; // with pid, tells a process from a later one that got its number

    bool operator==(const Entry &other) const = default;
};

// The system's process table; empty where it cannot be read (and on Windows).
QList<Entry> table();

// The processes of the tree of `root`, a process started in its own session:
// its descendants, every process of its session and of any session that one of
// them leads. `rootAlive` means the root has not been reaped, so its number
// still names it; once reaped, parent links to that number prove nothing.
// Entries of `earlier` that are still the same processes count as members.
// Never holds this process.
QList<Entry> members(const QList<Entry> &table, qint64 root, bool rootAlive, const QList<Entry> &earlier = {});

// Call before start(): the child starts in its own session (Unix) or inside a
// job object (Windows). With endWithProcess, on Windows whatever is left of the
// tree ends when the process object is deleted.
void prepare(QProcess *process, bool endWithProcess);

// The tree of a running process as it is now, for a kill after it has exited.
QList<Entry> snapshot(QProcess *process);

// Ends the process, if it still runs, and every process of its tree (including
// those of `earlier` that are still the same processes). Safe after the process
// has exited; the process object must still exist.
void kill(QProcess *process, const QList<Entry> &earlier = {});

} // namespace processtree
