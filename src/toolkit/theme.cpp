/*
 * Keeps one application theme in a static object and hands out references to it. apply()
 * overwrites it in place, raises a generation number and only then restyles the application and
 * emits changed(). of() walks up the parents to the nearest published theme; a derived one whose
 * number is behind is first made again from the theme above it, so a change reaches nested derived
 * themes on demand, without a list of them.
 */
#include "toolkit/theme.h"

#include "toolkit/fonts.h"
#include "toolkit/scope.h"
#include "toolkit/theme_style.h"

#include <QApplication>
#include <QWidget>

namespace toolkit {

namespace {
ThemeData &currentTheme() {
    // Built on first use, so that widgets can read a theme before the first apply().
    static ThemeData theme = [] {
        ColorScheme s;
        s.primary = QColor(0x2470B4);
        s.onPrimary = Qt::white;
        s.surface = Qt::white;
        s.onSurface = QColor(0x141519);
        s.onSurfaceVariant = QColor(0x515A6E);
        s.surfaceContainerLowest = s.surfaceContainerLow = s.surfaceContainer = s.surfaceContainerHigh =
            s.surfaceContainerHighest = QColor(0xECEEF2);
        s.outline = QColor(0x73777F);
        s.outlineVariant = QColor(0xC2C7CF);
        s.error = QColor(0xBA1A1A);
        s.onError = Qt::white;
        s.inverseSurface = QColor(0x2D3135);
        s.onInverseSurface = QColor(0xEFF1F6);
        s.inversePrimary = QColor(0x9ECAFC);
        s.shadow = s.scrim = Qt::black;
        return ThemeData::fromScheme(s, TextTheme::material2021(fontFamilies::inter, s.onSurface), fontFamilies::inter);
    }();
    return theme;
}

// Counts the themes applied, so that a derived theme knows when it is out of date.
quint64 &generation() {
    static quint64 count = 0;
    return count;
}

// `value` is what widgets read; it is assigned in place, so references to it stay good.
// `generation` is the count at which it was last derived.
struct DerivedTheme {
    std::function<ThemeData(const ThemeData &around)> derive;
    ThemeData value;
    quint64 generation = 0;
};

QColor alpha(QColor c, double a) {
    // Scales the alpha the colour has already: 0.5 times 0.38 gives 0.19.
    c.setAlphaF(c.alphaF() * a);
    return c;
}
} // namespace

Theme *Theme::instance() {
    static Theme *theme = new Theme;
    return theme;
}

const ThemeData &Theme::current() {
    return currentTheme();
}

const ThemeData &Theme::of(const QWidget *widget) {
    const char *published = detail::scopePropertyName<ThemeData>();
    for (const QObject *host = widget; host; host = host->parent()) {
        if (!host->property(published).isValid()) continue;
        ThemeData *theme = Scope<ThemeData>::of(host);
        // A derived theme is made again from the one around it at its first use after a change,
        // whichever widget asks first: none sees it before it has followed.
        const QVariant own = host->property(detail::scopePropertyName<DerivedTheme>());
        auto *derived = own.isValid() ? reinterpret_cast<DerivedTheme *>(own.value<quintptr>()) : nullptr;
        // The address check leaves out a host on which another theme was published after the
        // derived one.
        if (derived && &derived->value == theme && derived->generation != generation()) {
            // Marked as current before deriving: should `derive` ask for the host's own theme, it
            // gets the old value and does not come back here without end.
            derived->generation = generation();
            // Starting at the parent brings an outer derived theme up to date first; with no
            // parent the application's theme is used.
            derived->value = derived->derive(of(qobject_cast<const QWidget *>(host->parent())));
        }
        return *theme;
    }
    return currentTheme();
}

QPalette Theme::paletteFor(const ThemeData &t) {
    const ColorScheme &s = t.colorScheme;
    QPalette p;
    auto set = [&](QPalette::ColorRole role, const QColor &c) {
        p.setColor(QPalette::All, role, c);
    };
    set(QPalette::Window, t.pageBackground);
    set(QPalette::WindowText, s.onSurface);
    // Fields paint their own fill; Base serves lists, text views and pop-ups.
    set(QPalette::Base, s.surface);
    set(QPalette::AlternateBase, s.surfaceContainerLow);
    set(QPalette::Text, s.onSurface);
    set(QPalette::PlaceholderText, t.input.hint);
    set(QPalette::Button, s.surfaceContainer);
    set(QPalette::ButtonText, s.primary);
    set(QPalette::BrightText, s.onError);
    set(QPalette::Light, s.surfaceBright.isValid() ? s.surfaceBright : s.surface);
    set(QPalette::Midlight, s.surfaceContainerHigh);
    set(QPalette::Mid, s.outlineVariant);
    set(QPalette::Dark, s.outline);
    set(QPalette::Shadow, s.shadow);
    set(QPalette::Highlight, alpha(s.primary, 0.35));
    set(QPalette::HighlightedText, s.onSurface);
    set(QPalette::Link, s.primary);
    set(QPalette::LinkVisited, s.primary);
    set(QPalette::ToolTipBase, s.inverseSurface);
    set(QPalette::ToolTipText, s.onInverseSurface);
    // These come after the roles above, since setting a role for QPalette::All also writes the
    // disabled group.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, alpha(s.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::Base, alpha(s.onSurface, 0.04));
    p.setColor(QPalette::Disabled, QPalette::Button, alpha(s.onSurface, 0.12));
    return p;
}

void Theme::follow(QObject *context, std::function<void()> restyle) {
    restyle();
    QObject::connect(instance(), &Theme::changed, context, std::move(restyle));
}

void Theme::provideDerived(QWidget *host, std::function<ThemeData(const ThemeData &around)> derive) {
    auto derived = std::make_shared<DerivedTheme>();
    // Taken from the parent, not the host: the host's theme is the one being made.
    derived->value = derive(of(host->parentWidget()));
    derived->derive = std::move(derive);
    derived->generation = generation();
    Scope<DerivedTheme>::provideOwned(host, derived);
    // Shares ownership of the whole DerivedTheme while pointing at its `value`, so both published
    // entries name one object.
    Scope<ThemeData>::provideOwned(host, std::shared_ptr<ThemeData>(derived, &derived->value));
}

void Theme::apply(const ThemeData &theme) {
    Fonts::ensureLoaded();
    currentTheme() = theme;
    // Raised before the palette and font are set, because these send change events in which
    // widgets may already read their theme.
    ++generation();
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (!qobject_cast<ThemeStyle *>(QApplication::style())) QApplication::setStyle(new ThemeStyle);
        QApplication::setPalette(paletteFor(theme));
        QApplication::setFont(theme.textTheme.bodyMedium.font());
        // Until the event loop runs, Qt gives a new application font to no widget that exists:
        // windows made before the first theme would keep the system's font for every child that
        // inherits it, measured with it and holding a font engine of its own for it.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!w->testAttribute(Qt::WA_SetFont)) w->setFont(QFont());
        for (QWidget *w : QApplication::allWidgets()) w->update();
        (void)app;
    }
    // Last, so that restyling functions find the new style, palette and font in place.
    emit instance()->changed();
}

Qt::LayoutDirection layoutDirectionFor(const QString &languageCode) {
    // Leaves the bare language: "ar-EG" and "AR_eg" both give "ar". A code that is not listed goes
    // left to right.
    const QString code = languageCode.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    static const QStringList rtl = {QStringLiteral("ar"), QStringLiteral("he"), QStringLiteral("fa"),
                                    QStringLiteral("ur"), QStringLiteral("ps"), QStringLiteral("yi")};
    return rtl.contains(code) ? Qt::RightToLeft : Qt::LeftToRight;
}

void applyLanguageDirection(const QString &languageCode) {
    QGuiApplication::setLayoutDirection(layoutDirectionFor(languageCode));
}

} // namespace toolkit
