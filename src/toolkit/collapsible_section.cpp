#include "toolkit/collapsible_section.h"

#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <optional>

namespace toolkit {

namespace {

constexpr int kChevron = 16;
constexpr int kIcon = 18;
constexpr int kGap = 8;
constexpr QMargins kInsets(8, 6, 8, 6);

class SectionHeader : public QAbstractButton {
public:
    explicit SectionHeader(QWidget *parent) : QAbstractButton(parent) {
        setCheckable(true); // accessibility reads the open state from it
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QString iconName;
    std::optional<TextStyle> style;

    TextStyle textStyle() const {
        if (style) return *style;
        const ThemeData &t = Theme::of(this);
        TextStyle s = t.textTheme.labelSmall.withColor(t.colorScheme.onSurfaceVariant);
        s.letterSpacing = 0.4;
        return s;
    }

    QSize sizeHint() const override {
        const TextStyle s = textStyle();
        const QFontMetricsF fm(s.font());
        double width = kInsets.left() + kInsets.right() + fm.horizontalAdvance(text()) + kGap + kChevron;
        if (!iconName.isEmpty()) width += kIcon + kGap;
        const double height = std::max<double>({s.lineHeight(), double(kChevron), iconName.isEmpty() ? 0.0 : kIcon});
        return {int(std::ceil(width)), int(std::ceil(height)) + kInsets.top() + kInsets.bottom()};
    }
    QSize minimumSizeHint() const override {
        const QSize hint = sizeHint();
        return {kInsets.left() + kInsets.right() + kChevron, hint.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &t = Theme::of(this);
        const ColorScheme &cs = t.colorScheme;
        const TextStyle s = textStyle();
        QColor fg = s.color.isValid() ? s.color : cs.onSurfaceVariant;
        if (!isEnabled()) fg = withAlphaF(cs.onSurface, 0.38);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        if (isEnabled() && (isDown() || underMouse()))
            paintCutShape(p, r, cuts::control, withAlphaF(cs.onSurface, isDown() ? 0.12 : 0.08));
        QStyleOption opt;
        opt.initFrom(this);
        if (hasFocus() && (opt.state & QStyle::State_KeyboardFocusChange))
            paintCutShape(p, r, cuts::control, QColor(), BorderSide::of(cs.primary, 2));

        // Laid out left to right, then mirrored for right-to-left.
        const QRect area = rect().marginsRemoved(kInsets);
        const Qt::LayoutDirection dir = layoutDirection();
        auto visual = [&](const QRectF &logical) { return QRectF(QStyle::visualRect(dir, rect(), logical.toRect())); };
        double x = area.left();
        if (!iconName.isEmpty()) {
            Icons::paint(p, visual(QRectF(x, area.center().y() - kIcon / 2.0 + 0.5, kIcon, kIcon)), iconName, fg, dir);
            x += kIcon + kGap;
        }
        const double chevronLeft = area.right() + 1 - kChevron;
        const QRectF textRect(x, area.top(), std::max(0.0, chevronLeft - kGap - x), area.height());
        const QFont font = s.font();
        p.setFont(font);
        p.setPen(fg);
        const QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width());
        p.drawText(visual(textRect), int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine),
                   shown);
        Icons::paint(p, visual(QRectF(chevronLeft, area.center().y() - kChevron / 2.0 + 0.5, kChevron, kChevron)),
                     isChecked() ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), fg, dir);
    }

    void nextCheckState() override {} // the section flips itself and then the header
};

} // namespace

CollapsibleSection::CollapsibleSection(const QString &title, QWidget *content, bool expanded, QWidget *parent)
    : QWidget(parent), expanded_(expanded) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    auto *header = new SectionHeader(this);
    header->setText(title);
    header->setAccessibleName(title);
    header_ = header;
    column_->addWidget(header_);
    connect(header_, &QAbstractButton::clicked, this, [this] {
        setExpanded(!expanded_);
        emit toggled(expanded_);
    });
    setContent(content);
    refresh();
}

void CollapsibleSection::setTitle(const QString &title) {
    header_->setText(title);
    header_->setAccessibleName(title);
    header_->updateGeometry();
    header_->update();
}

void CollapsibleSection::setIconName(const QString &iconName) {
    static_cast<SectionHeader *>(header_)->iconName = iconName;
    header_->updateGeometry();
    header_->update();
}

void CollapsibleSection::setTitleStyle(const TextStyle &style) {
    static_cast<SectionHeader *>(header_)->style = style;
    header_->updateGeometry();
    header_->update();
}

void CollapsibleSection::setContent(QWidget *content) {
    if (content_ == content) return;
    delete content_;
    content_ = content;
    if (content_) column_->addWidget(content_);
    refresh();
}

void CollapsibleSection::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    refresh();
}

void CollapsibleSection::refresh() {
    header_->setChecked(expanded_);
    if (content_) content_->setVisible(expanded_);
    header_->update();
}

} // namespace toolkit
