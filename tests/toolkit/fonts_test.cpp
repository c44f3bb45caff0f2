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
