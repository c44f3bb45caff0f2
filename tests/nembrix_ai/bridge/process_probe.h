#pragma once
// Looks at the processes a test started, through /proc (Linux).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// True when no process has the number any more, or only its exit status is
// left (a zombie whose new parent has not reaped it).
inline bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// The number that a line "<label> <pid>" names, or 0.
inline qint64 pidAfter(const QStringList &lines, const QString &label) {
    for (const QString &line : lines)
        if (line.startsWith(label + QLatin1Char(' '))) return line.mid(label.size() + 1).trimmed().toLongLong();
    return 0;
}
