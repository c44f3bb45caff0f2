#pragma once
// The style that paints Qt's own widgets in the theme: buttons (filled, tonal,
// outlined, text), chips, icon buttons, text fields (idle, focused, error, with
// a floating label), check boxes and switches, menus, list rows, combo boxes,
// scroll bars and tool tips, all with the product's cut corners. Focus,
// keyboard handling and accessibility stay Qt's own.

#include <QProxyStyle>

class QAbstractButton;
class QColor;
class QLabel;
class QLineEdit;
class QStyleOptionButton;

namespace toolkit {

struct TextStyle;

// A label in a text style's font and colour; a valid `color` takes the place of the style's.
void styleLabel(QLabel *label, const TextStyle &style, const QColor &color);
void styleLabel(QLabel *label, const TextStyle &style);

enum class ButtonVariant { filled, tonal, outlined, text, chip };

// Widget properties the style reads (set through the helpers below).
namespace styleProps {
inline constexpr char variant[] = "toolkitVariant";  // ButtonVariant as int
inline constexpr char icon[] = "toolkitIcon";        // Material icon name
inline constexpr char iconSize[] = "toolkitIconSize"; // double: an icon button's glyph size (default up to 24)
inline constexpr char error[] = "toolkitError";      // bool, text fields
inline constexpr char label[] = "toolkitLabel";      // floating label of a text field
inline constexpr char floating[] = "toolkitFloating"; // bool: the label sits at the top
inline constexpr char isSwitch[] = "toolkitSwitch";  // bool, check boxes
inline constexpr char iconColor[] = "toolkitIconColor"; // QColor, icon tool buttons: the icon's colour
inline constexpr char iconFill[] = "toolkitIconFill";   // QColor, icon tool buttons: a filled button
} // namespace styleProps

void setButtonVariant(QAbstractButton *button, ButtonVariant variant);
ButtonVariant buttonVariant(const QWidget *button);
// An icon by name, drawn in the button's foreground colour before the label.
void setButtonIcon(QAbstractButton *button, const QString &iconName);

class ThemeStyle : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sc,
                         const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette, bool enabled,
                      const QString &text, QPalette::ColorRole textRole = QPalette::NoRole) const override;

private:
    void drawButton(const QStyleOptionButton *opt, QPainter *p, const QWidget *w) const;
    void drawField(const QStyleOption *opt, QPainter *p, const QWidget *w) const;
    void drawSwitch(const QStyleOption *opt, QPainter *p, const QWidget *w) const;
    void drawCheck(const QStyleOption *opt, QPainter *p, const QWidget *w) const;
};

} // namespace toolkit
