#include "nembrix_ai/features/chat/screen/chat_column_insets.h"

#include <cmath>

QMargins chatColumnInsets(double width) {
    double inset = width < ChatColumnInsets::narrowWidth ? 16 : 24;
    if (width > ChatColumnInsets::maxContentWidth + 2 * inset) inset = (width - ChatColumnInsets::maxContentWidth) / 2;
    // Half a pixel of an odd width goes to one side only, so the column stays within its width.
    return QMargins(int(std::floor(inset)), 0, int(std::ceil(inset)), 0);
}
