/*
 * Checks the toolkit's scoped lookup, theme, fonts, icons and text field against real Qt widgets
 * and fonts. The scope test builds a small widget tree and changes what its nodes publish, so its
 * steps depend on their order. The theme's font is application-wide state, so the test that
 * changes it puts the earlier theme back. The font and icon tests look at the resolved faces, text
 * widths and painted pixels, as a missing font can otherwise hide behind a substitute.
 */
#include "toolkit/controls.h"
#include "toolkit/fonts.h"
#include "toolkit/icons.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRawFont>
#include <QScopeGuard>

using namespace toolkit;

namespace {
// The lookups are mostly compared by address; id is read only for the owned value, whose pointer
// the test has moved away.
struct Services {
    int id;
};
} // namespace

TEST(Scope, FindsTheNearestPublishedValueUpTheTree) {
    QWidget root;
    auto *middle = new QWidget(&root);
    auto *leaf = new QWidget(middle);
    Services outer{1}, inner{2};
    EXPECT_EQ(Scope<Services>::of(leaf), nullptr);
    Scope<Services>::provide(&root, &outer);
    EXPECT_EQ(Scope<Services>::of(leaf), &outer);
    Scope<Services>::provide(middle, &inner);
    EXPECT_EQ(Scope<Services>::of(leaf), &inner);
    EXPECT_EQ(Scope<Services>::of(&root), &outer);
    // Publishing null withdraws the value instead of hiding the outer one: the lookup passes
    // middle and finds outer at the root again.
    Scope<Services>::provide(middle, nullptr);
    EXPECT_EQ(Scope<Services>::of(leaf), &outer);
    EXPECT_EQ(Scope<int>::of(leaf), nullptr) << "types are published apart";

    auto owned = std::make_shared<Services>(Services{3});
    std::weak_ptr<Services> weak = owned;
    auto *host = new QWidget(&root);
    Scope<Services>::provideOwned(host, std::move(owned));
    EXPECT_EQ(Scope<Services>::of(new QWidget(host))->id, 3);
    delete host;
    EXPECT_TRUE(weak.expired()) << "an owned value lives as long as its widget";

    // A child torn down after the holder reads the value above, not a freed one.
    struct Probe : QWidget {
        // Points at a variable outside the widget tree, so the result can still be read after the
        // probe is gone.
        Services **out;
        Probe(QWidget *parent, Services **o) : QWidget(parent), out(o) {}
        ~Probe() override { *out = Scope<Services>::of(this); }
    };
    Services *seen = nullptr;
    auto *owner = new QWidget(&root);
    Scope<Services>::provideOwned(owner, std::make_shared<Services>(Services{4}));
    new Probe(owner, &seen);
    // Qt deletes children from within the parent's own destruction, so the probe does its lookup
    // while owner is already partly torn down.
    delete owner;
    EXPECT_EQ(seen, &outer);
}

TEST(Theme, LayoutDirectionFollowsTheLanguage) {
    EXPECT_EQ(layoutDirectionFor("ar"), Qt::RightToLeft);
    EXPECT_EQ(layoutDirectionFor("ar-EG"), Qt::RightToLeft);
    // Neither letter case nor the separator before the region matters.
    EXPECT_EQ(layoutDirectionFor("AR_sa"), Qt::RightToLeft);
    for (const char *code : {"en", "de", "et", "fi", "fr", "pl", "tr", "es", ""})
        EXPECT_EQ(layoutDirectionFor(code), Qt::LeftToRight) << code;
}

// Before the event loop runs (as when the program builds its window), Qt itself hands the new
// font to no widget that exists; the theme must still reach every widget that inherits its font.
TEST(Theme, ItsFontReachesWidgetsMadeBeforeIt) {
    const ThemeData before = Theme::current();
    // Runs on every way out of the test, so later tests don't inherit the changed font.
    const auto restore = qScopeGuard([&] { Theme::apply(before); });
    ThemeData other = before;
    other.textTheme = TextTheme::material2021(fontFamilies::outfit, before.colorScheme.onSurface);
    // The body text size is what plain widgets are expected to inherit, hence the 15 pixels
    // checked below.
    other.textTheme.bodyMedium.size = 15;

    QWidget window;
    // Sits two levels below the window, so the font has to pass through a widget in between.
    auto *inherits = new QWidget(new QWidget(&window));
    auto *own = new QWidget(&window);
    own->setFont(QFont(fontFamilies::mono));
    auto *sizedOnly = new QWidget(&window);
    // Only the pixel size is set, which leaves the family open to inheritance.
    QFont small;
    small.setPixelSize(11);
    sizedOnly->setFont(small);

    Theme::apply(other);
    QWidget later;
    for (QWidget *w : {static_cast<QWidget *>(&window), inherits, &later}) {
        EXPECT_EQ(w->font().family(), fontFamilies::outfit);
        EXPECT_EQ(w->font().pixelSize(), 15);
        // QWidget::font() repeats the family that was asked for, while QFontInfo reports the one
        // actually matched.
        EXPECT_EQ(QFontInfo(w->font()).family(), fontFamilies::outfit) << "resolved to the theme's face";
    }
    EXPECT_EQ(own->font().family(), fontFamilies::mono) << "a font of its own stays";
    EXPECT_EQ(sizedOnly->font().family(), fontFamilies::outfit) << "what it did not set comes from the theme";
    EXPECT_EQ(sizedOnly->font().pixelSize(), 11);
}

TEST(Fonts, TheFourFamiliesAreAvailable) {
    const QStringList families = Fonts::ensureLoaded();
    for (const QString &f : {fontFamilies::inter, fontFamilies::outfit, fontFamilies::mono, fontFamilies::icons})
        EXPECT_TRUE(families.contains(f)) << f.toStdString() << " (run scripts/fetch-assets for Outfit)";
    TextStyle display;
    display.family = fontFamilies::outfit;
    display.size = 40;
    display.weight = 800;
    EXPECT_EQ(QFontInfo(display.font()).family(), fontFamilies::outfit);
    // Each weight the type scale uses resolves to a face that has the glyphs.
    for (int weight : {400, 500, 600, 700, 800}) {
        display.weight = weight;
        // A raw font stands for one physical face, so a substitute would show up in its family
        // name.
        const QRawFont raw = QRawFont::fromFont(display.font());
        EXPECT_EQ(raw.familyName(), fontFamilies::outfit) << weight;
        EXPECT_TRUE(raw.supportsCharacter(QLatin1Char('C'))) << weight;
    }
}

TEST(Icons, ANameIsOneLigatureGlyph) {
    const QFontMetricsF fm(Icons::font(24));
    // A ligature draws the word as one square glyph, not four letters.
    EXPECT_NEAR(fm.horizontalAdvance("home"), 24, 0.5);
    // Twelve characters take the same 24 pixel advance as the four of "home", so the width doesn't
    // depend on the name's length.
    EXPECT_NEAR(fm.horizontalAdvance("content_copy"), 24, 0.5);

    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Icons::paint(p, QRectF(0, 0, 24, 24), "check", Qt::black);
    p.end();
    int inked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) inked += qAlpha(img.pixel(x, y)) > 128;
    EXPECT_GT(inked, 20);
    EXPECT_TRUE(Icons::mirrorsInRtl("arrow_back"));
    EXPECT_FALSE(Icons::mirrorsInRtl("home"));
}

TEST(TextField, ErrorTextMarksTheFieldAndTheLabelFloatsWithText) {
    TextField field("Email");
    QLineEdit *edit = field.lineEdit();
    EXPECT_EQ(edit->placeholderText(), "Email");
    // While the field is empty the label serves as the placeholder; once there is text the label
    // floats and the hint takes that place.
    EXPECT_FALSE(edit->property(styleProps::floating).toBool());
    field.setHint("name@example.com");
    field.setText("a@b");
    EXPECT_TRUE(edit->property(styleProps::floating).toBool());
    EXPECT_EQ(edit->placeholderText(), "name@example.com");
    field.setErrorText("Enter a valid e-mail address");
    EXPECT_TRUE(edit->property(styleProps::error).toBool());
    // An empty error text clears the mark again.
    field.setErrorText({});
    EXPECT_FALSE(edit->property(styleProps::error).toBool());
}
