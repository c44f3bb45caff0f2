#pragma once
// The page a screenshot is taken of: themed, in the language's direction and texts, filled with the
// theme's page background.

#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "support/async_test_util.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <memory>

namespace screenshots {

// `authTexts` also installs the account texts, for pages that show account controls.
inline std::unique_ptr<QWidget> pageHost(const toolkit::ThemeData &theme, const QString &language, QSize size,
                                         bool authTexts = false) {
    toolkit::Theme::apply(theme);
    AppStrings::setCurrent(AppStrings(language));
    auto host = std::make_unique<QWidget>();
    host->setLayoutDirection(toolkit::layoutDirectionFor(language));
    if (authTexts)
        NembrixAuthLocalizations::install(
            host.get(), std::make_shared<NembrixAuthLocalizations>(NembrixAuthLocalizations::forLanguage(language)));
    host->setAutoFillBackground(true);
    // The ground of the theme in force, also after a switch while the page is shown.
    toolkit::Theme::follow(host.get(), [w = host.get()] {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, toolkit::Theme::current().pageBackground);
        w->setPalette(p);
    });
    host->resize(size);
    return host;
}

// A plain-text label in one of the theme's text styles.
inline QLabel *text(const QString &s, const toolkit::TextStyle &style, const QColor &color, QWidget *parent = nullptr) {
    auto *l = new QLabel(s, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(style.font());
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// Shows `w` as the active window, lets it settle and grabs it.
inline QImage grabShown(QWidget *w) {
    w->show();
    QApplication::setActiveWindow(w);
    testutil::pump(std::chrono::milliseconds(30));
    return w->grab().toImage();
}

} // namespace screenshots
