#include "nembrix_ai/features/chat/screen/chat_column_insets.h"

#include <cmath>

QMargins chatColumnInsets(double width) {
    double inset = width < ChatColumnInsets::narrowWidth ? 16 : 24;
    if (width > ChatColumnInsets::maxContentWidth + 2 * inset) inset = (width - ChatColumnInsets::maxContentWidth) / 2;
    const int side = int(std::floor(inset));
    return QMargins(side, 0, side, 0);
}
