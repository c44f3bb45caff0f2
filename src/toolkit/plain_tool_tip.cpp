/*
 * Escapes text that Qt would take for rich text before it becomes a tool tip, and remembers in a
 * dynamic property which accessible description was set here, so that later calls can tell it from
 * one set elsewhere.
 */
#include "toolkit/plain_tool_tip.h"

#include <QTextDocument>
#include <QVariant>
#include <QWidget>

namespace toolkit {

namespace {
constexpr char kDescriptionProp[] = "toolkitToolTipDescription";
}

QString plainToolTip(const QString &text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

void setPlainToolTip(QWidget *widget, const QString &text) {
    const QString tip = plainToolTip(text);
    widget->setToolTip(tip);
    // Only a description this helper set may be replaced.
    const QString ours = widget->property(kDescriptionProp).toString();
    const QString current = widget->accessibleDescription();
    if (!current.isEmpty() && current != ours) return;
    // A tip that needed no escaping clears the description an earlier, escaped one left behind.
    const QString description = tip == text ? QString() : text;
    widget->setAccessibleDescription(description);
    widget->setProperty(kDescriptionProp, description);
}

} // namespace toolkit
