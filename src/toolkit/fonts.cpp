#include "toolkit/fonts.h"

#include "toolkit/assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QLibraryInfo>

#include <optional>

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
quint32 u16At(const QByteArray &font, qsizetype at) {
    return at >= 0 && at + 2 <= font.size() ? (quint8(font[at]) << 8 | quint8(font[at + 1])) : 0xffffffffu;
}
quint32 u32At(const QByteArray &font, qsizetype at) {
    return at >= 0 && at + 4 <= font.size() ? (u16At(font, at) << 16 | u16At(font, at + 2)) : 0xffffffffu;
}
void putU16(QByteArray &font, qsizetype at, quint32 v) {
    font[at] = char(v >> 8);
    font[at + 1] = char(v);
}
void putU32(QByteArray &font, qsizetype at, quint32 v) {
    putU16(font, at, v >> 16);
    putU16(font, at + 2, v & 0xffff);
}

// The table directory's record for a tag, or -1.
qsizetype tableRecord(const QByteArray &font, const char *tag) {
    const quint32 tables = u16At(font, 4);
    if (tables == 0xffffffffu) return -1;
    for (quint32 i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        if (record + 16 > font.size()) return -1;
        if (font.mid(record, 4) == tag) return record;
    }
    return -1;
}

// Code is meant to be read and copied as written: the code font's contextual alternates and
// ligatures ("-->" drawn as one long arrow, "!=" as a crossed equals sign) are renamed in its
// substitution table, so that no shaper applies them. Qt 6.4 cannot turn single features off
// (and a font without shaping loses the joining of Arabic in the fallback fonts); the other
// features of the font, and every other font, stay as they are.
bool dropLigatures(QByteArray &font) {
    const qsizetype record = tableRecord(font, "GSUB");
    if (record < 0) return false;
    const quint32 gsub = u32At(font, record + 8);
    const quint32 featureList = u16At(font, qsizetype(gsub) + 6);
    if (gsub == 0xffffffffu || featureList == 0xffffffffu) return false;
    const qsizetype list = qsizetype(gsub) + featureList;
    const quint32 features = u16At(font, list);
    if (features == 0xffffffffu) return false;
    for (quint32 f = 0; f < features; ++f) {
        const qsizetype tag = list + 2 + 6 * qsizetype(f);
        if (tag + 4 > font.size()) break;
        const QByteArray name = font.mid(tag, 4);
        if (name == "calt" || name == "liga" || name == "clig" || name == "dlig") font[tag + 3] = 'X'; // "calX": unknown, never applied
    }
    return true;
}

// The changed font goes by a family name of its own: under the system's copy's name, which of
// the two a text gets depends on the order the font library happens to list them in. The name
// table is copied to the end of the file with the names that carry the family rewritten.
bool renameFamily(QByteArray &font) {
    const qsizetype record = tableRecord(font, "name");
    if (record < 0) return false;
    const quint32 at = u32At(font, record + 8), length = u32At(font, record + 12);
    if (at == 0xffffffffu || length == 0xffffffffu || qsizetype(at) + qsizetype(length) > font.size()) return false;
    QByteArray table = font.mid(at, length);
    const quint32 count = u16At(table, 2), storage = u16At(table, 4);
    if (count == 0xffffffffu || storage == 0xffffffffu || 6 + 12 * qsizetype(count) > table.size()) return false;
    const auto renamed = [](QString text) {
        return text.replace(QStringLiteral("JetBrains Mono"), fontFamilies::mono)
            .replace(QStringLiteral("JetBrainsMono"), QString(fontFamilies::mono).remove(u' '));
    };
    QByteArray strings;
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype r = 6 + 12 * qsizetype(i);
        const quint32 platform = u16At(table, r), size = u16At(table, r + 8), offset = u16At(table, r + 10);
        const QByteArray bytes = table.mid(qsizetype(storage) + offset, size);
        if (bytes.size() != qsizetype(size)) continue;
        const bool wide = platform == 0 || platform == 3;
        QString text;
        if (wide) {
            for (qsizetype c = 0; c + 1 < bytes.size(); c += 2) text += QChar(char16_t(u16At(bytes, c)));
        } else {
            text = QString::fromLatin1(bytes);
        }
        const QString next = renamed(text);
        if (next == text) continue;
        QByteArray encoded;
        if (wide) {
            for (const QChar c : next) encoded += char(c.unicode() >> 8), encoded += char(c.unicode() & 0xff);
        } else {
            encoded = next.toLatin1();
        }
        const qsizetype offsetNow = table.size() - qsizetype(storage) + strings.size();
        if (offsetNow + encoded.size() > 0xffff) return false;
        putU16(table, r + 8, quint32(encoded.size()));
        putU16(table, r + 10, quint32(offsetNow));
        strings += encoded;
    }
    if (strings.isEmpty()) return false;
    table += strings;
    while (font.size() % 4) font += '\0';
    quint32 sum = 0;
    QByteArray padded = table;
    while (padded.size() % 4) padded += '\0';
    for (qsizetype i = 0; i < padded.size(); i += 4) sum += u32At(padded, i);
    putU32(font, record + 4, sum);
    putU32(font, record + 8, quint32(font.size()));
    putU32(font, record + 12, quint32(table.size()));
    font += padded;
    return true;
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
    // Asked at every paint of an icon: the font database is read once.
    static std::optional<QStringList> available;
    if (!available) {
        // A code font that could not be rewritten is still the code font.
        QFont::insertSubstitution(fontFamilies::mono, QStringLiteral("JetBrains Mono"));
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
                        QByteArray font = file.readAll();
                        if (dropLigatures(font) && renameFamily(font)) {
                            const QString copy = codeFontFile(name, font);
                            if (copy.isEmpty() || QFontDatabase::addApplicationFont(copy) < 0)
                                QFontDatabase::addApplicationFontFromData(font);
                            continue;
                        }
                    }
                }
                QFontDatabase::addApplicationFont(it.filePath());
            }
        }
        available.emplace();
        for (const QString &f : {fontFamilies::inter, fontFamilies::outfit, fontFamilies::mono, fontFamilies::icons})
            if (isAvailable(f)) available->append(f);
    }
    return *available;
}

} // namespace toolkit
