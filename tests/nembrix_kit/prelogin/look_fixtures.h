#pragma once
// Light and dark looks for the offscreen renders: the application's themes and a sample
// sign-in card, so the pictures show the kit as the account screens use it.

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_kit/nembrix_cut_border.h"
#include "nembrix_kit/nembrix_typography.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_mark.h"
#include "toolkit/controls.h"
#include "toolkit/fonts.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"
#include "test_paths.h"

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
    const toolkit::ThemeData t = dark ? AppTheme::dark() : AppTheme::light();
    const toolkit::ColorScheme &s = t.colorScheme;
    return {t.pageBackground, s.surface, s.outlineVariant, s.onSurface,
            s.onSurfaceVariant, s.primary, s.onPrimary, s.surfaceContainerHighest};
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

// The application's own theme, which applies the kit's type scale.
inline toolkit::ThemeData theme(bool dark) { return dark ? AppTheme::dark() : AppTheme::light(); }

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
    col->addWidget(new NembrixAppMarkHeader(mark, dark ? c.field : QColor(0x0F172A), new QLabel, 56));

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
