#pragma once
// Where a word-wrapped label's lines are drawn, read back from what it paints.

#include <QColor>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QRect>

#include <cstdlib>
#include <utility>

namespace testutil {

// The first and last column of `area` with a pixel that `isInk` takes for ink (-1, -1 for none).
template <typename IsInk>
std::pair<int, int> inkColumns(const QImage &image, const QRect &area, IsInk isInk) {
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (isInk(image.pixelColor(x, y))) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// The first and last column with ink in the middle half of each text line of `label` (-1, -1 for an
// empty line). The middle half leaves out the marks that reach into the lines above and below.
inline QList<std::pair<int, int>> labelLineInk(QLabel *label) {
    label->repaint();
    const QImage image = label->grab().toImage();
    const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
    const int pitch = QFontMetrics(label->font()).lineSpacing();
    QList<std::pair<int, int>> lines;
    for (int top = 0; pitch > 0 && top + pitch <= image.height(); top += pitch)
        lines.append(inkColumns(image, QRect(QPoint(0, top + pitch / 4), QPoint(image.width() - 1, top + pitch * 3 / 4 - 1)),
                                [&](const QColor &c) { return c != background; }));
    return lines;
}

// The colour that `area` of `image` is drawn in most strongly: the pixel farthest from the area's
// most common colour (its background). Text's full-ink pixels carry the colour it was drawn in.
inline QColor strongestInk(const QImage &image, const QRect &area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(ground)) ground = it.key();
    const auto distance = [&](QRgb c) {
        return std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) +
               std::abs(qBlue(c) - qBlue(ground));
    };
    QRgb ink = ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (distance(it.key()) > distance(ink)) ink = it.key();
    return QColor(ink);
}

inline bool inkNear(const QColor &ink, const QColor &expected) {
    return std::abs(ink.red() - expected.red()) <= 12 && std::abs(ink.green() - expected.green()) <= 12 &&
           std::abs(ink.blue() - expected.blue()) <= 12;
}

} // namespace testutil
