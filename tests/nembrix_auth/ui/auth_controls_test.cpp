// The account theme, the scope and the shared controls, without a service.
#include "english_texts.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "nembrix_ai/app/app_theme.h"
#include "toolkit/controls.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {
using authtexts::en;
} // namespace

TEST(NembrixAuthThemeTest, FillsOnlyUnsetFilledButtonFields) {
    toolkit::ThemeData app = AppTheme::light();
    app.filledButton.background = QColor(10, 20, 30);
    app.filledButton.foreground = QColor(200, 0, 0);
    app.filledButton.cut = 3;
    const auto out = NembrixAuthTheme::themeFrom(app);
    EXPECT_EQ(out.filledButton.background, QColor(10, 20, 30));
    EXPECT_EQ(out.filledButton.foreground, QColor(200, 0, 0));
    EXPECT_EQ(out.filledButton.cut, 3);

    app.filledButton.cut = -1;
    app.outlinedButton.cut = -1;
    app.textButton.cut = -1;
    app.input.cut = 2;
    const auto filled = NembrixAuthTheme::themeFrom(app);
    EXPECT_EQ(filled.filledButton.cut, 8);
    EXPECT_EQ(filled.outlinedButton.cut, 8);
    EXPECT_EQ(filled.textButton.cut, 8);
    EXPECT_EQ(filled.input.cut, 8);
    // The rest of the field's decoration stays the application's.
    EXPECT_EQ(filled.input.focusedSide, app.input.focusedSide);
    EXPECT_EQ(filled.input.fill, app.input.fill);
}

TEST(NembrixAuthThemeTest, IdleFieldsCanBeToldFromTheCardInBothThemes) {
    // The contrast ratio of two colours, as for text.
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const auto contrast = [&](const QColor &a, const QColor &b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (const bool dark : {false, true}) {
        const auto account = NembrixAuthTheme::themeFrom(dark ? AppTheme::dark() : AppTheme::light());
        // The account card's colour.
        const QColor card = account.colorScheme.surfaceContainerLow;
        double edge = contrast(account.input.fill, card);
        if (account.input.enabledSide.solid && account.input.enabledSide.width >= 1)
            edge = std::max(edge, contrast(account.input.enabledSide.color, card));
        EXPECT_GE(edge, 1.4) << (dark ? "dark" : "light");
    }
}

TEST(NembrixAuthThemeTest, LabelColourFollowsThePrimarysBrightness) {
    struct Case {
        QColor primary;
        QColor label;
    };
    for (const Case &c : {Case{QColor(255, 235, 59), Qt::black}, Case{QColor(25, 40, 120), Qt::white},
                          Case{Qt::white, Qt::black}, Case{Qt::black, Qt::white}}) {
        toolkit::ThemeData app = AppTheme::light();
        app.colorScheme.primary = c.primary;
        app.filledButton.background = QColor();
        app.filledButton.foreground = QColor();
        const auto out = NembrixAuthTheme::themeFrom(app);
        EXPECT_EQ(out.filledButton.background, c.primary);
        EXPECT_EQ(out.filledButton.foreground, c.label) << c.primary.name().toStdString();
    }
}

TEST(NembrixAuthScopeTest, NotifiesOnlyForAnotherControllerOrConfig) {
    NembrixAuthConfig a, b;
    auto *fakeController = reinterpret_cast<NembrixAuthController *>(0x10);
    NembrixAuthScope scope(fakeController, &a, {});
    QSignalSpy spy(&scope, &NembrixAuthScope::changed);
    scope.update(fakeController, &a, [](QWidget *, NembrixAuthOutcome) -> QCoro::Task<> { co_return; });
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(scope.onOutcome());
    scope.update(fakeController, &b, scope.onOutcome());
    EXPECT_EQ(spy.count(), 1);
    scope.update(reinterpret_cast<NembrixAuthController *>(0x20), &b, scope.onOutcome());
    EXPECT_EQ(spy.count(), 2);
}

TEST(NembrixAuthScopeTest, APageOutsideAScopeFailsAtOnce) {
    QWidget orphan;
    EXPECT_THROW(NembrixAuthScope::of(&orphan), std::logic_error);
    NembrixAuthConfig config;
    NembrixAuthScope scope(nullptr, &config, {});
    QWidget host;
    auto *child = new QWidget(&host);
    NembrixAuthScope::provide(&host, &scope);
    EXPECT_EQ(&NembrixAuthScope::of(child), &scope);
}

TEST(NembrixAuthValidatorsTest, EmailChecks) {
    const QString required = en().required(), invalid = en().invalidEmail();
    struct Case {
        std::optional<QString> value;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"a@b.c", std::nullopt},       {"  a@b.c  ", std::nullopt},  {"first.last@mail.example.org", std::nullopt},
        {"a@bc", invalid},             {"a @b.c", invalid},          {"a@@b.c", invalid},
        {"a@b@c.d", invalid},          {"@b.c", invalid},            {"a@b.", invalid},
        {"   ", required},             {"", required},               {std::nullopt, required},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validateEmail(en(), c.value), c.message) << c.value.value_or("<none>").toStdString();
}

TEST(NembrixAuthValidatorsTest, RequiredAndNewPassword) {
    EXPECT_EQ(validateRequired(en(), QStringLiteral(" \t")), en().required());
    EXPECT_EQ(validateRequired(en(), QStringLiteral(" x ")), std::nullopt);
    EXPECT_EQ(validateNewPassword(en(), QString(), 8), en().required());
    EXPECT_EQ(validateNewPassword(en(), std::nullopt, 8), en().required());
    EXPECT_EQ(validateNewPassword(en(), QStringLiteral("        "), 8), std::nullopt); // spaces count
    EXPECT_EQ(validateNewPassword(en(), QStringLiteral("1234567"), 8), en().passwordTooShort(8));
    EXPECT_EQ(validateNewPassword(en(), QStringLiteral("12345678"), 8), std::nullopt);
    // UTF-16 code units: one emoji is two.
    EXPECT_EQ(validateNewPassword(en(), QStringLiteral("abcdef\U0001F600"), 8), std::nullopt);
}

TEST(NembrixAuthControlsTest, SocialProvidersByPlatform) {
    NembrixAuthServerConfig server;
    server.googleEnabled = true;
    server.appleEnabled = false;
    auto mac = nembrixSocialProviders(server, NembrixPlatform::macos);
    EXPECT_TRUE(mac.google);
    EXPECT_TRUE(mac.apple); // Apple always accompanies Google on Apple's platforms
    server.appleEnabled = true;
    for (auto p : {NembrixPlatform::linuxDesktop, NembrixPlatform::windows, NembrixPlatform::android})
        EXPECT_FALSE(nembrixSocialProviders(server, p).apple);
    const auto none = nembrixSocialProviders(std::nullopt, NembrixPlatform::ios);
    EXPECT_FALSE(none.google);
    EXPECT_FALSE(none.apple);
}

TEST(NembrixAuthControlsTest, SocialButtonsStackBelow340) {
    NembrixSocialButtons both(en(), true, true);
    both.show();
    both.resize(339, 200);
    EXPECT_TRUE(both.isStacked());
    both.resize(340, 200);
    EXPECT_FALSE(both.isStacked());
    ASSERT_TRUE(both.googleButton());
    EXPECT_EQ(both.googleButton()->objectName(), "nembrix-auth-google");
    EXPECT_EQ(both.appleButton()->objectName(), "nembrix-auth-apple");

    both.setBusy(true);
    EXPECT_FALSE(both.googleButton()->isEnabled());
    EXPECT_TRUE(both.appleButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QSignalSpy apple(&both, &NembrixSocialButtons::appleClicked);
    both.setBusy(false);
    both.appleButton()->click();
    EXPECT_EQ(apple.count(), 1);

    NembrixSocialButtons empty(en(), false, false);
    EXPECT_EQ(empty.heightFor(400), 0);
}

TEST(NembrixAuthControlsTest, LegalLinksOpenOnlyWebAddresses) {
    QList<QUrl> opened;
    NembrixLegalLinks links(en(), QStringLiteral("javascript:alert(1)"), QStringLiteral("https://example.com/privacy"),
                            [&](const QUrl &u) { opened << u; });
    auto *terms = links.findChild<QWidget *>("nembrix-auth-terms-link");
    ASSERT_TRUE(terms);
    EXPECT_TRUE(qobject_cast<QLabel *>(terms)); // shown, not clickable
    auto *privacy = links.findChild<QPushButton *>("nembrix-auth-privacy-link");
    ASSERT_TRUE(privacy);
    privacy->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com/privacy")});

    EXPECT_FALSE(NembrixLegalLinks::openableUrl("http://exa mple.com"));
    EXPECT_FALSE(NembrixLegalLinks::openableUrl("file:///etc/passwd"));
    NembrixLegalLinks none(en(), std::nullopt, std::nullopt, {});
    EXPECT_EQ(none.sizeHint().height() <= 0 || none.maximumHeight() == 0, true);
}

TEST(NembrixAuthControlsTest, SubmitButtonBusyShowsOnlyTheRing) {
    NembrixSubmitButton button(QStringLiteral("Sign in"));
    QSignalSpy clicked(&button, &QPushButton::clicked);
    button.setBusy(true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_FALSE(button.spinner()->isHidden());
    button.click();
    EXPECT_EQ(clicked.count(), 0);
    button.setBusy(false);
    EXPECT_EQ(button.text(), "Sign in");
    button.click();
    EXPECT_EQ(clicked.count(), 1);
}

TEST(NembrixAuthControlsTest, PasswordFieldsToggleSeparatelyAndCheckOnlyOnSubmit) {
    NembrixPasswordField a(QStringLiteral("Password"), QStringLiteral("nembrix-auth-password"),
                           [](const QString &v) -> std::optional<QString> {
                               if (v.isEmpty()) return QStringLiteral("Required");
                               return std::nullopt;
                           });
    NembrixPasswordField b(QStringLiteral("Confirm"), QStringLiteral("nembrix-auth-password-confirm"));
    a.setToggleTexts("Show password", "Hide password");
    EXPECT_EQ(a.field()->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(a.toggle()->toolTip(), "Show password");
    a.toggle()->trigger();
    EXPECT_EQ(a.field()->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(a.toggle()->toolTip(), "Hide password");
    EXPECT_EQ(b.field()->lineEdit()->echoMode(), QLineEdit::Password);

    a.setServiceError(QStringLiteral("Service says no"));
    EXPECT_EQ(a.errorText(), "Service says no");
    EXPECT_FALSE(a.validate());
    EXPECT_EQ(a.errorText(), "Required"); // the own check wins
    a.setText("x");
    EXPECT_EQ(a.errorText(), "Required"); // typing does not re-check
    EXPECT_TRUE(a.validate());
    EXPECT_EQ(a.errorText(), "Service says no");
}
