#pragma once
// The process's peak resident memory since a point, for tests and benches that bound what some
// work may take: the kernel's high-water mark (VmHWM), started again from what is resident now.

#include <QFile>

namespace testutil {

class PeakMemory {
public:
    // Starts the peak from what is resident now.
    PeakMemory() {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        reset_ = refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
        base_ = field("VmRSS:");
    }
    // Whether the peak could be started again here (else it holds the whole process's past).
    bool available() const { return reset_ && base_ > 0; }
    // How far the peak went above what was resident at the start, in MB.
    double growthMb() const { return field("VmHWM:") - base_; }

    static double field(const char *name) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(name)) return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toDouble() / 1024.0;
        return -1;
    }

private:
    bool reset_ = false;
    double base_ = 0;
};

} // namespace testutil
