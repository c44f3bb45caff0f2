#pragma once
// Where a process's resident memory is, from its smaps: its heap, other anonymous memory (thread
// stacks, the window's backing store, the engines' own), and mapped files (libraries, fonts).

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

struct ResidentWhere {
    double heapKb = 0, anonKb = 0, filesKb = 0;
    int fileCount = 0;
    std::vector<std::pair<double, QByteArray>> largestFiles; // kB and name, largest first
};

inline std::optional<ResidentWhere> residentWhere(const QString &smapsPath) {
    QFile smaps(smapsPath);
    if (!smaps.open(QIODevice::ReadOnly)) return std::nullopt;
    ResidentWhere where;
    QMap<QByteArray, double> byFile; // kB
    QByteArray current;
    // Line by line, into a fixed buffer: reading it whole would put a megabyte and more on the
    // heap of the process measuring itself, which its next figure would count.
    char buffer[1024];
    for (qint64 n; (n = smaps.readLine(buffer, sizeof buffer)) > 0;) {
        const QByteArray line = QByteArray::fromRawData(buffer, n).trimmed();
        if (line.isEmpty()) continue;
        const qsizetype dash = line.indexOf('-');
        // A mapping's own line: its address range first, then its fields and its name.
        if (dash > 0 && dash < 17 && !line.startsWith("Rss") && QByteArray("0123456789abcdef").contains(line[0]) &&
            !line.contains(": ")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            current = fields.size() >= 6 ? fields.mid(5).join(' ') : QByteArray();
            continue;
        }
        if (!line.startsWith("Rss:")) continue;
        const double kb = line.mid(4).trimmed().split(' ').value(0).toDouble();
        if (current.startsWith('/')) byFile[current.mid(current.lastIndexOf('/') + 1)] += kb;
        else if (current == "[heap]") where.heapKb += kb;
        else where.anonKb += kb;
    }
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        where.filesKb += it.value();
        where.largestFiles.emplace_back(it.value(), it.key());
    }
    where.fileCount = int(byFile.size());
    std::sort(where.largestFiles.begin(), where.largestFiles.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    return where;
}
