#pragma once
// Where a word-wrapped label's lines are drawn, read back from what it paints.

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QList>

#include <algorithm>
#include <utility>

namespace testutil {

// The first and last column with ink in the middle half of each text line of `label` (-1, -1 for an
// empty line). The middle half leaves out the marks that reach into the lines above and below.
inline QList<std::pair<int, int>> labelLineInk(QLabel *label) {
    label->repaint();
    const QImage image = label->grab().toImage();
    const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
    const int pitch = QFontMetrics(label->font()).lineSpacing();
    QList<std::pair<int, int>> lines;
    for (int top = 0; pitch > 0 && top + pitch <= image.height(); top += pitch) {
        int first = -1, last = -1;
        for (int y = top + pitch / 4; y < top + pitch * 3 / 4; ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == background) continue;
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        lines.append({first, last});
    }
    return lines;
}

} // namespace testutil
