#include "toolkit/fonts.h"

#include "toolkit/assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFontDatabase>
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
