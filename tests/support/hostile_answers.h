#pragma once
// Answers shaped to make a Markdown parser or a text layout slow, for the tests that hold the
// UI thread to a bound and the benches that measure it: each kind the parser is quadratic or
// worse on, and one that makes a block of every few characters.

#include <QList>

#include <algorithm>
#include <QString>

namespace hostile {

struct Shape {
    const char *name;
    QString text;
};

// About `size` characters of each kind (the nested kinds: two fifths of it, the parser being
// cubic there without bounds).
inline QList<Shape> answers(qsizetype size = 100000) {
    const auto fill = [](const char *piece, qsizetype n) {
        const QString p = QString::fromUtf8(piece);
        return p.repeated(std::max<qsizetype>(1, n / p.size()));
    };
    const qsizetype nested = size * 2 / 5;
    // (Each kind within the length an answer is built to, 100,000 characters.)
    QString table = fill("| c ", size / 2 - 8) + QStringLiteral("|\n") + fill("|:-:", size / 2 - 8) + QStringLiteral("|\n");
    return {
        {"quotes_around_emphasis", fill("> ", nested / 2) + fill("_b_ ", nested / 2)},
        {"items_around_brackets", fill("* ", nested / 2) + fill("[x ", nested / 2)},
        {"ordered_items_in_quotes", fill("> 1. ", nested / 2) + fill("**y", nested / 2)},
        {"images_around_links", fill("![x [y](z) ", size)},
        {"processing_instructions", fill("q <?php ", size)},
        {"declarations", fill("w <!DOCTYPE ", size)},
        {"cdata", fill("e <![CDATA[ ", size)},
        {"wide_table", table},
        {"short_paragraphs", fill("Hi.\n\n", size)},
        {"lines_of_openers", fill("t ![u [w](x) <? v\n", size)},
    };
}

} // namespace hostile
