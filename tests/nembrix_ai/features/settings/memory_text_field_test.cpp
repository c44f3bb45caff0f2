// The memory text field: a limit counted in characters that never splits a surrogate pair,
// text arriving past it taken off what arrived, one to four lines, Enter to submit.
#include "nembrix_ai/features/settings/memory_text_field.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace {

// size() of this string is 2 although it counts as one character, so any code that measures by
// size() gives a different result in the cases below.
const QString face = QString::fromUtf16(u"\U0001F600"); // two UTF-16 units, one character

TEST(MemoryTextField, CountsAndCutsWholeCharacters) {
    EXPECT_EQ(MemoryTextField::charCount(face + face + "ab"), 4);
    EXPECT_EQ(MemoryTextField::charCount(QString(QChar(0xD83D))), 1) << "a lone surrogate is one character";
    const struct {
        QString text;
        int max;
        QString kept;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab" + face + "cd", 3, "ab" + face},
        {"ab" + face + "cd", 2, "ab"},
        {face + face, 1, face},
        {"short", 1000, "short"},
        {"", 0, ""},
    };
    // With a limit of 3, "ab", the pair and "cd" keep four UTF-16 units, since the pair is the
    // third character. With a limit of 2 the cut falls before the pair, and no half of it remains.
    for (const auto &c : cases) EXPECT_EQ(MemoryTextField::limited(c.text, c.max), c.kept) << c.text.toStdString();
}

TEST(MemoryTextField, TextPastTheLimitIsTakenOffWhatArrived) {
    struct Case {
        const char *name;
        QString before;
        int at; // where the new text goes
        QString arriving;
        QString after;
    };
    // Room is the limit of 5 less what the field already holds. Putting "XYZW" into "abc" at
    // position 1 leaves room for two: "XY" comes in, "ZW" is dropped and the tail "bc" stays,
    // giving "aXYbc". Cutting the end of the whole text instead would have lost "bc".
    const Case cases[] = {
        {"typing into a full field", "abcde", 5, "f", "abcde"},
        {"a paste in the middle keeps the tail", "abc", 1, "XYZW", "aXYbc"},
        {"a pair counts as one character", "abcd", 4, face, "abcd" + face},
        {"of two pairs the one that fits comes in whole", "abcd", 4, face + face, "abcd" + face},
        {"a pair before the cut stays whole", "abc", 1, face + "xyz", "a" + face + "xbc"},
        {"a line break counts as one", "abcd", 4, "\n\n", "abcd\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTextField field;
        field.setMaxChars(5);
        field.setText(c.before);
        // Edits the document directly, as typing or pasting does, so the limit has to act on the
        // change itself and not just inside setText().
        QTextCursor cursor(field.editor()->document());
        cursor.setPosition(c.at);
        cursor.insertText(c.arriving);
        EXPECT_EQ(field.text(), c.after);
        EXPECT_EQ(field.findChild<QLabel *>("counter")->text(),
                  QStringLiteral("%1/5").arg(MemoryTextField::charCount(c.after)));
    }

    MemoryTextField field;
    field.setText(QString(1500, 'x') + face);
    EXPECT_EQ(field.text(), QString(1000, 'x')) << "the default limit is 1,000 characters";
    // 999 letters and one pair make 1,000 characters in 1,001 UTF-16 units, so the pair just fits
    // and the "y" is cut.
    field.setText(QString(999, 'x') + face + "y");
    EXPECT_EQ(field.text(), QString(999, 'x') + face);
    EXPECT_EQ(MemoryTextField::charCount(field.text()), 1000);
}

TEST(MemoryTextField, GrowsFromOneToFourLinesAndSubmitsOnEnter) {
    QWidget window;
    auto *field = new MemoryTextField(&window);
    field->setGeometry(0, 0, 300, 200);
    window.resize(320, 240);
    window.show();
    // Heights are compared with one another and not with fixed numbers, which would depend on the
    // font and style.
    const int one = field->editor()->height();
    field->setText("a\nb");
    const int two = field->editor()->height();
    field->setText("a\nb\nc\nd\ne\nf\ng");
    const int many = field->editor()->height();
    EXPECT_GT(two, one);
    EXPECT_GT(many, two);
    // Seven lines gave the same height as these four, which places the ceiling at exactly four.
    field->setText("a\nb\nc\nd");
    EXPECT_EQ(field->editor()->height(), many) << "four lines at most";

    field->setText("note");
    QSignalSpy submitted(field, &MemoryTextField::submitted);
    field->editor()->setFocus();
    // With Shift, Return adds a line break and submits nothing. Without it, Return submits and
    // leaves the text as it was; the field does not empty itself, so that is left to whoever
    // handles the signal.
    QTest::keyClick(field->editor(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), "note\n");
    EXPECT_EQ(submitted.count(), 0);
    QTest::keyClick(field->editor(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
    EXPECT_EQ(field->text(), "note\n");
}

} // namespace
