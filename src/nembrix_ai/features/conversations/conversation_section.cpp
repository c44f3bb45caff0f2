#include "nembrix_ai/features/conversations/conversation_section.h"

#include "nembrix_ai/features/conversations/fold_for_search.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace {

constexpr qint64 msPerHour = 3'600'000;
constexpr qint64 msPerDay = 24 * msPerHour;
constexpr qint64 julianDayOfEpoch = 2440588;

QDateTime localAt(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime); }

// The first instant of a local calendar day, in milliseconds since the epoch. Worked out from
// instants rather than by building a local midnight: Qt leaves a midnight that a clock change
// skips invalid, and picks either occurrence of one that happens twice.
qint64 startOfLocalDay(QDate day) {
    const qint64 wallMidnight = (day.toJulianDay() - julianDayOfEpoch) * msPerDay; // local 00:00 read as UTC
    // The offsets in force well before and well after that midnight cover any change of the
    // clock around it; each gives one candidate instant for 00:00.
    const qint64 before = wallMidnight - qint64(localAt(wallMidnight - 18 * msPerHour).offsetFromUtc()) * 1000;
    const qint64 after = wallMidnight - qint64(localAt(wallMidnight + 18 * msPerHour).offsetFromUtc()) * 1000;
    std::optional<qint64> first;
    for (const qint64 candidate : {before, after}) {
        const QDateTime local = localAt(candidate);
        if (local.date() == day && local.time() == QTime(0, 0) && (!first || candidate < *first)) first = candidate;
    }
    if (first) return *first;
    // No midnight that day: it begins when the clock jumps over it, the first instant between the
    // two candidates whose local date is that day.
    qint64 low = std::min(before, after), high = std::max(before, after);
    if (localAt(low).date() >= day) return low;
    while (high - low > 1) { // local(low) is before the day, local(high) is in it or later
        const qint64 mid = low + (high - low) / 2;
        if (localAt(mid).date() >= day) high = mid;
        else low = mid;
    }
    return high;
}

struct DayStarts {
    qint64 today, yesterday, weekWindow;

    explicit DayStarts(const QDateTime &now) {
        // Calendar arithmetic, not 24-hour steps: days of 23 or 25 hours keep their midnights.
        const QDate date = now.toLocalTime().date();
        today = startOfLocalDay(date);
        yesterday = startOfLocalDay(date.addDays(-1));
        weekWindow = startOfLocalDay(date.addDays(-7));
    }
};

ConversationGroup groupOf(const ConversationSummary &conversation, const DayStarts &starts) {
    if (conversation.pinned) return ConversationGroup::pinned;
    if (!conversation.lastMessageAt) return ConversationGroup::today;
    const qint64 at = conversation.lastMessageAt->toMSecsSinceEpoch();
    if (at >= starts.today) return ConversationGroup::today;
    if (at >= starts.yesterday) return ConversationGroup::yesterday;
    if (at >= starts.weekWindow) return ConversationGroup::previous7;
    return ConversationGroup::older;
}

// A whole number written as an optional sign and decimal digits, within 64 bits.
std::optional<qint64> integerNumeral(const QString &id) {
    const qsizetype n = id.size();
    qsizetype i = 0;
    bool negative = false;
    if (i < n && (id[i] == u'+' || id[i] == u'-')) negative = id[i++] == u'-';
    if (i == n) return std::nullopt;
    // Accumulated towards the negative side, whose range is one larger.
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = id[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
    return -value;
}

// A conversation's id ready for comparing: whole numbers by value, other ids by text.
struct IdKey {
    std::optional<qint64> number;
    QString text;

    explicit IdKey(const QString &id) : number(integerNumeral(id)), text(id) {}
};

// A total order: whole numbers among themselves by value, other ids among themselves by text, and
// every whole number above every other id. Comparing a number with a text by text instead (as in
// "10" < "1a" < "9" < "10") would go round in a circle, and sorting with that is undefined.
int compareIds(const IdKey &a, const IdKey &b) {
    if (a.number && b.number) return *a.number < *b.number ? -1 : *a.number > *b.number ? 1 : 0;
    if (a.number) return 1;
    if (b.number) return -1;
    return QString::compare(a.text, b.text, Qt::CaseSensitive);
}

using Order = std::vector<qsizetype>;

// The rows at these positions, in this order: each row is copied once, into a list of its final size.
QList<ConversationSummary> pick(const QList<ConversationSummary> &rows, const Order &order) {
    QList<ConversationSummary> picked;
    picked.reserve(qsizetype(order.size()));
    for (const qsizetype i : order) picked.append(rows[i]);
    return picked;
}

// The positions of the rows of each group, in input order.
std::array<Order, 6> bucketed(const QList<ConversationSummary> &rows, const QDateTime &now) {
    const DayStarts starts(now);
    std::array<Order, 6> buckets;
    for (qsizetype i = 0; i < rows.size(); ++i) buckets[std::size_t(groupOf(rows[i], starts))].push_back(i);
    return buckets;
}

// `order` sorted by `compare` over keys made once per row; equal rows keep their input order.
template <typename MakeKey, typename Compare>
void stableSort(const QList<ConversationSummary> &rows, Order &order, MakeKey makeKey, Compare compare) {
    using Key = decltype(makeKey(rows[0]));
    std::vector<Key> keys;
    keys.reserve(order.size());
    for (const qsizetype i : order) keys.push_back(makeKey(rows[i]));
    Order positions(order.size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype x, qsizetype y) { return compare(keys[x], keys[y]) < 0; });
    for (qsizetype &at : positions) at = order[at];
    order = std::move(positions);
}

// A row's activity for sorting: rows without one first (as the earliest possible key), then the
// most recent first.
std::pair<bool, qint64> activityKey(const ConversationSummary &row) {
    if (!row.lastMessageAt) return {false, 0};
    return {true, -row.lastMessageAt->toMSecsSinceEpoch()};
}

} // namespace

QString conversationSortName(ConversationSort sort) {
    switch (sort) {
    case ConversationSort::created: return QStringLiteral("created");
    case ConversationSort::title: return QStringLiteral("title");
    case ConversationSort::lastActivity: break;
    }
    return QStringLiteral("lastActivity");
}

std::optional<ConversationSort> conversationSortFromName(const QString &name) {
    for (const ConversationSort sort : {ConversationSort::lastActivity, ConversationSort::created, ConversationSort::title})
        if (conversationSortName(sort) == name) return sort;
    return std::nullopt;
}

QList<ConversationSection> groupConversations(const QList<ConversationSummary> &conversations, const QDateTime &now) {
    const std::array<Order, 6> buckets = bucketed(conversations, now);
    QList<ConversationSection> sections;
    for (std::size_t group = 0; group < buckets.size(); ++group)
        if (!buckets[group].empty()) sections.append({ConversationGroup(group), pick(conversations, buckets[group])});
    return sections;
}

std::vector<ConversationOrder> orderConversations(const QList<ConversationSummary> &conversations, ConversationSort sort,
                                                 const QDateTime &now, const ConversationTitleOf &titleOf,
                                                 FoldCache *folds) {
    const auto compareKeys = [](const auto &a, const auto &b) { return a < b ? -1 : b < a ? 1 : 0; };
    std::vector<ConversationOrder> sections;
    if (sort == ConversationSort::lastActivity) {
        std::array<Order, 6> buckets = bucketed(conversations, now);
        for (std::size_t group = 0; group < buckets.size(); ++group) {
            Order &order = buckets[group];
            if (order.empty()) continue;
            if (ConversationGroup(group) != ConversationGroup::pinned)
                stableSort(conversations, order, activityKey, compareKeys);
            sections.push_back({ConversationGroup(group), std::move(order)});
        }
        return sections;
    }

    Order pinned, others;
    for (qsizetype i = 0; i < conversations.size(); ++i) (conversations[i].pinned ? pinned : others).push_back(i);
    if (sort == ConversationSort::created) {
        stableSort(conversations, others, [](const ConversationSummary &row) { return IdKey(row.id); },
                   [](const IdKey &a, const IdKey &b) { return compareIds(b, a); });
    } else {
        stableSort(
            conversations, others,
            [&](const ConversationSummary &row) {
                const QString title = titleOf(row);
                return folds ? folds->fold(title) : foldForSearch(title);
            },
            [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive); });
    }
    if (!pinned.empty()) sections.push_back({ConversationGroup::pinned, std::move(pinned)});
    if (!others.empty()) sections.push_back({ConversationGroup::all, std::move(others)});
    return sections;
}

QList<ConversationSection> sortConversations(const QList<ConversationSummary> &conversations, ConversationSort sort,
                                             const QDateTime &now, const ConversationTitleOf &titleOf,
                                             FoldCache *folds) {
    QList<ConversationSection> sections;
    for (const ConversationOrder &order : orderConversations(conversations, sort, now, titleOf, folds))
        sections.append({order.group, pick(conversations, order.positions)});
    return sections;
}
