#include "nembrix_ai/bridge/text_diff.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

QStringList rendered(const QList<DiffLine> &lines) {
    QStringList out;
    for (const auto &line : lines) out.append(line.rendered());
    return out;
}

// "prefix1\nprefix2\n..." for lines from..to inclusive.
QString numbered(const QString &prefix, int from, int to) {
    QString text;
    for (int i = from; i <= to; ++i) text += prefix + QString::number(i) + u'\n';
    return text;
}

TEST(UnifiedDiff, NoDifferingLineGivesNothing) {
    EXPECT_TRUE(unifiedDiff("", "").isEmpty());
    EXPECT_TRUE(unifiedDiff("a\nb\n", "a\nb\n").isEmpty());
    EXPECT_TRUE(unifiedDiff("a\r\nb\r\n", "a\nb\n").isEmpty());
    EXPECT_TRUE(unifiedDiff("a\nb\n", "a\nb").isEmpty());
    EXPECT_TRUE(unifiedDiff("\n", "\r\n").isEmpty());
}

TEST(UnifiedDiff, HunkHeadersAndLines) {
    struct Case {
        const char *name;
        QString oldText, newText;
        QStringList expected;
    };
    QString ten = numbered("line", 1, 10);
    QString tenChanged = ten;
    tenChanged.replace("line5\n", "LINE5\n");
    const QList<Case> cases = {
        {"from empty", "", "a\nb\nc", {"@@ -0,0 +1,3 @@", "+a", "+b", "+c"}},
        {"to empty", "a\nb\n", "", {"@@ -1,2 +0,0 @@", "-a", "-b"}},
        {"changed line: removal first", "a", "b", {"@@ -1,1 +1,1 @@", "-a", "+b"}},
        {"line 5 of ten", ten, tenChanged,
         {"@@ -2,7 +2,7 @@", " line2", " line3", " line4", "-line5", "+LINE5", " line6", " line7", " line8"}},
        {"two line breaks at the end", "a\n\n", "a\n", {"@@ -1,2 +1,1 @@", " a", "-"}},
        {"lone CR stays in its line", "x\ra\n", "x\rb\n", {"@@ -1,1 +1,1 @@", "-x\ra", "+x\rb"}},
        {"case, spaces and tabs count", "a b\n", "a\tb\n", {"@@ -1,1 +1,1 @@", "-a b", "+a\tb"}},
        {"common lines in the middle", "x\na\nb\nc\ny\n", "z\na\nc\nd\ny\n",
         {"@@ -1,5 +1,5 @@", "-x", "+z", " a", "-b", " c", "+d", " y"}},
        {"insertion in a long text", numbered("l", 1, 20), numbered("l", 1, 10) + "new\n" + numbered("l", 11, 20),
         {"@@ -8,6 +8,7 @@", " l8", " l9", " l10", "+new", " l11", " l12", " l13"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rendered(unifiedDiff(c.oldText, c.newText)), c.expected);
    }
}

TEST(UnifiedDiff, SevenUnchangedLinesSplitHunksSixDoNot) {
    const QString base = numbered("l", 1, 20);
    QString nine = base, eight = base;
    nine.replace("l1\n", "X1\n").replace("l9\n", "X9\n");
    eight.replace("l1\n", "X1\n").replace("l8\n", "X8\n");
    EXPECT_EQ(rendered(unifiedDiff(base, nine)),
              QStringList({"@@ -1,4 +1,4 @@", "-l1", "+X1", " l2", " l3", " l4",
                           "@@ -6,7 +6,7 @@", " l6", " l7", " l8", "-l9", "+X9", " l10", " l11", " l12"}));
    const auto one = unifiedDiff(base, eight);
    ASSERT_FALSE(one.isEmpty());
    EXPECT_EQ(one[0].text, "@@ -1,11 +1,11 @@");
    EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const DiffLine &l) { return l.kind == DiffKind::hunk; }), 1);
}

TEST(UnifiedDiff, KindsAndRenderedForms) {
    const auto lines = unifiedDiff("same\nold\n", "same\nnew\n");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].kind, DiffKind::hunk);
    EXPECT_EQ(lines[1].kind, DiffKind::context);
    EXPECT_EQ(lines[1].text, "same");
    EXPECT_EQ(lines[2].kind, DiffKind::removed);
    EXPECT_EQ(lines[2].text, "old");
    EXPECT_EQ(lines[3].kind, DiffKind::added);
    EXPECT_EQ(lines[3].text, "new");
    EXPECT_EQ((DiffLine{DiffKind::cut, QStringLiteral("\u2026 3 more lines")}).rendered(),
              QStringLiteral("\u2026 3 more lines"));
}

TEST(UnifiedDiff, OutputIsCappedAtFourHundredLines) {
    const auto lines = unifiedDiff("", numbered("n", 1, 1000));
    ASSERT_EQ(lines.size(), 401);
    EXPECT_EQ(lines[0].text, "@@ -0,0 +1,1000 @@");
    EXPECT_EQ(lines[399].rendered(), "+n399");
    EXPECT_EQ(lines[400].kind, DiffKind::cut);
    EXPECT_EQ(lines[400].rendered(), QStringLiteral("\u2026 601 more lines"));
    // Exactly 400 lines are not cut.
    const auto full = unifiedDiff("", numbered("n", 1, 399));
    EXPECT_EQ(full.size(), 400);
    EXPECT_EQ(full.last().kind, DiffKind::added);
}

// Middles that share many lines inside: the comparison finds them, the degraded
// form does not, so the count of lines left out tells which one ran.
TEST(UnifiedDiff, LargeMiddlesDegradeToRemovedThenAdded) {
    const auto middles = [](int oldCount, int newCount) {
        // Different first and last lines keep the whole text as the middle;
        // newCount - 2 lines of the old text reappear in the new one.
        QString oldText = numbered("o", 1, oldCount);
        QString newText = "first\n" + numbered("o", 500, 500 + newCount - 3) + "last\n";
        return unifiedDiff(oldText, newText);
    };
    const auto degraded = middles(2000, 1001); // 2,002,000 cells
    ASSERT_EQ(degraded.size(), 401);
    EXPECT_EQ(degraded[0].text, "@@ -1,2000 +1,1001 @@");
    for (int i = 1; i < 400; ++i) ASSERT_EQ(degraded[i].kind, DiffKind::removed) << i;
    EXPECT_EQ(degraded[400].text, QStringLiteral("\u2026 2602 more lines")); // 1 + 2,000 + 1,001 - 400

    const auto compared = middles(2000, 1000); // 2,000,000 cells
    ASSERT_EQ(compared.size(), 401);
    // The 998 common lines split it into two hunks of 1 + 503 and 1 + 507 lines.
    EXPECT_EQ(compared[0].text, "@@ -1,502 +1,4 @@");
    EXPECT_EQ(compared[400].text, QStringLiteral("\u2026 612 more lines"));
}

TEST(ApplyExactEdit, RefusalsAndReplacements) {
    struct Case {
        const char *name;
        QString content, oldText, newText;
        std::optional<QString> content2, error;
    };
    const QString notFound = QStringLiteral(
        "old_text was not found in the file. It must match the file exactly, including spaces and line "
        "breaks; read the file again.");
    const QList<Case> cases = {
        {"replaces the one occurrence", "hello world\n", "world", "there", "hello there\n", {}},
        {"empty old text", "abc", "", "x", {},
         "old_text is empty. Give the exact text to replace (read the file first)."},
        {"not found", "abc", "abd", "x", {}, notFound},
        {"overlapping occurrences count", "aaa", "aa", "b", {},
         "old_text occurs 2 times in the file; it must occur exactly once. Include more surrounding lines to "
         "make it unique."},
        {"CR LF file, LF old text", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "1\n2\r\n3", "1\r\n2\r\n3\r\nthree\r\n", {}},
        {"adapted old text found twice", "a\r\nb\r\na\r\nb", "a\nb", "x", {},
         "old_text occurs 2 times in the file; it must occur exactly once. Include more surrounding lines to "
         "make it unique."},
        {"old text with a CR is never adapted", "a\rb\r\nc", "a\rb\nc", "x", {}, notFound},
        {"LF file: new text kept as given", "a\nb\n", "a\nb", "x\r\ny", "x\r\ny\n", {}},
        {"found as is: no adaptation", "a\nb\r\nc", "a\nb", "x\ny", "x\ny\r\nc", {}},
        {"whole content", "abc", "abc", "", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const EditOutcome outcome = applyExactEdit(c.content, c.oldText, c.newText);
        EXPECT_EQ(outcome.content, c.content2);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST(ApplyExactEdit, CountsRepeatsInLinearTime) {
    // A naive search restarting after each match would take about 10^9 steps.
    const EditOutcome outcome = applyExactEdit(QString(1'000'000, u'a'), QString(1000, u'a'), "b");
    EXPECT_EQ(outcome.error, "old_text occurs 999001 times in the file; it must occur exactly once. Include "
                             "more surrounding lines to make it unique.");
}

} // namespace
