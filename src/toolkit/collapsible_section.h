#pragma once
// A header that opens and closes the content under it. The header is one
// button over the full width: an optional icon, the title, and a chevron at the
// end (expand_less while open, expand_more while closed). A click flips the
// section and emits toggled(expanded); setExpanded sets it without a signal, for
// owners that keep the state in a model. Closed, the content is hidden and
// takes no space.

#include "toolkit/theme_data.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace toolkit {

class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    // Takes `content` (may be null, set later with setContent).
    explicit CollapsibleSection(const QString &title, QWidget *content = nullptr, bool expanded = true,
                                QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setIconName(const QString &iconName);
    // The header text's style (default: the small label style, muted).
    void setTitleStyle(const TextStyle &style);
    // Replaces the content; the old one is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return content_; }
    // The header button; give it the control's key with setObjectName.
    QAbstractButton *header() const { return header_; }

    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }

signals:
    void toggled(bool expanded);

private:
    void refresh();

    QAbstractButton *header_;
    QPointer<QWidget> content_;
    QVBoxLayout *column_;
    bool expanded_;
};

} // namespace toolkit
