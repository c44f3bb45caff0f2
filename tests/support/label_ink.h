#pragma once
// Where a word-wrapped label's lines are drawn, read back from what it paints.

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QRect>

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

} // namespace testutil
