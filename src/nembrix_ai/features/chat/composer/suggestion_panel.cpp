/*
 * Builds a card of clickable rows under a header, all of it in the constructor; another group
 * needs another panel. Each row keeps a trimmed copy of its text for display, while the panel's
 * closure holds the original and passes that on when the row is clicked. A row's height and its
 * painting both come from the same line-breaking routine, which keeps the space reserved and the
 * lines drawn in step. The panel itself paints only the background and border.
 */
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kRowMinHeight = 40;
constexpr double kRowPadH = 12;
constexpr double kRowPadV = 8;
constexpr double kArrow = 18;
constexpr double kArrowGap = 12;
constexpr int kMaxLines = 2;

// Trims the end only: "Write " becomes "Write", leading space stays, and a text of nothing but
// white space becomes empty.
QString withoutTrailingSpace(const QString &text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

// One suggestion: an arrow pointing back up to the composer, then the text in
// at most two lines, cut with an ellipsis; highlighted under the pointer.
class TaskRow : public QAbstractButton {
public:
    // `onTap` must be callable, since the click handler calls it without a test; the panel passes
    // a closure that does its own test of `onPick`.
    TaskRow(const QString &text, std::function<void()> onTap, QWidget *parent)
        : QAbstractButton(parent), shown_(withoutTrailingSpace(text)) {
        setText(shown_);
        setAccessibleName(shown_);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // Makes Qt repaint the row when the pointer enters or leaves, which `paintEvent` relies on
        // because it reads `underMouse()` and no hover flag is kept.
        setAttribute(Qt::WA_Hover);
        setFont(toolkit::Theme::of(this).textTheme.bodyMedium.font());
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Lets the layout ask `heightForWidth` for the row's height, so a narrower panel can give
        // the row its second line.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }

    bool hasHeightForWidth() const override { return true; }
    // With a line spacing of 20, one line needs 20 + 16 = 36 and is raised to the minimum of 40;
    // two lines need 56.
    int heightForWidth(int width) const override {
        const int lines = int(layOut(textWidth(width)).size());
        const double lineHeight = QFontMetricsF(font()).lineSpacing();
        return std::max(kRowMinHeight, int(std::ceil(lines * lineHeight + 2 * kRowPadV)));
    }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }
    QSize minimumSizeHint() const override { return QSize(120, kRowMinHeight); }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A press counts as hovering, so the highlight stays if the pointer slides off the row
        // while the button is still down.
        const bool hovered = underMouse() || isDown();
        if (hovered || hasFocus())
            toolkit::paintCutShape(p, QRectF(rect()), toolkit::cuts::control,
                                   toolkit::withAlphaF(s.primary, isDown() ? 0.12 : 0.08));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double arrowX = rtl ? width() - kRowPadH - kArrow : kRowPadH;
        // The arrow is mirrored with the layout, so it leans towards the outer edge on either
        // side.
        toolkit::Icons::paint(p, QRectF(arrowX, (height() - kArrow) / 2, kArrow, kArrow),
                              rtl ? QStringLiteral("north_east") : QStringLiteral("north_west"), s.onSurfaceVariant);

        const double w = textWidth(width());
        const QStringList lines = layOut(w);
        const QFontMetricsF m(font());
        // Centres the block of lines: one line of 20 in a row of 40 starts at 10.
        double y = (height() - lines.size() * m.lineSpacing()) / 2;
        const double x = rtl ? kRowPadH : kRowPadH + kArrow + kArrowGap;
        p.setFont(font());
        p.setPen(s.onSurface);
        for (const QString &line : lines) {
            p.drawText(QRectF(x, y, w, m.lineSpacing()), Qt::AlignVCenter | toolkit::startEdge(rtl), line);
            y += m.lineSpacing();
        }
    }

private:
    // The padding, arrow and gap take 54, so a row 320 wide leaves 266 for text. The floor of 1
    // keeps the line width positive when the row is narrower than that.
    double textWidth(int width) const { return std::max(1.0, width - 2 * kRowPadH - kArrow - kArrowGap); }

    // The lines as shown: wrapped at word boundaries, the last one cut with an ellipsis.
    QStringList layOut(double width) const {
        // A line break in the text becomes a space, so only the width decides where lines end. The
        // replacement is one character for one, on a copy.
        QString text = shown_;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextLayout layout(text, font());
        QTextOption option;
        // A word longer than the whole line is broken inside, as it would otherwise run past the
        // row's edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            // The last permitted line takes all the remaining text, not just what Qt fitted on it:
            // that is how `elidedText` can tell that something is left over and add the ellipsis.
            // A rest that fits comes back unchanged.
            if (lines.size() == kMaxLines - 1) {
                const QString rest = text.mid(line.textStart()).trimmed();
                lines << QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
                break;
            }
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines;
    }

    QString shown_;
};

} // namespace

SuggestionPanel::SuggestionPanel(const SuggestionGroup &group, std::function<void()> onClose,
                                 std::function<void(const QString &text)> onPick, QWidget *parent)
    : QWidget(parent), group_(group) {
    setObjectName(QStringLiteral("suggestion-panel-") + group.id);
    const AppStrings texts = AppStrings::of(this);
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(2);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 0, 4);
    header->setSpacing(10);
    auto *icon = new toolkit::IconView(group.icon, 20, this);
    toolkit::Theme::follow(icon, [icon] { icon->setColor(toolkit::Theme::of(icon).colorScheme.primary); });
    auto *title = new QLabel(texts.suggestGroup(group.id), this);
    // Keeps QLabel from detecting rich text, so a title with markup characters shows them
    // literally.
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme.textTheme.titleSmall.font());
    auto *close = toolkit::makeIconButton(QStringLiteral("close"), texts.close(), this);
    close->setObjectName(QStringLiteral("suggestion-panel-close"));
    connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    header->addWidget(icon);
    // The stretch gives the title all spare width, which holds the close button at the far end.
    header->addWidget(title, 1);
    header->addWidget(close);
    column->addLayout(header);

    for (int n = 1; n <= SuggestionGroup::suggestionCount; ++n) {
        const QString text = texts.suggestTask(group.id, n);
        // Each row's closure copies `onPick` and the text, so neither depends on the constructor's
        // arguments after it returns.
        auto *row = new TaskRow(text, [onPick, text] {
            if (onPick) onPick(text);
        }, this);
        row->setObjectName(QStringLiteral("suggestion-task-%1-%2").arg(group.id).arg(n));
        column->addWidget(row);
    }
}

void SuggestionPanel::paintEvent(QPaintEvent *) {
    const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the edge in by half a pixel centres the 1-wide border on whole pixels, so it is
    // neither blurred nor clipped.
    toolkit::paintCutShape(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), toolkit::cuts::card, s.surface,
                           toolkit::BorderSide::of(s.outlineVariant, 1));
}
