#pragma once
// Small pieces that list pages share.

class QLayout;
class QScrollArea;
class QWidget;

namespace toolkit {

// A frameless, vertically scrolling area on the page's own background, holding `content`.
QScrollArea *plainScrollArea(QWidget *content, QWidget *parent = nullptr);

// Takes every item out of `layout` at once: widgets are hidden and deleted later, because a click
// that rebuilt the rows may still be running in one of them.
void clearLayoutNow(QLayout *layout);

} // namespace toolkit
