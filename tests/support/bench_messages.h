#pragma once
// Long conversations for benchmarks: the messages of a JSON file (a list of {"role", "text"}) or,
// without one, made-up Markdown of the same mix (paragraphs, lists, code, tables).

#include "nembrix_ai/api/message.h"

#include <QList>
#include <QString>

namespace benchdata {

// Markdown of at least `size` characters; `seed` varies it.
QString madeUpAnswer(int size, int seed);

// The file's messages with ids "m0", "m1", ...; none when `path` is empty, unreadable or no list.
QList<Message> readConversation(const QString &path);

// The file's messages, or 500 made-up ones (a question, then its answer) when it gives none.
QList<Message> conversation(const QString &path);

// The `number`th of several such conversations, each different from the others: made-up ones
// from their own seed; the file's rotated by 50 messages per number, with every code line
// changed unseen (trailing spaces), so that no cache meets a block it has already seen.
QList<Message> conversation(const QString &path, int number);

} // namespace benchdata
