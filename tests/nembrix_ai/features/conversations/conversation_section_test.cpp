// Grouping by local day and the three sorts. Run under fixed time zones (see tests.cmake): the
// general cases under two zones, the clock-change cases under the zone they are about.
#include "nembrix_ai/features/conversations/conversation_section.h"
#include "nembrix_ai/features/conversations/fold_for_search.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// The defaults give an unpinned row with no activity and an empty title, so a test spells out only
// the fields it is about.
ConversationSummary row(const QString &id, std::optional<QDateTime> lastMessageAt = std::nullopt,
                        bool pinned = false, const QString &title = QString()) {
    ConversationSummary s;
    s.id = id;
    s.title = title;
    s.lastMessageAt = std::move(lastMessageAt);
    s.pinned = pinned;
    return s;
}

// Builds a wall-clock time in the zone the test runs in. A time that the zone skips is not valid,
// so a date that falls into a clock change is reported here instead of surfacing later as a
// puzzling group. The check does not stop the test, and the value is returned either way.
QDateTime local(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    const QDateTime t(QDate(y, m, d), QTime(h, mi, s), Qt::LocalTime);
    EXPECT_TRUE(t.isValid()) << y << "-" << m << "-" << d << " " << h << ":" << mi;
    return t;
}

// Names one exact instant whatever the zone. The clock-change tests use it for activity, because a
// wall time there can be missing or can happen twice.
QDateTime utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, mi, s), Qt::UTC);
}

const char *groupName(ConversationGroup group) {
    // There is no default case, so a compiler that checks enum switches can point out a group
    // added later. The return after the switch serves only values outside the enum.
    switch (group) {
    case ConversationGroup::pinned: return "pinned";
    case ConversationGroup::today: return "today";
    case ConversationGroup::yesterday: return "yesterday";
    case ConversationGroup::previous7: return "previous7";
    case ConversationGroup::older: return "older";
    case ConversationGroup::all: return "all";
    }
    return "?";
}

// "group: id id id | group: id ..."
QString layout(const QList<ConversationSection> &sections) {
    // Sections and ids are written in the order received, with no sorting here, so comparing the
    // string checks grouping and order at once. An empty id still gets its separator: a list
    // ending in " 5" and "" ends in a space.
    QStringList parts;
    for (const ConversationSection &section : sections) {
        QStringList ids;
        for (const ConversationSummary &c : section.conversations) ids << c.id;
        parts << QString::fromLatin1(groupName(section.group)) + QStringLiteral(": ") + ids.join(u' ');
    }
    return parts.join(QStringLiteral(" | "));
}

// The group a single row with this activity falls into.
QString groupAt(const QDateTime &now, const QDateTime &activity) {
    const auto sections = groupConversations({row("x", activity)}, now);
    // One row must give exactly one section. Any other count yields "?", which matches no expected
    // group, so the case fails.
    return sections.size() == 1 ? QString::fromLatin1(groupName(sections[0].group)) : QStringLiteral("?");
}

struct DayCase {
    const char *what;
    QDateTime now;
    QDateTime activity;
    const char *group;
};

// Uses EXPECT, so one failing case does not hide those after it. The message prints both times,
// since a description such as "before it" appears more than once.
void expectGroups(const std::vector<DayCase> &cases) {
    for (const DayCase &c : cases)
        EXPECT_EQ(groupAt(c.now, c.activity), QString::fromLatin1(c.group))
            << c.what << ": now " << c.now.toString(Qt::ISODate).toStdString() << ", activity "
            << c.activity.toString(Qt::ISODate).toStdString();
}

// Stands in for the caller's way of naming a conversation. An empty title becomes "New
// conversation", so in the title sort such a row stands under "n" and not at the front.
const ConversationTitleOf plainTitle = [](const ConversationSummary &c) {
    return c.title.isEmpty() ? QStringLiteral("New conversation") : c.title;
};

} // namespace

// ---- Under every zone the tests run in.

TEST(ConversationGrouping, DayBoundariesAreLocalMidnightsByCalendar) {
    // The week window starts at midnight seven calendar days back: 10 March minus 7 is 3 March.
    // From 2 March it reaches 23 February in 2025, but 24 February in 2024, because that February
    // has 29 days.
    const QDateTime march10 = local(2025, 3, 10, 0, 30);
    const QDateTime march2 = local(2025, 3, 2, 12, 0);
    const QDateTime march2Leap = local(2024, 3, 2, 12, 0);
    expectGroups({
        {"same day", march10, local(2025, 3, 10, 0, 10), "today"},
        {"the future counts as today", march10, local(2025, 3, 12, 9, 0), "today"},
        {"last minute of yesterday", march10, local(2025, 3, 9, 23, 59), "yesterday"},
        {"first minute of the week window", march10, local(2025, 3, 3, 0, 0), "previous7"},
        {"last minute before the week window", march10, local(2025, 3, 2, 23, 59), "older"},
        {"window back over February", march2, local(2025, 2, 23, 0, 0), "previous7"},
        {"before it", march2, local(2025, 2, 22, 23, 59, 59), "older"},
        {"window back over a leap February", march2Leap, local(2024, 2, 24, 0, 0), "previous7"},
        {"before it", march2Leap, local(2024, 2, 23, 23, 59, 59), "older"},
        {"yesterday is the leap day", local(2024, 3, 1, 8, 0), local(2024, 2, 29, 0, 0), "yesterday"},
        {"across the year", local(2025, 1, 1, 0, 5), local(2024, 12, 31, 23, 0), "yesterday"},
        {"a week back across the year", local(2025, 1, 3, 0, 5), local(2024, 12, 27, 0, 0), "previous7"},
    });
}

TEST(ConversationGrouping, InstantsCompareWhateverTheirZone) {
    const QDateTime now = local(2025, 6, 15, 12, 0);
    // Local midnight often has another date in UTC. In a zone two hours ahead it is 22:00 on 14
    // June, so reading the day from the UTC value would wrongly give yesterday. In a zone behind
    // UTC, the second before it already carries 15 June.
    const QDateTime startOfToday = local(2025, 6, 15, 0, 0);
    expectGroups({
        {"today's first instant in UTC", now, startOfToday.toUTC(), "today"},
        {"one second earlier in UTC", now, startOfToday.addSecs(-1).toUTC(), "yesterday"},
        {"now given in UTC", now.toUTC(), startOfToday, "today"},
    });
}

TEST(ConversationGrouping, PinnedAndInactiveRowsAndInputOrder) {
    const QDateTime now = local(2025, 3, 10, 12, 0);
    // A pin outranks any date, even one from 2020, and a row without activity counts as today.
    // Grouping alone does not sort: y1 at 08:00 stays before y2 at 20:00 because it came first.
    const QList<ConversationSummary> rows = {
        row("old-pinned", local(2020, 1, 1), true),  row("y1", local(2025, 3, 9, 8, 0)),
        row("t1", local(2025, 3, 10, 9, 0)),          row("none"),
        row("o1", local(2024, 1, 1)),                 row("y2", local(2025, 3, 9, 20, 0)),
        row("new-pinned", std::nullopt, true),        row("p1", local(2025, 3, 5)),
    };
    EXPECT_EQ(layout(groupConversations(rows, now)),
              "pinned: old-pinned new-pinned | today: t1 none | yesterday: y1 y2 | previous7: p1 | older: o1");
    // No rows means no sections at all, not a set of empty ones.
    EXPECT_TRUE(groupConversations({}, now).isEmpty());
}

TEST(ConversationSorting, LastActivitySortsWithinDaysAndKeepsPinnedAsGiven) {
    const QDateTime now = local(2025, 3, 10, 12, 0);
    const QDateTime nine = local(2025, 3, 10, 9, 0);
    // The two nine o'clock rows are the same instant, one given in UTC, so they tie and keep their
    // input order. Rows without activity lead today, ahead of the latest one. Pinned rows ignore
    // the sort: pin-b at 01:00 stays before pin-a at 11:00.
    const QList<ConversationSummary> rows = {
        row("pin-b", local(2025, 3, 10, 1, 0), true), row("early", local(2025, 3, 10, 1, 0)),
        row("tie-1", nine),                            row("pin-a", local(2025, 3, 10, 11, 0), true),
        row("none-1"),                                 row("late", local(2025, 3, 10, 11, 0)),
        row("tie-2", nine.toUTC()),                    row("none-2"),
        row("y-early", local(2025, 3, 9, 1, 0)),       row("y-late", local(2025, 3, 9, 23, 0)),
    };
    EXPECT_EQ(layout(sortConversations(rows, ConversationSort::lastActivity, now, plainTitle)),
              "pinned: pin-b pin-a | today: none-1 none-2 late tie-1 tie-2 early | yesterday: y-late y-early");
}

// Ids: whole numbers by value, above every other id; other ids by text; highest first.
TEST(ConversationSorting, CreatedOrdersIdsTotallyWhateverTheMixture) {
    const QDateTime now = local(2025, 3, 10, 12, 0);
    // The value 9223372036854775807 is the largest signed 64-bit number. One more no longer fits,
    // so that id is ordered as text, between "a" and "1a". The ids " 5" and "1 0" count as text
    // too, because of their spaces.
    const QStringList ids = {"9", "10", "a2", "a10", "1a", "-3", "+4", "4", " 5", "", "a",
                             "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-0", "0", "1 0"};
    // Text goes from highest to lowest by character, which puts "a2" before "a10". The end reads
    // as the ids "1 0", " 5" and the empty one, hence the double space and the trailing space.
    const QString expected =
        "all: 9223372036854775807 10 9 +4 4 -0 0 -3 -9223372036854775808 a2 a10 a 9223372036854775808 1a 1 0  5 ";
    QList<ConversationSummary> rows;
    for (const QString &id : ids) rows << row(id);
    EXPECT_EQ(layout(sortConversations(rows, ConversationSort::created, now, plainTitle)), expected);

    // Equal numbers ("+4" and "4", "-0" and "0") keep their input order; everything else has one place,
    // so every shuffle of the rest gives the same order.
    std::mt19937 random(20240229);
    // Each round shuffles the result of the round before, and the fixed seed makes a failing round
    // repeatable with the same standard library.
    for (int round = 0; round < 300; ++round) {
        std::shuffle(rows.begin(), rows.end(), random);
        const QString got = layout(sortConversations(rows, ConversationSort::created, now, plainTitle));
        QString withTiesAsGiven = expected;
        // Tells which of two ids comes first in the shuffled input. Each id occurs once, so the
        // first match is the only one.
        const auto before = [&](const char *a, const char *b) {
            const auto at = [&](const char *id) {
                return std::find_if(rows.begin(), rows.end(), [&](const ConversationSummary &r) { return r.id == id; });
            };
            return at(a) < at(b);
        };
        // The expected text has "+4" first. If the shuffle put "4" first, a stable sort must give
        // "4 +4", so the pair is swapped in the expectation.
        if (!before("+4", "4")) withTiesAsGiven.replace("+4 4", "4 +4");
        if (!before("-0", "0")) withTiesAsGiven.replace("-0 0", "0 -0");
        // ASSERT ends the test at the first bad round, which avoids up to 300 similar messages.
        ASSERT_EQ(got, withTiesAsGiven) << "round " << round;
    }
}

TEST(ConversationSorting, TitleFoldsCaseAndAccentsAndComparesCodeUnits) {
    const QDateTime now = local(2025, 3, 10, 12, 0);
    // "Éclair" folds to "eclair" and lands between "eclade" and "eclat". "Straße" folds to
    // "strasse", ties with the plain spelling and keeps its input place, while "strasz" follows
    // because z is above s. The untitled row sorts as "new conversation", just after "nevada".
    const QList<ConversationSummary> rows = {
        row("eclat", {}, false, "eclat"),       row("Eclair", {}, false, QString::fromUtf8("Éclair")),
        row("eclade", {}, false, "eclade"),     row("strasse", {}, false, QString::fromUtf8("Straße")),
        row("strasse2", {}, false, "strasse"),  row("strasz", {}, false, "Strasz"),
        row("untitled", {}, false, ""),         row("nevada", {}, false, "Nevada"),
        row("fullwidth", {}, false, QString::fromUtf8("！")),  // U+FF01
        row("emoji", {}, false, QString::fromUtf8("😀")),     // U+1F600: D83D DE00 comes before FF01
        row("pinned", {}, true, "aaa"),
    };
    EXPECT_EQ(layout(sortConversations(rows, ConversationSort::title, now, plainTitle)),
              "pinned: pinned | all: eclade Eclair eclat nevada untitled strasse strasse2 strasz emoji fullwidth");

    // The folds are kept in the cache when one is given, with the same result.
    FoldCache folds;
    EXPECT_EQ(layout(sortConversations(rows, ConversationSort::title, now, plainTitle, &folds)),
              layout(sortConversations(rows, ConversationSort::title, now, plainTitle)));
    // There are ten unpinned rows and ten entries: the pinned row is not sorted by title, so its
    // title is never folded.
    EXPECT_EQ(folds.size(), 10);
}

TEST(ConversationSorting, SectionsOfTheCreatedAndTitleSorts) {
    const QDateTime now = local(2025, 3, 10, 12, 0);
    // Both sorts give "2 1" for different reasons: created puts the higher id first, title puts
    // "a" before "b". With only pinned rows there is no "all" section.
    for (const ConversationSort sort : {ConversationSort::created, ConversationSort::title}) {
        EXPECT_EQ(layout(sortConversations({row("1", {}, false, "b"), row("2", {}, false, "a")}, sort, now, plainTitle)),
                  "all: 2 1");
        EXPECT_EQ(layout(sortConversations({row("2", {}, true), row("1", {}, true)}, sort, now, plainTitle)),
                  "pinned: 2 1");
        EXPECT_TRUE(sortConversations({}, sort, now, plainTitle).isEmpty());
    }
    EXPECT_TRUE(sortConversations({}, ConversationSort::lastActivity, now, plainTitle).isEmpty());
}

TEST(ConversationSorting, SortNamesRoundTrip) {
    for (const ConversationSort sort : {ConversationSort::lastActivity, ConversationSort::created, ConversationSort::title})
        EXPECT_EQ(conversationSortFromName(conversationSortName(sort)), sort);
    // The round trip alone would still pass if a name changed, so one is fixed literally.
    EXPECT_EQ(conversationSortName(ConversationSort::lastActivity), "lastActivity");
    // Names must match exactly: a different case, an underscore, a trailing space or an empty
    // string gives no sort.
    for (const char *other : {"", "Title", "last_activity", "created "})
        EXPECT_FALSE(conversationSortFromName(QString::fromLatin1(other))) << other;
}

// ---- Europe/Berlin: the clocks change at 02:00, so days of 23 and 25 hours keep their midnights.

TEST(ConversationGroupingBerlin, ShortAndLongDaysKeepTheirMidnights) {
    // At noon on this day Berlin is already on summer time, two hours ahead of UTC. ASSERT stops
    // the test under another offset, where the UTC instants below would mean other local days.
    ASSERT_EQ(local(2024, 3, 31, 12).offsetFromUtc(), 7200) << "run with TZ=Europe/Berlin";
    expectGroups({
        // 31 March 2024 has 23 hours; 24-hour steps back from 1 April 00:30 would end at 30 March 23:30.
        {"start of the short day", local(2024, 4, 1, 0, 30), utc(2024, 3, 30, 23, 0), "yesterday"},
        {"before the short day", local(2024, 4, 1, 0, 30), utc(2024, 3, 30, 22, 59, 59), "previous7"},
        // 27 October 2024 has 25 hours.
        {"start of the long day", local(2024, 10, 28, 0, 30), utc(2024, 10, 26, 22, 0), "yesterday"},
        {"before the long day", local(2024, 10, 28, 0, 30), utc(2024, 10, 26, 21, 59, 59), "previous7"},
        {"the repeated hour is today", local(2024, 10, 27, 12), utc(2024, 10, 27, 0, 30), "today"},
    });
}

// ---- America/Havana: the clocks go from 00:00 to 01:00 in March (no midnight) and from 01:00 back
// to 00:00 in November (midnight twice).

TEST(ConversationGroupingHavana, ADayWithoutMidnightStartsWhenTheClockJumps) {
    // Built directly and not through local(), which would report the missing midnight as a
    // failure. Here that invalid time is what shows the right zone is set.
    ASSERT_FALSE(QDateTime(QDate(2024, 3, 10), QTime(0, 0), Qt::LocalTime).isValid()) << "run with TZ=America/Havana";
    const QDateTime that = utc(2024, 3, 10, 12);   // 08:00 on the day without midnight
    const QDateTime after = utc(2024, 3, 11, 12);  // the day after it
    const QDateTime weekOn = utc(2024, 3, 17, 12); // its week window starts on that day
    // The clock jumps at 05:00 UTC, when local time goes from 23:59:59 on 9 March straight to
    // 01:00 on 10 March. That instant has to serve as the day's start for today, for yesterday and
    // for the week window alike.
    expectGroups({
        {"the jump itself is today", that, utc(2024, 3, 10, 5), "today"},
        {"the last second before it", that, utc(2024, 3, 10, 4, 59, 59), "yesterday"},
        {"a month ago stays old", that, utc(2024, 2, 1, 12), "older"},
        {"the jump is yesterday's start", after, utc(2024, 3, 10, 5), "yesterday"},
        {"before it", after, utc(2024, 3, 10, 4, 59, 59), "previous7"},
        {"the jump starts the week window", weekOn, utc(2024, 3, 10, 5), "previous7"},
        {"before it", weekOn, utc(2024, 3, 10, 4, 59, 59), "older"},
    });
}

TEST(ConversationGroupingHavana, AMidnightThatHappensTwiceCountsAtItsFirst) {
    ASSERT_EQ(local(2024, 11, 2, 12).offsetFromUtc(), -4 * 3600) << "run with TZ=America/Havana";
    const QDateTime that = utc(2024, 11, 3, 12);
    const QDateTime after = utc(2024, 11, 4, 12);
    // Local midnight comes first at 04:00 UTC and again at 05:00 UTC, after the clock goes back.
    // If the day began at the second one, activity at 04:30 UTC would wrongly fall into yesterday.
    expectGroups({
        {"first midnight", that, utc(2024, 11, 3, 4), "today"},
        {"between the two midnights", that, utc(2024, 11, 3, 4, 30), "today"},
        {"the second midnight", that, utc(2024, 11, 3, 5), "today"},
        {"just before the first", that, utc(2024, 11, 3, 3, 59, 59), "yesterday"},
        {"the long day is yesterday", after, utc(2024, 11, 3, 4), "yesterday"},
        {"and before it", after, utc(2024, 11, 3, 3, 59, 59), "previous7"},
    });
}
