/*
 * Lays out the start view of an empty chat in one scrolling column and runs its suggestion groups.
 * openGroup_ is the single source of truth: toggle(), close() and pick() change it, then
 * showPanel() brings the chips, the panel and the height of the slot in line with it. The slot's
 * height is animated between closed and open, and a timer afterwards scrolls the panel into view.
 * The set of chips depends on a DeviceService found through the ancestors, so it is checked again
 * when the view is shown or gets another parent.
 */
#include "nembrix_ai/features/chat/composer/empty_home.h"

#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/chat/composer/suggestion_group.h"
#include "nembrix_ai/features/chat/composer/suggestion_group_chip.h"
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/nembrix_glow.h"
#include "toolkit/fonts.h"
#include "toolkit/painting.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"
#include "toolkit/wrap_layout.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// The product mark on a cut-corner surface card.
class MarkCard : public QWidget {
public:
    explicit MarkCard(QWidget *parent = nullptr) : QWidget(parent) {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(14, 14, 14, 14);
        box->addWidget(new LoomdeskMark(40, std::nullopt, this));
        // The 40 given to the mark plus a margin of 14 on both sides makes 68; change the three
        // numbers together.
        setFixedSize(68, 68);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the middle of a border of width 1 on the centre of the
        // outermost pixels, so that it is not cut off at the widget's edge.
        toolkit::paintCutShape(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), toolkit::cuts::card, s.surface,
                               toolkit::BorderSide::of(s.outlineVariant, 1));
    }
};

} // namespace

EmptyHome::EmptyHome(QWidget *composer, std::function<void(const QString &text)> onSuggest, QWidget *parent)
    : QWidget(parent), onSuggest_(std::move(onSuggest)) {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the viewport, so text and chips wrap to it and only vertical
    // scrolling is needed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // A click on a chip (which takes no keyboard) would otherwise give the keyboard to the first
    // ancestor that takes it on a click, away from a composer the user is typing in.
    scroll_->setFocusPolicy(Qt::NoFocus);
    root->addWidget(scroll_);

    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    outer_ = new QVBoxLayout(page);
    outer_->setSpacing(0);
    content_ = new QWidget(page);
    content_->setObjectName(QStringLiteral("empty-home"));
    // A key press that a focused child does not accept travels up through its parents, so this
    // filter sees Escape while the focus is deeper inside.
    content_->installEventFilter(this);
    outer_->addWidget(content_);
    // Takes up the spare height of a tall view, which keeps the content at the top margin instead
    // of spreading it.
    outer_->addStretch(1);

    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *glow = new NembrixGlow(new MarkCard, content_);
    column->addWidget(glow, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    auto *greeting = new QLabel(AppStrings::of(this).emptyGreeting(), content_);
    greeting->setObjectName(QStringLiteral("empty-greeting"));
    greeting->setTextFormat(Qt::PlainText);
    greeting->setAlignment(Qt::AlignCenter);
    greeting->setWordWrap(true);
    QFont font(toolkit::fontFamilies::outfit);
    font.setPixelSize(28);
    font.setWeight(QFont::DemiBold);
    greeting->setFont(font);
    column->addWidget(greeting);
    column->addSpacing(24);

    // The layout makes the composer a child of content_, which is what lets Escape pressed in it
    // reach the event filter. Null is accepted and leaves the place empty.
    if (composer) column->addWidget(composer);
    column->addSpacing(16);

    chipsBox_ = new QWidget(content_);
    chips_ = new toolkit::WrapLayout(chipsBox_, 8, 8);
    chips_->setContentsMargins(0, 0, 0, 0);
    chips_->setCentered(true);
    column->addWidget(chipsBox_);

    panelSlot_ = new QWidget(content_);
    panelLayout_ = new QVBoxLayout(panelSlot_);
    panelLayout_->setContentsMargins(0, 0, 0, 0);
    // Closed means a fixed height of 0; the slot itself stays in the column all the time, so
    // opening needs no change of layout items.
    panelSlot_->setFixedHeight(0);
    column->addWidget(panelSlot_);

    panelSize_ = new QVariantAnimation(this);
    panelSize_->setDuration(panelAnimationMs);
    panelSize_->setEasingCurve(QEasingCurve::OutCubic);
    connect(panelSize_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { panelSlot_->setFixedHeight(v.toInt()); });
    // Stopping the animation before its end does not emit finished, so a panel switched halfway
    // keeps its fixed height until the new run is over. After closing, panel_ is null and the
    // height stays fixed at 0.
    connect(panelSize_, &QVariantAnimation::finished, this, [this] {
        // Once open, the panel's own layout decides (a narrower window makes it taller).
        if (panel_) {
            panelSlot_->setMinimumHeight(0);
            panelSlot_->setMaximumHeight(QWIDGETSIZE_MAX);
        }
    });

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(revealAnimationMs);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { scroll_->verticalScrollBar()->setValue(v.toInt()); });

    const auto colourGreeting = [greeting] {
        QPalette p = greeting->palette();
        p.setColor(QPalette::WindowText, toolkit::Theme::of(greeting).colorScheme.onSurface);
        greeting->setPalette(p);
    };
    colourGreeting();
    // The greeting is the context object, so the connection ends with the label that the lambda
    // captures.
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, greeting, colourGreeting);

    // QScrollArea wants the page's layout in place before it takes the page, hence this late call.
    scroll_->setWidget(page);
    // Needs chipsBox_ and chips_. Without a parent no service may be found yet; event() repeats
    // the check later.
    refreshGroups();
    applyMargins();
}

int EmptyHome::topMargin(double availableHeight) {
    // A height of 800 gives 304 - 120 = 184. At 300 the result would be 114 - 120 = -6, so the
    // minimum of 24 applies.
    return int(std::max(24.0, std::round(availableHeight * 0.38 - 120)));
}

int EmptyHome::sideMargin(double availableWidth) {
    return availableWidth >= 600 ? 24 : 16;
}

void EmptyHome::applyMargins() {
    // Width beyond the content's maximum is split between both sides. At 1000 the margins are
    // (1000 - 760) / 2 = 120; at 700 that term is -30, so 24 wins and 652 remain for the content.
    const int side = std::max(sideMargin(width()), (width() - maxContentWidth) / 2);
    outer_->setContentsMargins(side, topMargin(height()), side, 24);
}

void EmptyHome::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    applyMargins();
}

bool EmptyHome::event(QEvent *event) {
    const bool result = QWidget::event(event);
    // Both events can mean a different chain of ancestors, and with it a service that has appeared
    // or gone.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) refreshGroups();
    return result;
}

void EmptyHome::refreshGroups() {
    const bool hasBridge = toolkit::Scope<DeviceService>::of(this) != nullptr;
    // groupsBuilt_ forces the first build, since hasBridge_ starts as false and would otherwise
    // look unchanged in a view without the service. Later calls return here unless the answer
    // differs, which keeps the existing chips.
    if (groupsBuilt_ && hasBridge == hasBridge_) return;
    groupsBuilt_ = true;
    hasBridge_ = hasBridge;
    // Deleted at once, so that no old chip shares an object name with a new one. That is possible
    // because this method runs from the constructor and from event(), not from a chip's own click.
    for (SuggestionGroupChip *chip : std::as_const(chipWidgets_)) delete chip;
    chipWidgets_.clear();
    const AppStrings texts = AppStrings::of(this);
    for (const SuggestionGroup &group : SuggestionGroup::shown(hasBridge)) {
        // A copy for the lambda below, which outlives the loop variable.
        const QString id = group.id;
        auto *chip = new SuggestionGroupChip(group.icon, texts.suggestGroup(id), openGroup_ == id,
                                             [this, id] { toggle(id); }, chipsBox_);
        chip->setObjectName(QStringLiteral("suggestion-group-") + id);
        chips_->addWidget(chip);
        chipWidgets_.append(chip);
    }
    // An open group that needs the service is closed when the service is gone, as its chip no
    // longer exists. openGroup_ holds ids taken from shown groups, so find() is dereferenced
    // without a test.
    if (openGroup_ && !(hasBridge || !SuggestionGroup::find(*openGroup_)->needsBridge)) close();
}

void EmptyHome::toggle(const QString &id) {
    // The open group's own chip closes it; another chip switches straight to its group, without a
    // closed state in between.
    openGroup_ = openGroup_ == id ? std::nullopt : std::optional<QString>(id);
    showPanel();
    if (!openGroup_) return;
    // So that Escape reaches the view; a focused composer inside keeps its focus.
    QWidget *focused = QApplication::focusWidget();
    if (focused != content_ && !content_->isAncestorOf(focused)) content_->setFocus(Qt::OtherFocusReason);
    // The 200 ms outlast the 180 ms of the height animation, so revealPanel() normally measures
    // the panel at its final size.
    QTimer::singleShot(revealDelayMs, this, &EmptyHome::revealPanel);
}

void EmptyHome::close() {
    if (!openGroup_) return;
    openGroup_.reset();
    showPanel();
}

void EmptyHome::pick(const QString &text) {
    // Closing first is possible even when `text` belongs to the panel: showPanel() removes the
    // panel with deleteLater(), so it still exists during this call.
    close();
    if (onSuggest_) onSuggest_(text);
}

void EmptyHome::showPanel() {
    // Chips are matched by object name, so the prefix must stay the same as in refreshGroups().
    for (SuggestionGroupChip *chip : std::as_const(chipWidgets_))
        chip->setSelected(openGroup_ && chip->objectName() == QStringLiteral("suggestion-group-") + *openGroup_);
    // Read before the old panel goes, so that the animation continues from the present height,
    // also when an earlier one is still running.
    const int from = panelSlot_->height();
    if (panel_) {
        panel_->hide();
        // This can run inside a callback of the panel itself, so the panel must outlive the call.
        // The pointer is cleared by hand because a QPointer turns null only at the actual
        // deletion.
        panel_->deleteLater();
        panel_ = nullptr;
    }
    const std::optional<SuggestionGroup> group = openGroup_ ? SuggestionGroup::find(*openGroup_) : std::nullopt;
    if (!group) {
        panelLayout_->setContentsMargins(0, 0, 0, 0);
        animatePanel(from, 0);
        return;
    }
    panel_ = new SuggestionPanel(*group, [this] { close(); }, [this](const QString &text) { pick(text); },
                                 panelSlot_);
    panelLayout_->setContentsMargins(0, 12, 0, 0);
    panelLayout_->addWidget(panel_);
    panel_->show();
    const int width = std::max(1, content_->width());
    // The 12 is the top margin set on the slot's layout above. The column has no side margins, so
    // content_'s width is the panel's width; a panel 180 high at that width gives a target of 192.
    // The lower bound of 1 covers a view without a size yet.
    const int to = 12 + (panel_->hasHeightForWidth() ? panel_->heightForWidth(width) : panel_->sizeHint().height());
    animatePanel(from, to);
}

void EmptyHome::animatePanel(int from, int to) {
    panelSize_->stop();
    // Pins the height again, since an opened slot has had its limits lifted and would jump to the
    // layout's size before the first step.
    panelSlot_->setFixedHeight(from);
    panelSize_->setStartValue(from);
    panelSize_->setEndValue(to);
    panelSize_->start();
}

void EmptyHome::revealPanel() {
    // The panel may have been closed, or the view hidden, while the timer was running.
    if (!isVisible() || !panel_ || !panel_->isVisible()) return;
    QScrollBar *bar = scroll_->verticalScrollBar();
    const int bottom = panel_->mapTo(scroll_->widget(), QPoint(0, panel_->height())).y();
    // The scroll position at which the panel's bottom meets the viewport's bottom: with a bottom
    // at 900 and a viewport of 600 it is 300, limited to what the bar allows.
    const int target = std::min(bar->maximum(), bottom - scroll_->viewport()->height());
    if (target <= bar->value()) return; // its bottom is in view already
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(target);
    scrollAnimation_->start();
}

bool EmptyHome::eventFilter(QObject *watched, QEvent *event) {
    // Without an open group Escape is left to others; with one it is consumed here, so that it
    // does not also act on a parent.
    if (watched == content_ && event->type() == QEvent::KeyPress && openGroup_) {
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
