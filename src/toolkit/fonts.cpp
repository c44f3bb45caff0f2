#include "toolkit/fonts.h"

#include "toolkit/assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QLibraryInfo>

namespace toolkit {

namespace {
// File name prefixes of the families we ship; other fonts in the folders are ignored.
bool wanted(const QString &fileName) {
    static const QStringList prefixes = {QStringLiteral("Inter-"), QStringLiteral("outfit-"),
                                         QStringLiteral("Outfit-"), QStringLiteral("JetBrainsMono-"),
                                         QStringLiteral("MaterialIcons-")};
    // The subset files of one weight share a family and style; a second one would
    // shadow the first and lose its glyphs, so only the Latin subset is loaded.
    if (fileName.contains(QStringLiteral("latin-ext"))) return false;
    for (const auto &p : prefixes)
        if (fileName.startsWith(p)) return !fileName.contains(QStringLiteral("Italic"));
    return false;
}
// Code is meant to be read and copied as written: the code font's contextual alternates and
// ligatures ("-->" drawn as one long arrow, "!=" as a crossed equals sign) are renamed in its
// substitution table, so that no shaper applies them. Qt 6.4 cannot turn single features off
// (and a font without shaping loses the joining of Arabic in the fallback fonts); the other
// features of the font, and every other font, stay as they are.
QByteArray withoutLigatures(QByteArray font) {
    const auto u16 = [&font](qsizetype at) {
        return at + 2 <= font.size() ? (quint8(font[at]) << 8 | quint8(font[at + 1])) : -1;
    };
    const auto u32 = [&](qsizetype at) { return at + 4 <= font.size() ? (qint64(u16(at)) << 16 | u16(at + 2)) : -1; };
    const int tables = u16(4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        if (font.mid(record, 4) != "GSUB") continue;
        const qint64 gsub = u32(record + 8);
        const int featureList = u16(gsub + 6);
        if (gsub < 0 || featureList < 0) break;
        const qsizetype list = gsub + featureList;
        const int features = u16(list);
        for (int f = 0; f < features; ++f) {
            const qsizetype tag = list + 2 + 6 * qsizetype(f);
            if (tag + 4 > font.size()) break;
            const QByteArray name = font.mid(tag, 4);
            if (name == "calt" || name == "liga" || name == "clig" || name == "dlig") font[tag + 3] = 'X'; // "calX": unknown, never applied
        }
        break;
    }
    return font;
}


// The code font without its ligatures, kept as a file in the cache folder: a font added from a
// file is mapped and only the pages drawn from stay resident, where one added from data keeps
// all of it in the heap. Written atomically, so another instance never reads half a file.
QString codeFontFile(const QString &name, const QByteArray &font) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir + QStringLiteral("/fonts"))) return {};
    const QString path = dir + QStringLiteral("/fonts/") + name;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.size() == font.size() && existing.readAll() == font) return path;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(font) != font.size() || !out.commit()) return {};
    return path;
}

} // namespace

QStringList Fonts::searchFolders() {
    QStringList dirs = assetFolders(QStringLiteral("fonts"));
    dirs << QStringLiteral("/usr/share/fonts/opentype/inter") << QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono")
         << QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont");
    return dirs;
}

bool Fonts::isAvailable(const QString &family) {
    return QFontDatabase::families().contains(family);
}

QStringList Fonts::ensureLoaded() {
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        QStringList seen;
        for (const QString &dir : searchFolders()) {
            QDirIterator it(dir, {QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.woff")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QString name = it.fileName();
                // The first folder that has a file wins; later copies are skipped.
                if (!wanted(name) || seen.contains(name)) continue;
                seen << name;
                if (name.startsWith(QStringLiteral("JetBrainsMono-"))) {
                    QFile file(it.filePath());
                    if (file.open(QIODevice::ReadOnly)) {
                        const QByteArray font = withoutLigatures(file.readAll());
                        const QString copy = codeFontFile(name, font);
                        if (copy.isEmpty() || QFontDatabase::addApplicationFont(copy) < 0)
                            QFontDatabase::addApplicationFontFromData(font);
                        continue;
                    }
                }
                QFontDatabase::addApplicationFont(it.filePath());
            }
        }
    }
    QStringList available;
    for (const QString &f : {fontFamilies::inter, fontFamilies::outfit, fontFamilies::mono, fontFamilies::icons})
        if (isAvailable(f)) available << f;
    return available;
}

} // namespace toolkit
