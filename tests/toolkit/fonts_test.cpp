#include "toolkit/fonts.h"

#include <QFile>
#include <QGlyphRun>
#include <QStandardPaths>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace toolkit;

namespace {

QList<quint32> glyphsOf(const QFont &font, const QString &text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    for (const QGlyphRun &run : layout.glyphRuns()) glyphs += run.glyphIndexes();
    return glyphs;
}

QList<quint32> glyphsOneByOne(const QFont &font, const QString &text) {
    QList<quint32> glyphs;
    for (const QChar c : text) glyphs += glyphsOf(font, QString(c));
    return glyphs;
}

} // namespace

// Code is read and copied as written: the code font draws every sign of "-->" or "!=" on its
// own instead of joining them into an arrow or a crossed equals sign, while Arabic in code
// (from a fallback font) still joins its letters.
TEST(Fonts, TheCodeFontJoinsNoSignsButArabicStillJoins) {
    Fonts::ensureLoaded();
    ASSERT_TRUE(Fonts::isAvailable(fontFamilies::mono));
    QFont mono(fontFamilies::mono);
    mono.setPixelSize(16);
    for (const char *code : {"-->", "!=", "->", "==", "<=", "::", "=>", "www", "|>", "/*"}) {
        SCOPED_TRACE(code);
        const QString text = QString::fromLatin1(code);
        EXPECT_EQ(glyphsOf(mono, text), glyphsOneByOne(mono, text));
    }
    const QString arabic = QStringLiteral(u"سلام");
    EXPECT_NE(glyphsOf(mono, arabic), glyphsOneByOne(mono, arabic)) << "Arabic letters join";
}

// The code font drawn without its ligatures is read from a file the process maps, like every
// other font, rather than held whole in the heap.
TEST(Fonts, TheCodeFontIsMappedFromAFile) {
    Fonts::ensureLoaded();
    QFont mono(fontFamilies::mono);
    mono.setPixelSize(16);
    ASSERT_FALSE(glyphsOf(mono, QStringLiteral("x = 1")).isEmpty());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/fonts/JetBrainsMono-");
    EXPECT_TRUE(QString::fromUtf8(maps.readAll()).contains(cache)) << cache.toStdString();
}

// Answers in Chinese, Japanese or Korean are read in the text and code fonts alike: a font on
// the system draws each of their signs, none comes out as the empty box of a missing glyph.
TEST(Fonts, ChineseJapaneseAndKoreanAreDrawn) {
    Fonts::ensureLoaded();
    for (const QString &family : {fontFamilies::inter, fontFamilies::mono}) {
        QFont font(family);
        font.setPixelSize(16);
        for (const QString &text : {QStringLiteral(u"厨房的改造"), QStringLiteral(u"ひらがなとカタカナ"),
                                    QStringLiteral(u"한국어 답변")}) {
            SCOPED_TRACE((family + u' ' + text).toStdString());
            QTextLayout layout(text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int drawn = 0;
            for (const QGlyphRun &run : layout.glyphRuns())
                for (const quint32 glyph : run.glyphIndexes()) {
                    EXPECT_NE(glyph, 0u) << "missing in " << run.rawFont().familyName().toStdString();
                    ++drawn;
                }
            EXPECT_EQ(drawn, text.size());
        }
    }
}
