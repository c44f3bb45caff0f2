#pragma once
// The sources of an answer as its citations use them.

#include "nembrix_ai/api/source.h"

#include <QHash>
#include <QList>
#include <QString>

// The sources that can be opened (an http or https link with a host) by number; a
// later source with the same number replaces an earlier one. `numbers` keeps the
// order in which the numbers first appear in the list.
struct LinkableSources {
    QHash<qint64, Source> byNumber;
    QList<qint64> numbers;

    static LinkableSources of(const QList<Source> &sources);
    bool isEmpty() const { return numbers.isEmpty(); }
    const Source *find(qint64 n) const;
};

// The sources in the order the answer first cites them, followed by the uncited ones
// in list order. Citations inside fenced or inline code do not count; every source
// counts, whether it has a link or not; a cited number appears once.
QList<Source> orderSources(const QList<Source> &sources, const QString &answer);
