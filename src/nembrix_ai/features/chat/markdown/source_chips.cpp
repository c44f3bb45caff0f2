/*
 * Turns an answer's sources into numbered chips and keeps the row in step with the message, theme
 * and language. The ordered list is worked out when the message, sources or answer change;
 * rebuild() then drops and recreates the chips from that list and the expanded flag, so state has
 * to be updated before the call. heightFor() repeats the choice of chips and the wrapping
 * arithmetic without widgets, sharing Chip::sizeFor() and chipLabel() with the real row. A change
 * to which chips show or to the spacing has to reach both paths.
 */
#include "nembrix_ai/features/chat/markdown/source_chips.h"

#include "nembrix_ai/features/chat/markdown/source_order.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/painting.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/theme.h"
#include "toolkit/wrap_layout.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr int kSpacing = 6;
constexpr int kTopMargin = 10;
constexpr int kMaxChipWidth = 220;
constexpr int kInsetH = 8, kInsetV = 4;

// One chip: its label on the high container colour in a cut shape with a thin outline.
class Chip : public QAbstractButton {
public:
    Chip(const QString &label, QWidget *parent) : QAbstractButton(parent) {
        setText(label);
        setFocusPolicy(Qt::StrongFocus);
    }

    QSize sizeHint() const override { return sizeFor(labelStyle(), text()); }

    // Static and fed with the style, so heightFor() can measure a chip that does not exist. A
    // label 100.2 wide gives 100.2 + 16 + 1 = 117.2, rounded up to 118; a long one stops at 220.
    // The extra 1 leaves the text some slack inside the insets, so a label below the cap is not
    // elided by rounding.
    static QSize sizeFor(const toolkit::TextStyle &style, const QString &label) {
        const QFontMetricsF fm(style.font());
        const double w = std::min<double>(kMaxChipWidth, fm.horizontalAdvance(label) + 2 * kInsetH + 1);
        return QSize(int(std::ceil(w)), int(std::ceil(style.lineHeight() + 2 * kInsetV)));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ThemeData &t = toolkit::Theme::of(this);
        const toolkit::ColorScheme &s = t.colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Pressed wins over hovered, and a disabled chip keeps the plain fill, so a source without
        // a link gives no sign of being clickable.
        QColor fill = s.surfaceContainerHigh;
        if (isEnabled() && isDown()) fill = toolkit::blend(fill, s.onSurfaceVariant, 0.12);
        else if (isEnabled() && underMouse()) fill = toolkit::blend(fill, s.onSurfaceVariant, 0.08);
        toolkit::paintCutShape(p, QRectF(rect()), 8, fill, toolkit::BorderSide::of(s.outlineVariant, 1));
        if (hasFocus()) toolkit::paintCutShape(p, QRectF(rect()), 8, QColor(), toolkit::BorderSide::of(s.primary, 2));
        const toolkit::TextStyle style = labelStyle();
        p.setFont(style.font());
        p.setPen(s.onSurfaceVariant);
        const QRectF inner = QRectF(rect()).adjusted(kInsetH, 0, -kInsetH, 0);
        // Elides only what the width cap, or a row narrower than the chip, cuts off; the font is
        // the one sizeFor() measured with.
        const QString shown = QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, inner.width());
        p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
    }

    void changeEvent(QEvent *e) override {
        QAbstractButton::changeEvent(e);
        if (e->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

private:
    toolkit::TextStyle labelStyle() const { return toolkit::Theme::of(this).textTheme.labelSmall; }
};

} // namespace

namespace {

// The site is filled in last, so a percent sign in it is not taken for a placeholder.
QString chipLabel(const Source &s) {
    return QStringLiteral("%1 \u00B7 %2").arg(s.n).arg(s.site);
}

} // namespace

SourceChips::SourceChips(const QString &messageId, const QList<Source> &sources, LinkOpener onOpen,
                         const QString &answer, QWidget *parent)
    : QWidget(parent), messageId_(messageId), sources_(sources), answer_(answer),
      ordered_(orderSources(sources, answer)), onOpen_(std::move(onOpen)),
      layout_(new toolkit::WrapLayout(this, kSpacing, kSpacing)) {
    setObjectName(QStringLiteral("sources-") + messageId);
    layout_->setContentsMargins(0, kTopMargin, 0, 0);
    // Chip sizes follow the theme's label style, so a theme change needs new chips and not just a
    // repaint.
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &SourceChips::rebuild);
    rebuild();
}

void SourceChips::setExpanded(bool expanded) {
    // Stops a host that writes the state back from its expandedChanged handler from looping. The
    // signal goes out after rebuild(), so a listener that measures the row finds the new chips.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    rebuild();
    emit expandedChanged(expanded);
}

void SourceChips::setSources(const QString &messageId, const QList<Source> &sources, const QString &answer) {
    // The answer is compared too, because the same sources can take another order when the text
    // citing them changes. The expanded flag is left alone here: a host that moves the widget to
    // another message sets it separately.
    if (messageId == messageId_ && answer == answer_ && sameSources(sources, sources_)) return;
    messageId_ = messageId;
    sources_ = sources;
    answer_ = answer;
    ordered_ = orderSources(sources, answer);
    setObjectName(QStringLiteral("sources-") + messageId);
    rebuild();
}

int SourceChips::heightFor(const toolkit::ThemeData &theme, const AppStrings &texts, const QList<Source> &sources,
                           const QString &answer, bool expanded, int width) {
    const QList<Source> ordered = orderSources(sources, answer);
    const toolkit::TextStyle style = theme.textTheme.labelSmall;
    QList<QSize> sizes;
    // With 8 sources the collapsed row has 6 chips and a toggle counting 2 more; expanded it has 8
    // and the toggle. With 6 or fewer there is no toggle and the flag has no effect. rebuild()
    // makes the same choice.
    const bool collapsible = ordered.size() > collapsedCount;
    const qsizetype shown = collapsible && !expanded ? collapsedCount : ordered.size();
    for (qsizetype i = 0; i < shown; ++i) sizes.append(Chip::sizeFor(style, chipLabel(ordered[i])));
    if (collapsible)
        sizes.append(Chip::sizeFor(style, expanded ? texts.sourcesLess()
                                                   : texts.sourcesMore(int(ordered.size()) - collapsedCount)));
    // Without chips only the layout's top margin is left.
    if (sizes.isEmpty()) return kTopMargin;
    // The wrapping row's flow: lines as high as their tallest chip, spaced alike.
    int height = kTopMargin, lineWidth = 0, lineHeight = 0;
    for (const QSize size : std::as_const(sizes)) {
        // A chip wider than the row is narrowed to it; the lower bound of 1 keeps the width
        // positive when the row has none yet.
        const int w = std::min(size.width(), std::max(1, width));
        // The first chip of a line never wraps, so no empty line is counted. At width 300, chips
        // of 118, 118 and 90 reach 118 + 6 + 118 = 242, and 242 + 6 + 90 = 338 starts a second
        // line; with chips 24 high the result is 10 + 24 + 6 + 24 = 64.
        if (lineWidth > 0 && lineWidth + kSpacing + w > width) {
            height += lineHeight + kSpacing;
            lineWidth = 0;
            lineHeight = 0;
        }
        lineWidth += (lineWidth > 0 ? kSpacing : 0) + w;
        lineHeight = std::max(lineHeight, size.height());
    }
    // The last line is still open when the loop ends, so its height is added here, without spacing
    // after it.
    return height + lineHeight;
}

int SourceChips::heightForWidth(int width) const {
    return layout_->heightForWidth(width);
}

void SourceChips::rebuild() {
    qDeleteAll(chips_);
    chips_.clear();
    const AppStrings texts = AppStrings::of(this);
    const bool collapsible = ordered_.size() > collapsedCount;
    const qsizetype shown = collapsible && !expanded_ ? collapsedCount : ordered_.size();
    for (qsizetype i = 0; i < shown; ++i) {
        const Source &s = ordered_[i];
        auto *chip = new Chip(chipLabel(s), this);
        chip->setObjectName(QStringLiteral("source-%1-%2").arg(messageId_).arg(s.n));
        toolkit::setPlainToolTip(chip, s.title);
        const std::optional<QUrl> link = s.link();
        // A source without a link stays visible, since the answer may cite its number, but is
        // disabled and gets no click handler.
        chip->setEnabled(link.has_value());
        // The handler keeps its own copy of the URL, as ordered_ may be replaced later, but reads
        // onOpen_ at the click, so setOnOpen() works without a rebuild.
        if (link)
            connect(chip, &QAbstractButton::clicked, this, [this, url = *link] {
                if (onOpen_) onOpen_(url);
            });
        layout_->addWidget(chip);
        chips_.append(chip);
    }
    if (collapsible) {
        auto *toggle = new Chip(expanded_ ? texts.sourcesLess() : texts.sourcesMore(int(ordered_.size()) - collapsedCount),
                                this);
        toggle->setObjectName(QStringLiteral("sources-toggle-") + messageId_);
        connect(toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
        layout_->addWidget(toggle);
        chips_.append(toggle);
    }
}

void SourceChips::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The toggle's text is translated, and its new length can change the wrapping.
    if (event->type() == QEvent::LanguageChange) rebuild();
}
