#pragma once
// The product's fonts: Inter (text), Outfit (display), JetBrains Mono (code, under a name of
// its own once its ligatures are taken out) and Material Icons (icons by name). Loaded once into the application's font
// database from the shipped assets, else from the system's font packages.

#include <QString>
#include <QStringList>

namespace toolkit {

namespace fontFamilies {
inline const QString inter = QStringLiteral("Inter");
inline const QString outfit = QStringLiteral("Outfit");
inline const QString mono = QStringLiteral("Loomdesk Mono");
inline const QString icons = QStringLiteral("Material Icons");
} // namespace fontFamilies

class Fonts {
public:
    // Loads every font file found; safe to call more than once. Returns the
    // families that are now available among the four above.
    static QStringList ensureLoaded();
    static bool isAvailable(const QString &family);
    // Folders searched, in order: the assets beside the application library,
    // the source tree's assets (development builds), the system font folders.
    static QStringList searchFolders();
};

} // namespace toolkit
