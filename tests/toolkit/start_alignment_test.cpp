/*
 * Checks that a label's alignment is resolved to a fixed left or right from the layout direction,
 * and resolved again when the page turns or the label moves to another parent.
 */
#include "toolkit/start_alignment.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

// A wrapped label keeps to the start of its page, also when the page turns around.
TEST(StartAlignment, FollowsTheLayoutDirection) {
    QWidget page;
    page.setLayoutDirection(Qt::RightToLeft);
    auto *label = new QLabel(QStringLiteral("paused"), &page);
    label->setWordWrap(true);
    toolkit::keepAlignedToStart(label, Qt::AlignVCenter);
    // The absolute flag keeps Qt from mirroring the side a second time in a right-to-left label.
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    page.setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);

    // It has no parent yet, and the page turns before taking it in, so the direction can reach it
    // only through the change of parent.
    auto *moved = new QLabel(QStringLiteral("x"));
    toolkit::keepAlignedToStart(moved);
    page.setLayoutDirection(Qt::RightToLeft);
    moved->setParent(&page);
    EXPECT_EQ(moved->alignment(), Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop) << "taken into a page";
}
