#pragma once
// The side insets of a chat's column: 16 on narrow windows, 24 from 600 wide, and centred at
// most 760 wide on wide ones. Top and bottom are 0.

#include <QMargins>

struct ChatColumnInsets {
    static constexpr int maxContentWidth = 760;
    static constexpr int narrowWidth = 600;
};

QMargins chatColumnInsets(double width);
