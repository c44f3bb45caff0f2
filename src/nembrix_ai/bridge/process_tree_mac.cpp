// The process table on macOS, which has no /proc.
#include "nembrix_ai/bridge/process_tree.h"

#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace processtree {

QList<Entry> table() {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
    for (int attempt = 0; attempt < 4; ++attempt) {
        size_t size = 0;
        if (::sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) return {};
        // Room for processes that start between the two calls.
        std::vector<kinfo_proc> processes(size / sizeof(kinfo_proc) + 64);
        size = processes.size() * sizeof(kinfo_proc);
        if (::sysctl(mib, 4, processes.data(), &size, nullptr, 0) != 0) {
            if (errno == ENOMEM) continue;
            return {};
        }
        QList<Entry> entries;
        const size_t count = size / sizeof(kinfo_proc);
        entries.reserve(static_cast<qsizetype>(count));
        for (size_t i = 0; i < count; ++i) {
            const kinfo_proc &process = processes[i];
            Entry entry;
            entry.pid = process.kp_proc.p_pid;
            entry.ppid = process.kp_eproc.e_ppid;
            entry.pgid = process.kp_eproc.e_pgid;
            const pid_t sid = ::getsid(process.kp_proc.p_pid);
            entry.sid = sid > 0 ? sid : 0;
            entry.startTime = static_cast<quint64>(process.kp_proc.p_starttime.tv_sec) * 1000000u +
                              static_cast<quint64>(process.kp_proc.p_starttime.tv_usec);
            if (entry.pid > 0) entries.append(entry);
        }
        return entries;
    }
    return {};
}

} // namespace processtree
