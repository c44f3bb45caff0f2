#include "support/bench_messages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace benchdata {

QString madeUpAnswer(int size, int seed) {
    QString s;
    for (int i = seed; s.size() < size; ++i) {
        s += QStringLiteral("Paragraph %1 with **strong** words, `inline code`, a [link](https://example.com/%1) "
                            "and more text that goes on so that lines wrap at the column's width.\n\n")
                 .arg(i);
        if (i % 4 == 0) s += QStringLiteral("- item one\n- item two with `code`\n- item three\n\n");
        if (i % 7 == 0)
            s += QStringLiteral("```python\ndef f(x):\n    return x * 2\n\nfor i in range(3):\n    print(f(i))\n```\n\n");
        if (i % 11 == 0) s += QStringLiteral("| name | value |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n");
        if (i % 13 == 0) s += QStringLiteral("1. first\n2. second\n3. third\n\n");
    }
    return s;
}

QList<Message> readConversation(const QString &path) {
    QList<Message> out;
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return out;
    const QJsonArray list = QJsonDocument::fromJson(f.readAll()).array();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list[i].toObject();
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        m.role = o.value(QStringLiteral("role")).toString() == QLatin1String("user") ? MessageRole::user
                                                                                     : MessageRole::assistant;
        m.content = o.value(QStringLiteral("text")).toString();
        out << m;
    }
    return out;
}

namespace {

QList<Message> madeUp(int number) {
    QList<Message> out;
    const int seed = number * 1000;
    for (int i = 0; i < 500; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        m.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        m.content = i % 2 ? madeUpAnswer(1400 + (i * 37) % 1200, seed + i)
                          : QStringLiteral("How would I go about step %1 of the plan, and what should I watch for?")
                                .arg(seed + i);
        out << m;
    }
    return out;
}

// Appends `spaces` spaces to every line inside a fenced code block.
QString markCode(const QString &markdown, int spaces) {
    QStringList lines = markdown.split(QLatin1Char('\n'));
    bool inFence = false;
    for (QString &line : lines) {
        if (line.trimmed().startsWith(QLatin1String("```"))) {
            inFence = !inFence;
            continue;
        }
        if (inFence) line += QString(spaces, QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QList<Message> conversation(const QString &path) {
    return conversation(path, 0);
}

QList<Message> conversation(const QString &path, int number) {
    QList<Message> read = readConversation(path);
    if (read.isEmpty()) {
        read = madeUp(number);
        if (number > 0)
            for (Message &m : read) m.content = markCode(m.content, number);
        return read;
    }
    if (number == 0) return read;
    QList<Message> out;
    const qsizetype shift = (qsizetype(number) * 50) % read.size();
    for (qsizetype i = 0; i < read.size(); ++i) {
        Message m = read[(i + shift) % read.size()];
        m.id = QStringLiteral("m%1").arg(i);
        m.content = markCode(m.content, number);
        out << m;
    }
    return out;
}

} // namespace benchdata
