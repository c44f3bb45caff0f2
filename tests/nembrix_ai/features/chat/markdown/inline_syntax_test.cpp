// The system's own inline syntaxes in answers: formulas and citation markers, where
// they are recognised in real Markdown (code, escapes, links, quotes, tables) and
// where they are not.
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/citation_syntax.h"
#include "nembrix_ai/features/chat/markdown/math_syntax.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

struct MathCase {
    const char *text;
    qsizetype length; // 0: no match
    const char *tex;  // for a match
    bool display;
};

TEST(MathSyntax, MatchesTheFourFormsAndKeepsPricesText) {
    const MathCase cases[] = {
        {"$$x^2$$ rest", 7, "x^2", true},
        {"$$a\nb$$", 7, "a\nb", true},          // display math may span lines
        {"\\[ \\frac{1}{2} \\]", 17, "\\frac{1}{2}", true},
        {"\\(a+b\\)", 7, "a+b", false},
        {"$x$", 3, "x", false},
        {"$x_1 + y$.", 9, "x_1 + y", false},
        {"$5 and $10", 0, "", false},            // closing sign followed by a digit
        {"$ x$", 0, "", false},                  // opening sign followed by white space
        {"$x $", 0, "", false},                  // closing sign preceded by white space
        {"$a `b` c$", 0, "", false},             // a backtick ends the attempt
        {"$a\nb$", 0, "", false},                // so does a line break
        {"$$$x$$", 6, "$x", true},
        {"$$x", 0, "", false},                   // "$$" cannot start the single form
        {"\\[x", 0, "", false},
        {"\\q", 0, "", false},
        {"$$ \n $$ and", 7, "", true},           // white space only: consumed, stays text
    };
    for (const MathCase &c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = MathSyntax::matchAt(QString::fromUtf8(c.text), 0);
        if (c.length == 0) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->length, c.length);
        EXPECT_EQ(m->tex, QString::fromUtf8(c.tex));
        EXPECT_EQ(m->display, c.display);
    }
}

struct CitationCase {
    const char *text;
    qsizetype length;
    QList<qint64> numbers;
};

TEST(CitationSyntax, MatchesMarkersThatNameAKnownSource) {
    const CitationSyntax syntax({1, 2, 3});
    const CitationCase cases[] = {
        {"[1] rest", 3, {1}},
        {"[1, 2]", 6, {1, 2}},
        {"[ 3 ,1 ]", 8, {3, 1}},
        {"[1,1,2]", 7, {1, 2}},   // each number once, first-seen order
        {"[1, 5]", 6, {1, 5}},    // one known number is enough
        {"[1][2]", 3, {1}},       // side by side: two markers
        {"[5]", 0, {}},           // no known number
        {"[01]", 0, {}},          // "01" does not name 1
        {"[1](https://x.example)", 0, {}}, // a Markdown link
        {"[1]: https://x.example", 0, {}}, // a reference definition
        {"[1][label]", 0, {}},    // a reference link
        {"[1 2]", 0, {}},
        {"[]", 0, {}},
        {"[1,]", 0, {}},
    };
    for (const CitationCase &c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = syntax.matchAt(QString::fromUtf8(c.text), 0);
        if (c.length == 0) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->length, c.length);
        EXPECT_EQ(m->numbers, c.numbers);
    }
    EXPECT_FALSE(CitationSyntax({}).matchAt(QStringLiteral("[1]"), 0).has_value());
}

// The formulas and markers a whole answer yields, as written.
QStringList tokensOf(const QString &markdown, const QList<qint64> &sources = {1, 2, 3}) {
    const ParsedAnswer parsed = ParsedAnswer::parse(ParsedAnswer::clean(markdown), CitationSyntax(sources));
    QStringList found;
    for (const InlineToken &t : parsed.tokens())
        found << (t.kind == InlineToken::Kind::math ? QStringLiteral("math:") + t.math.tex
                                                     : QStringLiteral("cite:") + t.source);
    return found;
}

TEST(AnswerParser, FindsFormulasAndMarkersOnlyInText) {
    const struct {
        const char *markdown;
        QStringList tokens;
    } cases[] = {
        {"Costs $5 and $10 today.", {}},
        {"Escaped \\$x\\$ and \\$5 and \\$10.", {}},
        {"Code `$x$` and `[1]` stay code.", {}},
        {"Escaped \\[1] is a bracket.", {}},
        {"Text $x$ and [2].", {"math:x", "cite:[2]"}},
        {"TeX keeps its backslashes: $\\{a\\} \\\\ b\\,c$", {"math:\\{a\\} \\\\ b\\,c"}},
        {"Stars stay TeX: $a*b*c$ and $d*e$", {"math:a*b*c", "math:d*e"}},
        {"\\[1\\] is display math", {"math:1"}},
        {"\\(x\\) inline", {"math:x"}},
        {"$$\na = b\n$$", {"math:a = b"}},
        {"$$ $$ then $y$", {"math:y"}},         // empty pair stays text, scanning goes on after it
        {"```\n$x$ [1]\n```", {}},              // fenced code
        {"    $x$ [1]", {}},                    // indented code
        {"<div>\n$x$\n</div>", {}},             // an HTML block is shown as written
        {"[see](https://x.example/$a$) and <https://x.example/$b$>", {}},
        {"> $$a\n> b$$", {"math:a\nb"}},        // the quote markers are not TeX
        {"| $a|b$ |\n|---|---|\n| $c$ | d |", {"math:c"}}, // cells split at pipes first
        {"# Heading $h$\n\n- item [1]", {"math:h", "cite:[1]"}},
        {"A marker [4] of an unknown source", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(tokensOf(QString::fromUtf8(c.markdown)), c.tokens);
    }
}

TEST(AnswerParser, RestoresTokensOutsideText) {
    const ParsedAnswer parsed =
        ParsedAnswer::parse(QStringLiteral("A $x$ and [1] here"), CitationSyntax({1}));
    ASSERT_EQ(parsed.tokens().size(), 2);
    QString text;
    parsed.split(
        QStringLiteral("A ") + ParsedAnswer::tokenOpen + QChar(0xFDE0) + ParsedAnswer::tokenClose + QStringLiteral(" b"),
        [&](QStringView t) { text += t; }, [&](const InlineToken &t) { text += QStringLiteral("<") + t.source + u'>'; });
    EXPECT_EQ(text, QStringLiteral("A <$x$> b"));
    EXPECT_EQ(parsed.restore(QStringLiteral("no tokens")), QStringLiteral("no tokens"));
}

TEST(AnswerParser, NoncharactersInTheTextCannotForgeTokens) {
    const QString forged = QStringLiteral("a ") + QChar(0xFDD0) + QChar(0xFDE0) + QChar(0xFDD1) + QStringLiteral(" b");
    const QString clean = ParsedAnswer::clean(forged);
    EXPECT_EQ(clean.size(), forged.size());
    EXPECT_FALSE(clean.contains(QChar(0xFDD0)));
    EXPECT_TRUE(ParsedAnswer::parse(clean, CitationSyntax({})).tokens().isEmpty());
}

} // namespace
