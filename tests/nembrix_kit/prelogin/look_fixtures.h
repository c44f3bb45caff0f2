#pragma once
// Light and dark looks for the offscreen renders: palettes and a sample sign-in card
// built only from the kit's own shapes, so the pictures show the kit as screens use it.

#include "nembrix_kit/nembrix_cut_border.h"
#include "nembrix_kit/nembrix_typography.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_mark.h"
#include "toolkit/controls.h"
#include "toolkit/fonts.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace look {

struct Colors {
    QColor page, surface, outline, text, muted, primary, onPrimary, field;
};

inline Colors colors(bool dark) {
    if (dark)
        return {QColor(0x0B1220), QColor(0x131C2E), QColor(0x2A3850), QColor(0xE7ECF4),
                QColor(0x93A1B8), QColor(0x3087CE), QColor(0xFFFFFF), QColor(0x0F1828)};
    return {QColor(0xF4F6FA), QColor(0xFFFFFF), QColor(0xDCE2EC), QColor(0x0F172A),
            QColor(0x5B6579), QColor(0x0072CE), QColor(0xFFFFFF), QColor(0xF7F9FC)};
}

inline QPalette palette(bool dark) {
    const Colors c = colors(dark);
    QPalette p;
    p.setColor(QPalette::Window, c.page);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::Text, c.text);
    return p;
}

inline QString screenshotDir() {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// A cut-corner surface with an optional outline.
class Panel : public QWidget {
public:
    Panel(double cut, QColor fill, toolkit::BorderSide side = toolkit::BorderSide::none())
        : border_(cut, side), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        border_.fill(p, r, fill_);
        border_.paint(p, r);
    }

private:
    NembrixCutBorder border_;
    QColor fill_;
};

// A theme from these colours with the kit's type scale: what the app's own theme does.
inline toolkit::ThemeData theme(bool dark) {
    const Colors c = colors(dark);
    toolkit::ColorScheme s;
    s.brightness = dark ? toolkit::Brightness::dark : toolkit::Brightness::light;
    s.primary = c.primary;
    s.onPrimary = c.onPrimary;
    s.primaryContainer = dark ? QColor(0x0B3A63) : QColor(0xD3E4FF);
    s.onPrimaryContainer = dark ? QColor(0xD3E4FF) : QColor(0x001C38);
    s.secondary = s.tertiary = c.primary;
    s.onSecondary = s.onTertiary = c.onPrimary;
    s.secondaryContainer = s.tertiaryContainer = s.primaryContainer;
    s.onSecondaryContainer = s.onTertiaryContainer = s.onPrimaryContainer;
    s.error = dark ? QColor(0xFFB4AB) : QColor(0xBA1A1A);
    s.onError = dark ? QColor(0x690005) : QColor(0xFFFFFF);
    s.surface = c.surface;
    s.onSurface = c.text;
    s.onSurfaceVariant = c.muted;
    s.surfaceContainerLowest = s.surfaceContainerLow = c.surface;
    s.surfaceContainer = s.surfaceContainerHigh = s.surfaceContainerHighest = c.field;
    s.surfaceDim = s.surfaceBright = c.surface;
    s.outline = dark ? QColor(0x3B4A63) : QColor(0xB7C0CF);
    s.outlineVariant = c.outline;
    s.shadow = s.scrim = Qt::black;
    s.inverseSurface = c.text;
    s.onInverseSurface = c.page;
    s.inversePrimary = dark ? QColor(0x0072CE) : QColor(0x9ECAFC);
    s.surfaceTint = c.primary;
    toolkit::ThemeData t = toolkit::ThemeData::fromScheme(
        s, nembrixTextTheme(toolkit::TextTheme::material2021(toolkit::fontFamilies::inter, c.text)),
        toolkit::fontFamilies::inter);
    t.pageBackground = c.page;
    return t;
}

// The account card the pre-login frame holds: app mark header, heading, two fields, a button.
inline QWidget *signInCard(bool dark) {
    const Colors c = colors(dark);
    const toolkit::TextTheme text = theme(dark).textTheme;
    auto *card = new toolkit::Card;
    card->setObjectName("sample-card");
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(32, 32, 32, 34);
    col->setSpacing(0);

    // The maker's mark keeps its blue lenses visible on a deep ink tile.
    auto *mark = new NembrixMark(40);
    mark->setDark(true);
    col->addWidget(new NembrixAppMarkHeader(mark, dark ? QColor(0x1C2940) : QColor(0x0F172A), new QLabel, 56));

    auto *heading = new QLabel(QStringLiteral("Welcome back"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(text.headlineMedium.font());
    col->addWidget(heading);
    col->addSpacing(6);
    auto *sub = new QLabel(QStringLiteral("Sign in to your Nembrix account"));
    sub->setAlignment(Qt::AlignCenter);
    sub->setFont(text.bodyMedium.font());
    sub->setStyleSheet(QStringLiteral("color: %1").arg(c.muted.name()));
    col->addWidget(sub);
    col->addSpacing(28);
    auto *email = new toolkit::TextField(QStringLiteral("E-mail"));
    email->setText(QStringLiteral("ada@example.com"));
    col->addWidget(email);
    col->addSpacing(8);
    auto *password = new toolkit::TextField(QStringLiteral("Password"));
    password->lineEdit()->setEchoMode(QLineEdit::Password);
    password->setText(QStringLiteral("secret-pass"));
    col->addWidget(password);
    col->addSpacing(20);
    col->addWidget(toolkit::makeButton(QStringLiteral("Sign in"), toolkit::ButtonVariant::filled));
    col->addSpacing(8);
    col->addWidget(toolkit::makeButton(QStringLiteral("Forgot password?"), toolkit::ButtonVariant::text));
    return card;
}

} // namespace look
