#pragma once
// What a chat without messages shows: the product mark in a glowing card, the
// greeting, the chat's notices and composer (handed in as one view), and the
// suggestion groups. Opening a group unfolds its panel; picking a suggestion
// closes it and hands the text to `onSuggest`, which puts it into the composer
// (nothing is sent by the pick). Escape closes an open panel, also while the
// composer has the focus. The blender group shows only while a DeviceService
// is published above the view (read whenever the view is shown or moved).
//
// Keys: "empty-home" (the content), "suggestion-group-<id>", and those of
// SuggestionPanel.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;
class SuggestionGroupChip;
class SuggestionPanel;

namespace toolkit {
class WrapLayout;
}

class EmptyHome : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxContentWidth = 760;
    static constexpr int panelAnimationMs = 180;
    static constexpr int revealDelayMs = 200; // before the open panel is scrolled into view
    static constexpr int revealAnimationMs = 200;

    // `composer` (the notices and the composer) becomes a child of the view.
    EmptyHome(QWidget *composer, std::function<void(const QString &text)> onSuggest, QWidget *parent = nullptr);

    // The space above the content: 24, or more in a tall view (38 % of the height less 120).
    static int topMargin(double availableHeight);
    // The space left and right: 24 in a view 600 wide or more, else 16.
    static int sideMargin(double availableWidth);

    const std::optional<QString> &openGroup() const { return openGroup_; }
    QWidget *content() const { return content_; }
    QScrollArea *scrollArea() const { return scroll_; }
    SuggestionPanel *panel() const { return panel_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshGroups();
    void toggle(const QString &id);
    void close();
    void pick(const QString &text);
    void showPanel();
    void animatePanel(int from, int to);
    void revealPanel();
    void applyMargins();

    std::function<void(const QString &)> onSuggest_;
    QScrollArea *scroll_;
    QWidget *content_;
    QVBoxLayout *outer_;
    QWidget *chipsBox_;
    toolkit::WrapLayout *chips_;
    QWidget *panelSlot_;
    QVBoxLayout *panelLayout_;
    QPointer<SuggestionPanel> panel_;
    QVariantAnimation *panelSize_;
    QVariantAnimation *scrollAnimation_;
    QList<SuggestionGroupChip *> chipWidgets_;
    std::optional<QString> openGroup_;
    bool hasBridge_ = false;
    bool groupsBuilt_ = false;
};
