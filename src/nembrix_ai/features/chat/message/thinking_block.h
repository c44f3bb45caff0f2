#pragma once
// A leading think block shown as a collapsible block above the answer: a header row (the
// ThinkingToggle widget: icon, "Thinking…" or "Thought process", chevron) and, while open,
// the thinking text set off by a rule, painted by the message's layout.

#include <QAbstractButton>
#include <QSizeF>
#include <QString>

#include <optional>

namespace toolkit {
struct ThemeData;
}

// Open while `live` (the block streams in) until the user toggles; from then on the user's
// choice holds, also when the block closes.
struct ThinkingBlock {
    QString thinking;
    bool live = false;
    std::optional<bool> expanded; // the user's choice; none until the first toggle

    bool isOpen() const { return expanded.value_or(live); }
    void toggle() { expanded = !isOpen(); }
};

// The header row. Key "thinking-toggle"; a click emits clicked() (the host toggles).
class ThinkingToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit ThinkingToggle(QWidget *parent = nullptr);

    void setState(bool live, bool open);
    bool isLive() const { return live_; }
    bool isOpen() const { return open_; }
    // The label shown: "Thinking…" while live, else "Thought process".
    QString label() const;

    // The row's size for a label.
    static QSizeF sizeFor(const toolkit::ThemeData &theme, const QString &label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool live_ = false;
    bool open_ = false;
};
