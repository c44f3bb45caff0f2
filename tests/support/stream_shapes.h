#pragma once
// Answers of the shapes a stream must keep cheap however long they grow: one paragraph of prose,
// of scripts written without spaces, of a list run together with commas, and think blocks.

#include <QList>
#include <QString>

namespace streamshapes {

struct Shape {
    const char *name;
    QString text;
};

// Each shape, about `size` characters long (a think block is followed by a short answer).
QList<Shape> all(qsizetype size);

} // namespace streamshapes
