#pragma once
// The labels the approval card and its details share.

#include "toolkit/start_alignment.h"
#include "toolkit/theme_data.h"

#include <QLabel>
#include <QPalette>

namespace approval_labels {

// Plain text, wrapped, at the start of the reading direction; selectable when
// it shows a value the user checks.
inline QLabel *make(const QString &key, QWidget *parent, bool selectable = false) {
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    toolkit::keepAlignedToStart(label);
    return label;
}

inline void style(QLabel *label, const toolkit::TextStyle &style, const QColor &color) {
    label->setFont(style.font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace approval_labels
