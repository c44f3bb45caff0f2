#include "nembrix_ai/bridge/process_tree.h"
#include "support/qt_printers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

using processtree::Entry;

constexpr qint64 kRoot = 500;

Entry entry(qint64 pid, qint64 ppid, qint64 sid, quint64 start = 1) { return Entry{pid, ppid, pid, sid, start}; }

QList<qint64> pidsOf(const QList<Entry> &entries) {
    QList<qint64> pids;
    for (const Entry &e : entries) pids.append(e.pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace

TEST(ProcessTree, MembersFollowParentsSessionsAndEarlierSightings) {
    const qint64 self = QCoreApplication::applicationPid();
    // A system with an unrelated desktop session (sid 100) and our application in it.
    const QList<Entry> base = {
        entry(1, 0, 1),
        entry(100, 1, 100),        // another login session
        entry(101, 100, 100),      // its shell
        entry(self, 101, 100),     // this process
    };
    struct Case {
        const char *name;
        QList<Entry> rows;
        bool rootAlive;
        QList<Entry> earlier;
        QList<qint64> members;
    };
    const QList<Case> cases = {
        {"children and grandchildren", {entry(kRoot, self, kRoot), entry(501, kRoot, kRoot), entry(502, 501, kRoot)},
         true, {}, {kRoot, 501, 502}},
        {"a child in its own session and what it started there, also orphaned",
         {entry(kRoot, self, kRoot), entry(510, kRoot, 510), entry(511, 510, 510), entry(512, 1, 510)},
         true, {}, {kRoot, 510, 511, 512}},
        {"an orphan left in the root's session", {entry(kRoot, self, kRoot), entry(520, 1, kRoot)}, true, {},
         {kRoot, 520}},
        {"unrelated processes and this one stay out",
         {entry(kRoot, self, kRoot), entry(530, 1, 530), entry(531, 101, 100)}, true, {}, {kRoot}},
        {"after the root was reaped a new holder of its number is nobody of ours",
         {entry(kRoot, 101, 100, 99), entry(540, kRoot, 100), entry(541, 1, kRoot)}, false,
         {entry(kRoot, self, kRoot, 1)}, {}},
        {"after the root was reaped its session is still ours",
         {entry(550, 1, kRoot), entry(551, 550, kRoot)}, false, {}, {550, 551}},
        {"after the root was reaped, earlier children count while they are the same processes",
         {entry(560, 1, 560, 7), entry(561, 560, 560), entry(562, 1, 562, 8)}, false,
         {entry(560, kRoot, 560, 7), entry(562, kRoot, 562, 3)}, {560, 561}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Entry> table = base + c.rows;
        EXPECT_EQ(pidsOf(processtree::members(table, kRoot, c.rootAlive, c.earlier)), c.members);
    }
}

TEST(ProcessTree, TheSystemTableHoldsThisProcessAndItsParent) {
    const QList<Entry> table = processtree::table();
    const auto self = std::find_if(table.begin(), table.end(),
                                   [](const Entry &e) { return e.pid == QCoreApplication::applicationPid(); });
    ASSERT_NE(self, table.end());
    EXPECT_EQ(self->ppid, static_cast<qint64>(getppid()));
    EXPECT_EQ(self->sid, static_cast<qint64>(getsid(0)));
    EXPECT_EQ(self->pgid, static_cast<qint64>(getpgrp()));
    EXPECT_GT(self->startTime, 0u);
}
