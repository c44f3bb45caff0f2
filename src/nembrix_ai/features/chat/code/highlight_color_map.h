#pragma once
// The two colour maps of highlighted code: highlighter class name to an opaque
// colour, one for light themes and one for dark. `_base` colours text outside any
// class. Only these two exist, so a map is known by its address (caches use it).

#include "toolkit/theme_data.h"

#include <QColor>
#include <QHash>
#include <QString>

class HighlightColorMap {
public:
    static const HighlightColorMap &light();
    static const HighlightColorMap &dark();
    // The dark map for a dark theme, the light one otherwise.
    static const HighlightColorMap &of(const toolkit::ThemeData &theme);

    // The colour of text outside any class.
    QColor base() const { return base_; }
    // The colour of a class; invalid when the map has none for it.
    QColor colorOf(const QString &className) const { return colors_.value(className); }
    const QHash<QString, QColor> &entries() const { return colors_; }
    bool isDark() const { return this == &dark(); }

    HighlightColorMap(const HighlightColorMap &) = delete;
    HighlightColorMap &operator=(const HighlightColorMap &) = delete;

private:
    explicit HighlightColorMap(QHash<QString, QColor> colors);
    QHash<QString, QColor> colors_;
    QColor base_;
};
