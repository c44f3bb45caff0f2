#pragma once
// Light and dark looks for the offscreen renders: palettes and a sample sign-in card
// built only from the kit's own shapes, so the pictures show the kit as screens use it.

#include "nembrix_kit/nembrix_cut_border.h"
#include "nembrix_kit/nembrix_typography.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "nembrix_kit/prelogin/nembrix_mark.h"

#include <QDir>
#include <QLabel>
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
    Panel(double cut, QColor fill, NembrixBorderSide side = NembrixBorderSide::none())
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

// A text field look-alike: label above, cut outline, placeholder inside.
inline QWidget *field(const Colors &c, const QString &label, const QString &placeholder, bool focused = false) {
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto *caption = new QLabel(label);
    caption->setFont(nembrixTypeStyle("labelLarge").font());
    caption->setStyleSheet(QStringLiteral("color: %1").arg(c.text.name()));
    col->addWidget(caption);
    NembrixBorderSide side{focused ? c.primary : c.outline, focused ? 2.0 : 1.0, NembrixBorderSide::Style::solid,
                           NembrixBorderSide::alignCenter};
    auto *input = new Panel(8, c.field, side);
    input->setFixedHeight(44);
    auto *row = new QVBoxLayout(input);
    row->setContentsMargins(14, 0, 14, 0);
    auto *hint = new QLabel(placeholder);
    hint->setFont(nembrixTypeStyle("bodyMedium").font());
    hint->setStyleSheet(QStringLiteral("color: %1").arg(c.muted.name()));
    row->addWidget(hint);
    col->addWidget(input);
    return box;
}

inline QWidget *button(const Colors &c, const QString &text) {
    auto *b = new Panel(8, c.primary);
    b->setFixedHeight(44);
    auto *row = new QVBoxLayout(b);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(nembrixTypeStyle("labelLarge").font());
    label->setStyleSheet(QStringLiteral("color: %1").arg(c.onPrimary.name()));
    row->addWidget(label);
    return b;
}

// The account card the pre-login frame holds: app mark header, heading, two fields, a button.
inline QWidget *signInCard(bool dark) {
    const Colors c = colors(dark);
    auto *card = new Panel(14, c.surface, {c.outline, 1.0, NembrixBorderSide::Style::solid, 0});
    card->setObjectName("sample-card");
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(32, 32, 32, 32);
    col->setSpacing(0);

    // The maker's mark keeps its blue lenses visible on a deep ink tile.
    auto *mark = new NembrixMark(40);
    mark->setDark(true);
    auto *title = new QLabel;
    col->addWidget(new NembrixAppMarkHeader(mark, dark ? QColor(0x1C2940) : QColor(0x0F172A), title, 56));

    auto *heading = new QLabel(QStringLiteral("Welcome back"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(nembrixTypeStyle("headlineMedium").font());
    heading->setStyleSheet(QStringLiteral("color: %1").arg(c.text.name()));
    col->addWidget(heading);
    col->addSpacing(6);
    auto *sub = new QLabel(QStringLiteral("Sign in to your Nembrix account"));
    sub->setAlignment(Qt::AlignCenter);
    sub->setFont(nembrixTypeStyle("bodyMedium").font());
    sub->setStyleSheet(QStringLiteral("color: %1").arg(c.muted.name()));
    col->addWidget(sub);
    col->addSpacing(28);
    col->addWidget(field(c, QStringLiteral("E-mail"), QStringLiteral("name@example.com"), true));
    col->addSpacing(16);
    col->addWidget(field(c, QStringLiteral("Password"), QStringLiteral("••••••••")));
    col->addSpacing(24);
    col->addWidget(button(c, QStringLiteral("Sign in")));
    return card;
}

} // namespace look
