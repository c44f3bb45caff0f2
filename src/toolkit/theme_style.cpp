#include "toolkit/theme_style.h"

#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextLayout>
#include <QToolButton>

namespace toolkit {

namespace {

constexpr int kButtonHeight = 40;
constexpr int kChipHeight = 32;
constexpr int kFieldHeight = 48;
constexpr int kLabelledFieldHeight = 56;
constexpr int kButtonIcon = 18;

const ThemeData &themeFor(const QWidget *w) {
    return Theme::of(w);
}

bool hasProp(const QWidget *w, const char *name) {
    return w && w->property(name).toBool();
}

QString iconOf(const QWidget *w) {
    return w ? w->property(styleProps::icon).toString() : QString();
}

struct ButtonColors {
    QColor background; // may be invalid: transparent
    QColor foreground;
    BorderSide side;
    double cut = cuts::control;
    TextStyle label;
};

ButtonColors colorsFor(ButtonVariant v, const ThemeData &t, bool checked) {
    const ColorScheme &s = t.colorScheme;
    switch (v) {
    case ButtonVariant::filled:
        return {t.filledButton.background, t.filledButton.foreground, t.filledButton.side, t.filledButton.cut,
                t.filledButton.label};
    case ButtonVariant::tonal:
        return {s.secondaryContainer, s.onSecondaryContainer, {}, t.filledButton.cut, t.filledButton.label};
    case ButtonVariant::outlined:
        return {t.outlinedButton.background, t.outlinedButton.foreground, t.outlinedButton.side,
                t.outlinedButton.cut, t.outlinedButton.label};
    case ButtonVariant::text:
        return {t.textButton.background, t.textButton.foreground, t.textButton.side, t.textButton.cut,
                t.textButton.label};
    case ButtonVariant::chip:
        if (checked)
            return {s.secondaryContainer, s.onSecondaryContainer, {}, t.chip.cut, t.textTheme.labelLarge};
        return {t.chip.background, t.chip.foreground, t.chip.side, t.chip.cut, t.textTheme.labelLarge};
    }
    return {};
}

int horizontalPadding(ButtonVariant v, bool withIcon) {
    switch (v) {
    case ButtonVariant::text: return withIcon ? 12 : 12;
    case ButtonVariant::chip: return withIcon ? 8 : 12;
    default: return withIcon ? 16 : 24;
    }
}

// A 2-unit ring that shows keyboard focus without leaving the widget.
void paintFocusRing(QPainter *p, const QRectF &r, double cut, const QColor &c) {
    paintCutShape(*p, r, cut, QColor(), BorderSide::of(c, 2));
}

bool keyboardFocus(const QStyleOption *opt) {
    return (opt->state & QStyle::State_HasFocus) && (opt->state & QStyle::State_KeyboardFocusChange);
}

// Qt's own dialogs and menus mark mnemonics in their texts ("&Open", "&Delete"): the ampersand
// is not drawn (nor measured), and "&&" is one ampersand. Our own buttons (those given a
// variant) show their text as written: it may come from outside ("R&D").
bool writtenAsIs(const QWidget *w) {
    return qobject_cast<const QAbstractButton *>(w) && w->property(styleProps::variant).isValid();
}

int mnemonicFlags(const QStyle *style, const QStyleOption *opt, const QWidget *w) {
    if (writtenAsIs(w)) return 0;
    return style->styleHint(QStyle::SH_UnderlineShortcut, opt, w) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
}

double textWidth(const QFontMetricsF &fm, const QString &text, int flags) {
    return flags ? fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, text).width() : fm.horizontalAdvance(text);
}

} // namespace

void styleLabel(QLabel *label, const TextStyle &style, const QColor &color) {
    label->setFont(style.font());
    QPalette palette = label->palette();
    // Both text roles: a label over a list's viewport draws in Text, elsewhere in WindowText.
    const QColor ink = color.isValid() ? color : style.color;
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    label->setPalette(palette);
}

void styleLabel(QLabel *label, const TextStyle &style) { styleLabel(label, style, QColor()); }

void setButtonVariant(QAbstractButton *button, ButtonVariant variant) {
    button->setProperty(styleProps::variant, int(variant));
    button->updateGeometry();
    button->update();
}

ButtonVariant buttonVariant(const QWidget *button) {
    const QVariant v = button ? button->property(styleProps::variant) : QVariant();
    if (v.isValid()) return ButtonVariant(v.toInt());
    // Qt's own dialogs (files, questions) read as ours do: the button that goes ahead is the
    // filled one, the others are text buttons.
    const auto *box = button ? qobject_cast<const QDialogButtonBox *>(button->parentWidget()) : nullptr;
    const auto *own = qobject_cast<const QAbstractButton *>(button);
    if (box && own) {
        const QDialogButtonBox::ButtonRole role = box->buttonRole(const_cast<QAbstractButton *>(own));
        return role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole ? ButtonVariant::filled
                                                                                         : ButtonVariant::text;
    }
    return ButtonVariant::filled;
}

void setButtonIcon(QAbstractButton *button, const QString &iconName) {
    button->setProperty(styleProps::icon, iconName);
    button->updateGeometry();
    button->update();
}

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("toolkit"));
}

void ThemeStyle::polish(QWidget *w) {
    QProxyStyle::polish(w);
    if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
        qobject_cast<QScrollBar *>(w))
        w->setAttribute(Qt::WA_Hover);
    if (qobject_cast<QPushButton *>(w) || qobject_cast<QToolButton *>(w)) w->setCursor(Qt::PointingHandCursor);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        if (edit->textMargins().isNull()) edit->setTextMargins(12, 0, 12, 0);
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(w)) view->viewport()->setAttribute(Qt::WA_Hover);
    if (qobject_cast<QMenu *>(w)) {
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setWindowFlag(Qt::FramelessWindowHint);
    }
}

void ThemeStyle::unpolish(QWidget *w) {
    QProxyStyle::unpolish(w);
    if (qobject_cast<QMenu *>(w)) w->setAttribute(Qt::WA_TranslucentBackground, false);
}

int ThemeStyle::pixelMetric(PixelMetric m, const QStyleOption *opt, const QWidget *w) const {
    switch (m) {
    case PM_DefaultFrameWidth: return 0;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical: return 0;
    case PM_ButtonIconSize: return kButtonIcon;
    case PM_SmallIconSize: return 20;
    case PM_ToolBarIconSize: return 24;
    case PM_IndicatorWidth:
        if (hasProp(w, styleProps::isSwitch)) return 52;
        return 18;
    case PM_IndicatorHeight:
        if (hasProp(w, styleProps::isSwitch)) return 32;
        return 18;
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight: return 18;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing: return hasProp(w, styleProps::isSwitch) ? 12 : 10;
    case PM_ScrollBarExtent: return 12;
    case PM_ScrollBarSliderMin: return 32;
    case PM_MenuPanelWidth: return 1;
    case PM_MenuVMargin: return 6;
    case PM_MenuHMargin: return 0;
    case PM_SubMenuOverlap: return 0;
    case PM_ToolTipLabelFrameWidth: return 8;
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing: return 12;
    case PM_FocusFrameHMargin:
    case PM_FocusFrameVMargin: return 0;
    default: return QProxyStyle::pixelMetric(m, opt, w);
    }
}

int ThemeStyle::styleHint(StyleHint h, const QStyleOption *opt, const QWidget *w, QStyleHintReturn *r) const {
    switch (h) {
    case SH_LineEdit_PasswordCharacter: return 0x2022;
    case SH_UnderlineShortcut: return 0;
    case SH_DialogButtonBox_ButtonsHaveIcons: return 0;
    case SH_ItemView_ShowDecorationSelected: return 1;
    case SH_Menu_Scrollable: return 1;
    case SH_ToolTip_WakeUpDelay: return 500;
    case SH_ScrollBar_Transient: return 0;
    case SH_ScrollBar_MiddleClickAbsolutePosition: return 1;
    case SH_ScrollView_FrameOnlyAroundContents: return 0;
    case SH_EtchDisabledText: return 0;
    case SH_DitherDisabledText: return 0;
    default: return QProxyStyle::styleHint(h, opt, w, r);
    }
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption *opt, const QSize &size,
                                   const QWidget *w) const {
    switch (type) {
    case CT_PushButton:
        if (const auto *b = qstyleoption_cast<const QStyleOptionButton *>(opt)) {
            const ThemeData &t = themeFor(w);
            const ButtonVariant v = buttonVariant(w);
            const ButtonColors c = colorsFor(v, t, b->state & State_On);
            const QFontMetricsF fm(c.label.font());
            const bool withIcon = !iconOf(w).isEmpty() || !b->icon.isNull();
            double width = textWidth(fm, b->text, mnemonicFlags(this, b, w)) + 2 * horizontalPadding(v, withIcon);
            if (withIcon) width += kButtonIcon + (b->text.isEmpty() ? 0 : 8);
            const int height = v == ButtonVariant::chip ? kChipHeight : kButtonHeight;
            if (b->text.isEmpty()) return {height, height}; // icon only: a square
            const int minWidth = v == ButtonVariant::chip || b->text.isEmpty() ? height : 64;
            return {std::max(minWidth, int(std::ceil(width))), height};
        }
        break;
    case CT_ToolButton:
        if (!iconOf(w).isEmpty()) return {40, 40};
        return QProxyStyle::sizeFromContents(type, opt, size, w).expandedTo({40, 40});
    case CT_LineEdit: {
        const bool labelled = w && !w->property(styleProps::label).toString().isEmpty();
        QSize s = QProxyStyle::sizeFromContents(type, opt, size, w);
        return {s.width(), labelled ? kLabelledFieldHeight : kFieldHeight};
    }
    case CT_ComboBox: {
        QSize s = QProxyStyle::sizeFromContents(type, opt, size, w);
        return {s.width() + 16, kFieldHeight};
    }
    case CT_MenuItem:
        if (const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt)) {
            if (mi->menuItemType == QStyleOptionMenuItem::Separator) return {size.width(), 9};
            const QFontMetricsF fm(themeFor(w).textTheme.bodyLarge.font());
            const QString text = mi->text.section(QLatin1Char('\t'), 0, 0);
            const QString shortcut = mi->text.section(QLatin1Char('\t'), 1);
            double width = 12 + 24 + 12 + textWidth(fm, text, mnemonicFlags(this, mi, w)) + 24;
            if (!shortcut.isEmpty()) width += 32 + fm.horizontalAdvance(shortcut);
            return {std::max(160, int(std::ceil(width))), 40};
        }
        break;
    case CT_ItemViewItem: {
        QSize s = QProxyStyle::sizeFromContents(type, opt, size, w);
        if (qobject_cast<const QListView *>(w)) {
            s.setHeight(std::max(s.height() + 16, 40));
            s.setWidth(s.width() + 46);
        }
        return s;
    }
    default: break;
    }
    return QProxyStyle::sizeFromContents(type, opt, size, w);
}

void ThemeStyle::drawButton(const QStyleOptionButton *b, QPainter *p, const QWidget *w) const {
    const ThemeData &t = themeFor(w);
    const ColorScheme &s = t.colorScheme;
    const ButtonVariant v = buttonVariant(w);
    const bool enabled = b->state & State_Enabled;
    const bool checked = b->state & State_On;
    ButtonColors c = colorsFor(v, t, checked);
    const QRectF r = QRectF(b->rect);

    QColor bg = c.background;
    QColor fg = c.foreground;
    BorderSide side = c.side;
    if (!enabled) {
        fg = withAlphaF(s.onSurface, 0.38);
        if (bg.isValid() && bg.alpha() > 0) bg = withAlphaF(s.onSurface, 0.12);
        if (side.solid) side.color = withAlphaF(s.onSurface, 0.12);
    } else {
        double layer = 0;
        if (b->state & State_Sunken) layer = 0.12;
        else if (b->state & State_MouseOver) layer = 0.08;
        else if (keyboardFocus(b)) layer = 0.10;
        if (layer > 0) bg = blend(bg, fg, layer);
    }

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (v == ButtonVariant::filled && enabled && (b->state & State_MouseOver) && !(b->state & State_Sunken))
        paintCutShadow(*p, r.adjusted(1, 0, -1, -2), c.cut, 1.2, s.shadow);
    paintCutShape(*p, r, c.cut, bg, side);
    if (enabled && keyboardFocus(b)) {
        if (v == ButtonVariant::filled) paintFocusRing(p, r.adjusted(2, 2, -2, -2), c.cut - 1, fg);
        else paintFocusRing(p, r, c.cut, s.primary);
    }

    // Icon and label, centred together; the icon leads in the reading direction.
    const QString iconName = iconOf(w);
    const bool withIcon = !iconName.isEmpty() || !b->icon.isNull();
    const QFont font = c.label.font();
    const QFontMetricsF fm(font);
    const int mnemonics = mnemonicFlags(this, b, w);
    const QString text = fm.elidedText(b->text, Qt::ElideRight,
                                       r.width() - 2 * horizontalPadding(v, withIcon) -
                                           (withIcon ? kButtonIcon + 8 : 0),
                                       mnemonics ? int(Qt::TextShowMnemonic) : 0);
    const double textWidth = toolkit::textWidth(fm, text, mnemonics);
    const double gap = withIcon && !text.isEmpty() ? 8 : 0;
    const double total = textWidth + gap + (withIcon ? kButtonIcon : 0);
    double x = r.center().x() - total / 2;
    const bool rtl = b->direction == Qt::RightToLeft;
    QRectF iconRect, textRect;
    if (!rtl) {
        iconRect = QRectF(x, r.center().y() - kButtonIcon / 2.0, withIcon ? kButtonIcon : 0, kButtonIcon);
        textRect = QRectF(x + iconRect.width() + gap, r.top(), textWidth + 1, r.height());
    } else {
        textRect = QRectF(x, r.top(), textWidth + 1, r.height());
        iconRect = QRectF(x + textWidth + gap, r.center().y() - kButtonIcon / 2.0, withIcon ? kButtonIcon : 0,
                          kButtonIcon);
    }
    if (!iconName.isEmpty())
        Icons::paint(*p, iconRect, iconName, fg, b->direction);
    else if (!b->icon.isNull())
        b->icon.paint(p, iconRect.toAlignedRect(), Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    if (!text.isEmpty()) {
        p->setFont(font);
        p->setPen(fg);
        p->drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | mnemonics, text);
    }
    p->restore();
}

void ThemeStyle::drawField(const QStyleOption *opt, QPainter *p, const QWidget *w) const {
    const ThemeData &t = themeFor(w);
    const ColorScheme &s = t.colorScheme;
    const InputTheme &in = t.input;
    const bool enabled = opt->state & State_Enabled;
    const bool focused = opt->state & State_HasFocus;
    const bool error = hasProp(w, styleProps::error);
    const QRectF r = QRectF(opt->rect);

    QColor fill = in.filled ? in.fill : QColor(Qt::transparent);
    if (!enabled) fill = withAlphaF(s.onSurface, 0.04);
    else if ((opt->state & State_MouseOver) && !focused) fill = blend(fill, s.onSurface, 0.04);
    BorderSide side = in.enabledSide;
    if (enabled) {
        if (error) side = focused ? in.focusedErrorSide : in.errorSide;
        else if (focused) side = in.focusedSide;
    }
    paintCutShape(*p, r, in.cut, fill, side);

    // The floating label of a labelled field, at the top of the fill.
    const QString label = w ? w->property(styleProps::label).toString() : QString();
    if (!label.isEmpty() && hasProp(w, styleProps::floating)) {
        const TextStyle st = t.textTheme.bodySmall;
        QColor c = in.hint;
        if (!enabled) c = withAlphaF(s.onSurface, 0.38);
        else if (error) c = s.error;
        else if (focused) c = s.primary;
        p->save();
        p->setFont(st.font());
        p->setPen(c);
        const auto *edit = qobject_cast<const QLineEdit *>(w);
        const QMargins m = edit ? edit->textMargins() : QMargins(12, 0, 12, 0);
        const QRectF lr(r.left() + m.left(), r.top() + 7, r.width() - m.left() - m.right(), st.lineHeight());
        const Qt::Alignment align = startEdge(opt->direction == Qt::RightToLeft) | Qt::AlignVCenter;
        p->drawText(lr, align | Qt::TextSingleLine, QFontMetricsF(p->font()).elidedText(label, Qt::ElideRight, lr.width()));
        p->restore();
    }
}

void ThemeStyle::drawSwitch(const QStyleOption *opt, QPainter *p, const QWidget *w) const {
    const ThemeData &t = themeFor(w);
    const ColorScheme &s = t.colorScheme;
    const SwitchTheme &sw = t.switchTheme;
    const bool on = opt->state & State_On;
    const bool enabled = opt->state & State_Enabled;
    const QRectF r = QRectF(opt->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor track = on ? sw.trackOn : sw.trackOff;
    QColor thumb = on ? sw.thumbOn : sw.thumbOff;
    BorderSide side = on ? BorderSide::none() : BorderSide::of(sw.outline, 2);
    if (!enabled) {
        track = on ? withAlphaF(s.onSurface, 0.12) : withAlphaF(s.surfaceContainerHighest, 0.12);
        thumb = on ? s.surface : withAlphaF(s.onSurface, 0.38);
        if (side.solid) side.color = withAlphaF(s.onSurface, 0.12);
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    paintCutShape(*p, r, cuts::control, track, side);
    const bool rtl = opt->direction == Qt::RightToLeft;
    const bool atEnd = on != rtl;
    const double size = on ? 24 : 16;
    const double cx = atEnd ? r.right() - 16 : r.left() + 16;
    const QRectF thumbRect(cx - size / 2, r.center().y() - size / 2, size, size);
    if (enabled && (opt->state & (State_MouseOver | State_HasFocus))) {
        const QRectF halo = thumbRect.adjusted(-8 + (size - 16) / 2, -8 + (size - 16) / 2, 8 - (size - 16) / 2,
                                                8 - (size - 16) / 2);
        paintCutShape(*p, halo.adjusted(-2, -2, 2, 2), 8, withAlphaF(on ? s.primary : s.onSurface, 0.10));
    }
    paintCutShape(*p, thumbRect, on ? 6 : 4, thumb);
    if (on && enabled) Icons::paint(*p, thumbRect.adjusted(4, 4, -4, -4), QStringLiteral("check"), sw.trackOn);
    if (enabled && keyboardFocus(opt)) paintFocusRing(p, QRectF(opt->rect), cuts::control, s.primary);
    p->restore();
}

void ThemeStyle::drawCheck(const QStyleOption *opt, QPainter *p, const QWidget *w) const {
    const ColorScheme &s = themeFor(w).colorScheme;
    const bool on = opt->state & (State_On | State_NoChange);
    const bool enabled = opt->state & State_Enabled;
    const QRectF r = QRectF(opt->rect).adjusted(1, 1, -1, -1);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (on) {
        paintCutShape(*p, r, 4, enabled ? s.primary : withAlphaF(s.onSurface, 0.38));
        Icons::paint(*p, r.adjusted(1, 1, -1, -1),
                     (opt->state & State_NoChange) ? QStringLiteral("remove") : QStringLiteral("check"),
                     enabled ? s.onPrimary : s.surface);
    } else {
        paintCutShape(*p, r, 4, QColor(), BorderSide::of(enabled ? s.onSurfaceVariant : withAlphaF(s.onSurface, 0.38), 2));
    }
    if (enabled && keyboardFocus(opt)) paintFocusRing(p, QRectF(opt->rect).adjusted(-1, -1, 1, 1), 5, s.primary);
    p->restore();
}

void ThemeStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w) const {
    const ThemeData &t = themeFor(w);
    const ColorScheme &s = t.colorScheme;
    switch (pe) {
    case PE_PanelLineEdit:
        // A line edit inside a combo box or spin box is painted by its owner.
        if (w && w->parentWidget() && (qobject_cast<QComboBox *>(w->parentWidget()) ||
                                       w->parentWidget()->inherits("QAbstractSpinBox")))
            return;
        drawField(opt, p, w);
        return;
    case PE_FrameLineEdit:
    case PE_FrameFocusRect:
    case PE_FrameMenu:
    case PE_FrameButtonBevel:
    case PE_FrameDefaultButton: return;
    case PE_PanelButtonCommand:
        if (const auto *b = qstyleoption_cast<const QStyleOptionButton *>(opt)) {
            paintCutShape(*p, QRectF(b->rect), cuts::control,
                          blend(s.surfaceContainerHigh, s.onSurface, (b->state & State_MouseOver) ? 0.08 : 0));
        }
        return;
    case PE_IndicatorCheckBox:
        if (hasProp(w, styleProps::isSwitch)) drawSwitch(opt, p, w);
        else drawCheck(opt, p, w);
        return;
    case PE_IndicatorRadioButton: {
        const bool on = opt->state & State_On;
        const bool enabled = opt->state & State_Enabled;
        const QRectF r = QRectF(opt->rect).adjusted(1, 1, -1, -1);
        const QColor c = enabled ? (on ? s.primary : s.onSurfaceVariant) : withAlphaF(s.onSurface, 0.38);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(c, 2));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(r.adjusted(1, 1, -1, -1));
        if (on) {
            p->setPen(Qt::NoPen);
            p->setBrush(c);
            p->drawEllipse(r.adjusted(4.5, 4.5, -4.5, -4.5));
        }
        p->restore();
        return;
    }
    case PE_PanelMenu: {
        const QRectF r = QRectF(opt->rect).adjusted(0, 0, 0, 0);
        paintCutShape(*p, r, t.popupMenu.cut, t.popupMenu.background, BorderSide::of(s.outlineVariant, 1));
        return;
    }
    case PE_PanelItemViewItem:
        if (const auto *vi = qstyleoption_cast<const QStyleOptionViewItem *>(opt)) {
            const bool list = qobject_cast<const QListView *>(w);
            QRectF r = QRectF(vi->rect);
            if (list) r.adjust(4, 1, -4, -1);
            QColor fill;
            if (vi->state & State_Selected) fill = s.secondaryContainer;
            if (vi->state & State_MouseOver && vi->state & State_Enabled) fill = blend(fill, s.onSurface, 0.08);
            if (vi->backgroundBrush.style() != Qt::NoBrush && !(vi->state & State_Selected))
                p->fillRect(vi->rect, vi->backgroundBrush);
            if (fill.isValid()) paintCutShape(*p, r, list ? t.listTile.cut : 0, fill);
        }
        return;
    case PE_PanelTipLabel:
        paintCutShape(*p, QRectF(opt->rect), 4, s.inverseSurface);
        return;
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight: {
        static const char *names[] = {"expand_more", "expand_less", "chevron_left", "chevron_right"};
        const int i = pe == PE_IndicatorArrowDown ? 0 : pe == PE_IndicatorArrowUp ? 1 : pe == PE_IndicatorArrowLeft ? 2 : 3;
        Icons::paint(*p, QRectF(opt->rect), QString::fromLatin1(names[i]),
                     (opt->state & State_Enabled) ? s.onSurfaceVariant : withAlphaF(s.onSurface, 0.38));
        return;
    }
    default: break;
    }
    QProxyStyle::drawPrimitive(pe, opt, p, w);
}

void ThemeStyle::drawControl(ControlElement ce, const QStyleOption *opt, QPainter *p, const QWidget *w) const {
    const ThemeData &t = themeFor(w);
    const ColorScheme &s = t.colorScheme;
    switch (ce) {
    case CE_PushButton:
    case CE_PushButtonBevel:
        if (const auto *b = qstyleoption_cast<const QStyleOptionButton *>(opt)) {
            drawButton(b, p, w);
            return;
        }
        break;
    case CE_PushButtonLabel: return; // drawn with the bevel
    case CE_MenuEmptyArea: return;
    case CE_MenuItem:
        if (const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt)) {
            const QRectF r = QRectF(mi->rect);
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
                p->fillRect(QRectF(r.left(), r.center().y(), r.width(), 1), s.outlineVariant);
                p->restore();
                return;
            }
            const bool enabled = mi->state & State_Enabled;
            const bool selected = (mi->state & State_Selected) && enabled;
            if (selected) p->fillRect(r, withAlphaF(s.onSurface, 0.08));
            const QColor fg = enabled ? s.onSurface : withAlphaF(s.onSurface, 0.38);
            const QColor muted = enabled ? s.onSurfaceVariant : withAlphaF(s.onSurface, 0.38);
            const bool rtl = mi->direction == Qt::RightToLeft;
            QRectF content = r.adjusted(12, 0, -12, 0);
            QRectF iconRect(rtl ? content.right() - 24 : content.left(), r.center().y() - 12, 24, 24);
            if (mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked)
                Icons::paint(*p, iconRect.adjusted(2, 2, -2, -2), QStringLiteral("check"), s.primary);
            else if (!mi->icon.isNull())
                mi->icon.paint(p, iconRect.adjusted(2, 2, -2, -2).toAlignedRect(), Qt::AlignCenter,
                               enabled ? QIcon::Normal : QIcon::Disabled);
            const QRectF textRect = rtl ? content.adjusted(0, 0, -36, 0) : content.adjusted(36, 0, 0, 0);
            const QString text = mi->text.section(QLatin1Char('\t'), 0, 0);
            const QString shortcut = mi->text.section(QLatin1Char('\t'), 1);
            p->setFont(t.textTheme.bodyLarge.font());
            p->setPen(fg);
            const Qt::Alignment lead = startEdge(rtl) | Qt::AlignVCenter;
            const Qt::Alignment trail = endEdge(rtl) | Qt::AlignVCenter;
            p->drawText(textRect, lead | Qt::TextSingleLine | mnemonicFlags(this, mi, w), text);
            if (!shortcut.isEmpty()) {
                p->setFont(t.textTheme.bodyMedium.font());
                p->setPen(muted);
                p->drawText(textRect, trail | Qt::TextSingleLine, shortcut);
            }
            if (mi->menuItemType == QStyleOptionMenuItem::SubMenu)
                Icons::paint(*p, QRectF(rtl ? r.left() + 4 : r.right() - 24, r.center().y() - 10, 20, 20),
                             rtl ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"), muted);
            p->restore();
            return;
        }
        break;
    case CE_ShapedFrame:
        return; // frames are flat: surfaces carry the structure
    default: break;
    }
    QProxyStyle::drawControl(ce, opt, p, w);
}

// Qt's wrapped drawText keeps a right-to-left line's break space at the line's right, so every line but
// the last starts a space in from the right edge and a full one runs past the left. A text layout puts the
// space at the line's end; the breaks are the same, so the labels' measured heights still hold.
void ThemeStyle::drawItemText(QPainter *p, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                              const QString &text, QPalette::ColorRole textRole) const {
    const int unsupported = Qt::TextShowMnemonic | Qt::TextHideMnemonic | Qt::TextWrapAnywhere | Qt::TextForceLeftToRight |
                            Qt::TextJustificationForced | Qt::TextSingleLine;
    const bool markedDisabled =
        !enabled && (proxy()->styleHint(SH_DitherDisabledText) || proxy()->styleHint(SH_EtchDisabledText));
    if (!(flags & Qt::TextWordWrap) || (flags & unsupported) || markedDisabled || !text.isRightToLeft() ||
        text.contains(u'\t')) {
        QProxyStyle::drawItemText(p, rect, flags, pal, enabled, text, textRole);
        return;
    }
    Qt::Alignment horizontal = Qt::Alignment(flags) & Qt::AlignHorizontal_Mask;
    if (!(horizontal & Qt::AlignAbsolute)) {
        // Leading and trailing follow the painter, as Qt's own drawText does.
        horizontal = QStyle::visualAlignment(p->layoutDirection(), horizontal);
    }
    if (!(horizontal & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)))
        horizontal |= Qt::AlignLeft;
    QString laid = text;
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, p->font(), p->device());
    QTextOption option(horizontal | Qt::AlignAbsolute);
    option.setTextDirection(Qt::RightToLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(p->font(), p->device()).leading();
    qreal height = -leading;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(0, rect.width()));
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    qreal y = rect.y();
    if (flags & Qt::AlignBottom) y += rect.height() - height;
    else if (flags & Qt::AlignVCenter) y += (rect.height() - height) / 2;
    p->save();
    if (textRole != QPalette::NoRole) p->setPen(QPen(pal.brush(textRole), p->pen().widthF()));
    if (!(flags & Qt::TextDontClip)) p->setClipRect(rect, Qt::IntersectClip);
    layout.draw(p, QPointF(rect.x(), y));
    p->restore();
}

QRect ThemeStyle::subElementRect(SubElement se, const QStyleOption *opt, const QWidget *w) const {
    switch (se) {
    case SE_PushButtonFocusRect: return opt->rect;
    case SE_ItemViewItemDecoration:
    case SE_ItemViewItemText:
    case SE_ItemViewItemCheckIndicator:
        if (qobject_cast<const QListView *>(w)) {
            // List rows keep their content off the row's cut edges.
            QRect r = QProxyStyle::subElementRect(se, opt, w);
            if (r.isEmpty()) return r;
            const int shift = se == SE_ItemViewItemText ? 18 : 14;
            const bool rtl = opt->direction == Qt::RightToLeft;
            r.translate(rtl ? -shift : shift, 0);
            if (se == SE_ItemViewItemText) r.setWidth(std::max(0, r.width() - shift - 14));
            return r;
        }
        return QProxyStyle::subElementRect(se, opt, w);
    default: return QProxyStyle::subElementRect(se, opt, w);
    }
}

QRect ThemeStyle::subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                                 const QWidget *w) const {
    if (cc == CC_ScrollBar) {
        if (const auto *sb = qstyleoption_cast<const QStyleOptionSlider *>(opt)) {
            const QRect r = sb->rect;
            const bool horizontal = sb->orientation == Qt::Horizontal;
            const int length = horizontal ? r.width() : r.height();
            const int range = sb->maximum - sb->minimum;
            int sliderLen = length;
            if (range > 0)
                sliderLen = std::max(proxy()->pixelMetric(PM_ScrollBarSliderMin, sb, w),
                                     int(double(length) * sb->pageStep / (range + sb->pageStep)));
            sliderLen = std::min(sliderLen, length);
            const int pos = sliderPositionFromValue(sb->minimum, sb->maximum, sb->sliderPosition, length - sliderLen,
                                                    sb->upsideDown);
            auto span = [&](int from, int len) {
                return horizontal ? QRect(r.left() + from, r.top(), len, r.height())
                                  : QRect(r.left(), r.top() + from, r.width(), len);
            };
            switch (sc) {
            case SC_ScrollBarGroove: return r;
            case SC_ScrollBarSlider: return span(pos, sliderLen);
            case SC_ScrollBarSubPage: return span(0, pos);
            case SC_ScrollBarAddPage: return span(pos + sliderLen, length - pos - sliderLen);
            case SC_ScrollBarAddLine:
            case SC_ScrollBarSubLine:
            case SC_ScrollBarFirst:
            case SC_ScrollBarLast: return {};
            default: break;
            }
        }
    }
    return QProxyStyle::subControlRect(cc, opt, sc, w);
}

void ThemeStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                                    const QWidget *w) const {
    const ThemeData &t = themeFor(w);
    const ColorScheme &s = t.colorScheme;
    switch (cc) {
    case CC_ScrollBar:
        if (const auto *sb = qstyleoption_cast<const QStyleOptionSlider *>(opt)) {
            if (sb->maximum <= sb->minimum) return;
            const bool hovered = sb->state & State_MouseOver;
            const bool active = sb->activeSubControls & SC_ScrollBarSlider && (sb->state & State_Sunken);
            QRectF slider = QRectF(proxy()->subControlRect(cc, sb, SC_ScrollBarSlider, w));
            const double thickness = hovered || active ? 8 : 6;
            if (sb->orientation == Qt::Horizontal)
                slider = QRectF(slider.left() + 2, slider.bottom() - thickness - 1, slider.width() - 4, thickness);
            else
                slider = QRectF(slider.right() - thickness - 1, slider.top() + 2, thickness, slider.height() - 4);
            const double a = active ? 0.55 : hovered ? 0.42 : 0.28;
            paintCutShape(*p, slider, thickness / 2, withAlphaF(s.onSurfaceVariant, a));
            return;
        }
        break;
    case CC_ToolButton:
        if (const auto *tb = qstyleoption_cast<const QStyleOptionToolButton *>(opt)) {
            const QString iconName = iconOf(w);
            if (iconName.isEmpty()) break;
            const bool enabled = tb->state & State_Enabled;
            const bool checked = tb->state & State_On;
            const QRectF r = QRectF(tb->rect);
            QColor fg = enabled ? (checked ? s.primary : s.onSurfaceVariant) : withAlphaF(s.onSurface, 0.38);
            QColor bg = checked && enabled ? s.secondaryContainer : QColor();
            const QColor fill = w ? w->property(styleProps::iconFill).value<QColor>() : QColor();
            const QColor color = w ? w->property(styleProps::iconColor).value<QColor>() : QColor();
            if (fill.isValid()) bg = enabled ? fill : withAlphaF(s.onSurface, 0.12);
            if (color.isValid() && enabled) fg = color;
            if (enabled) {
                if (tb->state & State_Sunken) bg = blend(bg, fg, 0.12);
                else if (tb->state & State_MouseOver) bg = blend(bg, fg, 0.08);
            }
            paintCutShape(*p, r, t.iconButton.cut, bg);
            // On a filled button (send) a primary ring would not show: it goes inside, in the icon's colour.
            if (enabled && keyboardFocus(tb) && fill.isValid())
                paintFocusRing(p, r.adjusted(2, 2, -2, -2), t.iconButton.cut - 1, fg);
            else if (enabled && keyboardFocus(tb))
                paintFocusRing(p, r, t.iconButton.cut, s.primary);
            const double wanted = w ? w->property(styleProps::iconSize).toDouble() : 0;
            const double side = wanted > 0 ? wanted : std::min(24.0, std::min(r.width(), r.height()) - 8);
            Icons::paint(*p, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), iconName, fg,
                         tb->direction);
            return;
        }
        break;
    case CC_ComboBox:
        if (const auto *cb = qstyleoption_cast<const QStyleOptionComboBox *>(opt)) {
            drawField(cb, p, w);
            const QRect arrow = proxy()->subControlRect(cc, cb, SC_ComboBoxArrow, w);
            Icons::paint(*p, QRectF(arrow).adjusted(0, 0, -8, 0), QStringLiteral("expand_more"),
                         (cb->state & State_Enabled) ? s.onSurfaceVariant : withAlphaF(s.onSurface, 0.38));
            return;
        }
        break;
    default: break;
    }
    QProxyStyle::drawComplexControl(cc, opt, p, w);
}

} // namespace toolkit
