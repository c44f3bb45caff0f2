// The sign-in gate against the local fake service: one set of application-wide controllers per
// sign-in (a renewal keeps them), the welcome once per account, reset links before and after the
// gate shows, and everything closed on sign-out.
#include "nembrix_ai/app/app_controllers.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/auth_gate.h"
#include "nembrix_ai/app/desktop_bridge.h"
#include "nembrix_ai/app/nembrix_ai_app.h"
#include "nembrix_ai/app/sign_up_elsewhere_note.h"
#include "nembrix_ai/app/welcome_gate.h"
#include "nembrix_ai/bridge/bridge_lifecycle.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_auth/ui/nembrix_auth_flow.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "support/app_language.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "toolkit/app_lifecycle.h"
#include "toolkit/controls.h"
#include "toolkit/fonts.h"
#include "toolkit/js_worker.h"
#include "toolkit/modal.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QScopeGuard>
#include <QSet>
#include <QVBoxLayout>
#include <QCoroFuture>
#include <QJSEngine>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class AuthGateTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<AppServices> hub;
    std::unique_ptr<NembrixAiApp> app;
    int homesMade = 0;
    int connectionPagesMade = 0;
    QString annId;

    AuthGateTest() {
        annId = service.addUser("ann@example.com", "password-a").id;
        service.addUser("bob@example.com", "password-b");
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        options.opener = [](const QUrl &) { return true; };
        hub = std::make_unique<AppServices>(nullptr, [] { return std::optional<QString>("en"); }, nullptr, options);
    }

    ~AuthGateTest() override {
        app.reset();
        testutil::pump(20ms);
    }

    void showApp(const std::function<void(NembrixAiApp::Options &)> &adjust = {}) {
        NembrixAiApp::Options options;
        options.gate.makeHome = [this](AppServices &, AppControllers &, QWidget *parent) -> QWidget * {
            ++homesMade;
            auto *home = new QLabel(QStringLiteral("home"), parent);
            home->setObjectName(QStringLiteral("test-home"));
            return home;
        };
        options.gate.makeConnections = [this](AppServices &, AppControllers &, QWidget *) -> QWidget * {
            ++connectionPagesMade;
            auto *page = new QLabel(QStringLiteral("connections"));
            page->setObjectName(QStringLiteral("test-connections"));
            return page;
        };
        if (adjust) adjust(options);
        app = std::make_unique<NembrixAiApp>(*hub, options);
        app->resize(900, 700);
        app->show();
    }

    AuthGate *gate() const { return app->gate(); }
    toolkit::Navigator *root() const { return app->navigator(); }

    NembrixCredentialPtr signIn(const QString &email) {
        const FakeNembrixService::Tokens tokens = service.signIn(email);
        NembrixCredentialPtr credential = NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken);
        testutil::run(hub->session().signIn(credential));
        return credential;
    }

    void signOut() { testutil::run(hub->auth().signOut()); }

    template <typename T>
    T *find(const char *key) const {
        return app->findChild<T *>(QString::fromLatin1(key));
    }
    bool showing(const char *key) const {
        QWidget *w = find<QWidget>(key);
        return w && w->isVisible();
    }
};

TEST_F(AuthGateTest, ARenewalKeepsTheSignedInWorldAndANewSignInRemakesIt) {
    showApp();
    ASSERT_TRUE(gate()->flow());
    EXPECT_FALSE(gate()->controllers());
    EXPECT_TRUE(find<QWidget>("signup-elsewhere-link"));

    const NembrixCredentialPtr ann = signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->controllers() != nullptr; }));
    QPointer<AppControllers> first = gate()->controllers();
    QPointer<QWidget> firstView = gate()->view();
    // Made when first asked for, loading at once; the catalog waits for its first need.
    EXPECT_FALSE(first->hasConversations());
    QPointer<ConversationListController> list = first->conversations();
    EXPECT_EQ(first->conversations(), list.data());
    EXPECT_TRUE(list->loading());
    EXPECT_FALSE(first->hasModels());
    EXPECT_FALSE(first->hasConnections());

    // Another call renewed the credential: same sign-in, nothing made anew.
    const NembrixCredentialPtr renewed = NembrixCredential::make("renewed", ann->accountId, "refresh-2");
    testutil::run(hub->session().credentialRefreshed(ann, renewed));
    testutil::pump(30ms);
    EXPECT_EQ(gate()->controllers(), first.data());
    EXPECT_EQ(gate()->view(), firstView.data());
    EXPECT_FALSE(list->isDisposed());

    // Another account: every controller and view of the first sign-in goes.
    signIn("bob@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->controllers() != first.data() && gate()->controllers(); }));
    EXPECT_TRUE(!list || list->isDisposed());
    EXPECT_TRUE(testutil::waitUntil([&] { return !first && !firstView; }));

    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flow() != nullptr; }));
    EXPECT_FALSE(gate()->controllers());
}

TEST_F(AuthGateTest, TheWelcomeShowsOncePerAccount) {
    showApp();
    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("welcome"); }));
    EXPECT_EQ(homesMade, 0);
    auto *start = find<QPushButton>("welcome-start");
    ASSERT_TRUE(start);
    start->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
    EXPECT_FALSE(find<QWidget>("welcome") && find<QWidget>("welcome")->isVisible());
    EXPECT_EQ(root()->depth(), 1);

    // The same account again on this computer: straight to the home.
    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flow() != nullptr; }));
    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
    EXPECT_FALSE(showing("welcome"));

    // Another account sees it, and its connect button opens the connections above the home.
    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flow() != nullptr; }));
    signIn("bob@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("welcome"); }));
    find<QPushButton>("welcome-connect")->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return root()->depth() == 2; }));
    EXPECT_EQ(root()->currentPage()->objectName(), "test-connections");
    root()->pop();
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
    EXPECT_FALSE(showing("welcome"));
    EXPECT_EQ(connectionPagesMade, 1);
}

TEST_F(AuthGateTest, TheWelcomeBalanceIsZeroUntilTheAccountSummaryArrives) {
    service.addFailure({.method = "GET", .path = "/assistant/me", .hold = true});
    showApp();
    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("welcome-balance"); }));
    auto *balance = find<QLabel>("welcome-balance");
    EXPECT_TRUE(balance->text().contains(QStringLiteral("€0.00"))) << balance->text().toStdString();
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    EXPECT_TRUE(testutil::waitUntil([&] { return balance->text().contains(QStringLiteral("€12.50")); }))
        << balance->text().toStdString();
}

TEST_F(AuthGateTest, ASignOutWhileTheWelcomeIsMarkedOpensNothing) {
    showApp();
    signIn("bob@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("welcome"); }));
    store->setBehaviour(MemoryKeyValueStore::Op::write, {.delay = 300ms});
    find<QPushButton>("welcome-connect")->click();
    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flow() != nullptr; }));
    testutil::pump(500ms);
    EXPECT_EQ(root()->depth(), 1);
    EXPECT_EQ(connectionPagesMade, 0);
    EXPECT_EQ(homesMade, 0);
}

TEST_F(AuthGateTest, SigningOutClosesEveryPageAndDialogAboveTheGate) {
    store->setValue(AppServices::welcomeSeenKey(annId), "1");
    showApp();
    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
    root()->pushPage(new QLabel(QStringLiteral("settings")));
    root()->pushPage(new QLabel(QStringLiteral("project")));
    QPointer<toolkit::ModalOverlay> dialog =
        toolkit::ModalOverlay::open(root()->currentPage(), new QLabel(QStringLiteral("rename")), toolkit::ModalKind::dialog);
    ASSERT_EQ(root()->depth(), 3);

    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return root()->depth() == 1 && !dialog; }));
    EXPECT_EQ(root()->currentPage(), gate());
    EXPECT_TRUE(gate()->flow());
}

TEST_F(AuthGateTest, AfterASignOutTheEmailFieldHasTheKeyboardWhereverItWasBefore) {
    store->setValue(AppServices::welcomeSeenKey(annId), "1");
    // The home is a field that takes the keyboard, as the composer does.
    showApp([this](NembrixAiApp::Options &options) {
        options.gate.makeHome = [this](AppServices &, AppControllers &, QWidget *parent) -> QWidget * {
            ++homesMade;
            auto *home = new QLineEdit(parent);
            home->setObjectName(QStringLiteral("test-home"));
            return home;
        };
    });
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    const auto emailHasFocus = [&] {
        auto *email = gate()->flow() ? gate()->flow()->findChild<toolkit::TextField *>(QStringLiteral("nembrix-auth-email"))
                                     : nullptr;
        return email && QApplication::focusWidget() == email->lineEdit();
    };
    const auto focusName = [] {
        QWidget *w = QApplication::focusWidget();
        std::string path;
        for (; w; w = w->parentWidget())
            path += QStringLiteral("%1 %2 < ").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName()).toStdString();
        return path.empty() ? std::string("nothing") : path;
    };
    ASSERT_TRUE(testutil::waitUntil(emailHasFocus)) << "not even on the first start: " << focusName();

    // Signed out from the home itself, and from a page above the gate (as the settings are).
    for (const bool fromPageAbove : {false, true}) {
        SCOPED_TRACE(fromPageAbove ? "from a page above" : "from the home");
        signIn("ann@example.com");
        ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
        QWidget *focused = find<QWidget>("test-home");
        if (fromPageAbove) {
            auto *page = new QWidget;
            focused = new QPushButton(QStringLiteral("Sign out"), page);
            root()->pushPage(page);
            testutil::pump(30ms);
        }
        focused->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), focused);

        signOut();
        ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flow() != nullptr && root()->depth() == 1; }));
        testutil::pump(50ms);
        EXPECT_TRUE(emailHasFocus()) << "the keyboard is at " << focusName();
    }
}

TEST_F(AuthGateTest, AResetLinkBeforeOrAfterTheGateShowsOpensItsResetStep) {
    // Before the first frame: the flow starts at the link's reset step.
    ASSERT_TRUE(hub->handleDeepLink(QUrl("nembrix-ai://reset?token=first&email=ann%40example.com")));
    showApp();
    QPointer<NembrixAuthFlow> firstFlow = gate()->flow();
    ASSERT_TRUE(firstFlow);
    EXPECT_EQ(gate()->flowResetToken(), "first");

    // After it: a new link replaces the flow with a fresh one for that link.
    ASSERT_TRUE(hub->handleDeepLink(QUrl("nembrix-ai://reset?token=second")));
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flowResetToken() == QStringLiteral("second"); }));
    EXPECT_NE(gate()->flow(), firstFlow.data());

    // The same link again keeps the running flow.
    QPointer<NembrixAuthFlow> secondFlow = gate()->flow();
    hub->handleDeepLink(QUrl("nembrix-ai://reset?token=second"));
    testutil::pump(30ms);
    EXPECT_EQ(gate()->flow(), secondFlow.data());
}

TEST_F(AuthGateTest, ADesktopBridgeHoldsTheExitOfTheSignedInAppUntilItHasStopped) {
    // Where the platform has no bridge, the entry point makes none.
    if (!deviceServiceSupported()) { EXPECT_EQ(makeDesktopBridge(*hub), nullptr); }

    AppLifecycle lifecycle;
    int exits = 0; // the application is not really quit here
    lifecycle.proceed = [&] { ++exits; };
    std::unique_ptr<DeviceService> bridge(makeDesktopBridge(*hub, /*force=*/true));
    ASSERT_TRUE(bridge);
    store->setValue(AppServices::welcomeSeenKey(annId), "1");
    showApp([&](NembrixAiApp::Options &options) {
        options.gate.bridge = bridge.get();
        options.gate.lifecycle = &lifecycle;
    });
    // Signed out: nothing holds the exit.
    EXPECT_EQ(lifecycle.listenerCount(), 0);

    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
    EXPECT_EQ(toolkit::Scope<DeviceService>::of(find<QWidget>("test-home")), bridge.get());
    auto *held = app->findChild<BridgeLifecycle *>();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->holdsExit());

    // Pairing goes through the signed-in user's assistant interface.
    ASSERT_TRUE(testutil::waitUntil([&] { return bridge->ready(); }));
    testutil::run(bridge->pair());
    ASSERT_TRUE(bridge->device());
    ASSERT_EQ(service.devices.size(), 1u);
    EXPECT_EQ(service.devices[0]["platform"], "windows");
    EXPECT_EQ(service.devices[0]["id"].get<std::string>(), bridge->device()->id.toStdString());

    // The platform's quit request is held until the bridge has stopped, then let through.
    lifecycle.install(qApp);
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    ASSERT_TRUE(testutil::waitUntil([&] { return exits == 1; }));
    EXPECT_FALSE(bridge->running());

    // Signed out again: the signed-in app is gone and the exit is no longer held.
    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->flow() != nullptr; }));
    EXPECT_TRUE(testutil::waitUntil([&] { return lifecycle.listenerCount() == 0; }));
    app.reset();
}

} // namespace

// Signing out hands back what the session used: the script engines that highlighted its code and
// typeset its formulas go (the next use makes new ones), and so do the highlighted code and the
// formulas kept, once the session's screens are gone.
TEST_F(AuthGateTest, SigningOutDropsTheSessionsScriptEngines) {
    showApp();
    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return gate()->controllers() != nullptr; }));
    const auto await = []<typename T>(QFuture<T> future) {
        return testutil::run([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
    };
    toolkit::JsWorker &code = toolkit::JsWorker::shared();
    toolkit::JsWorker &formulas = MathTypesetter::shared().worker();
    const auto mark = [&](toolkit::JsWorker &scripts) {
        return await(scripts.run<QString>({}, [](QJSEngine &js) { return js.evaluate("typeof sessionMark").toString(); }));
    };
    for (toolkit::JsWorker *scripts : {&code, &formulas}) {
        await(scripts->run<int>({}, [](QJSEngine &js) { return js.evaluate("var sessionMark = 1; sessionMark").toInt(); }));
        ASSERT_EQ(mark(*scripts), "number");
    }
    const QString snippet = QStringLiteral("int sessionOnly = 1;");
    const HighlightColorMap &colors = HighlightColorMap::light();
    await(CodeHighlighter::shared().highlight(snippet, QStringLiteral("cpp"), colors));
    ASSERT_TRUE(CodeHighlighter::shared().cached(snippet, QStringLiteral("cpp"), colors));

    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return !gate()->controllers(); }));
    EXPECT_TRUE(testutil::waitUntil([&] { return mark(code) == "undefined"; }, 5000ms));
    EXPECT_TRUE(testutil::waitUntil([&] { return mark(formulas) == "undefined"; }, 5000ms));
    EXPECT_FALSE(CodeHighlighter::shared().cached(snippet, QStringLiteral("cpp"), colors));
}

// The font files mapped for the faces drawn so far (FreeType maps a face's file while an engine of
// it lives).
QSet<QString> mappedFontFiles() {
    QSet<QString> files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && (path.endsWith(QLatin1String(".ttf")) || path.endsWith(QLatin1String(".otf"))))
            files.insert(path);
    }
    return files;
}

// The window is built before its first theme: as in a fresh process, the application's font is
// still the system's then. Every widget that sets no font of its own (nor any of its parents)
// takes the theme's, and none is measured with the system's.
TEST_F(AuthGateTest, WidgetsBuiltBeforeTheFirstThemeTakeItsFont) {
    const QFont before = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    showApp();
    const QString family = toolkit::Theme::current().textTheme.bodyMedium.font().family();
    const auto inheritsAll = [&](const QWidget *w) {
        for (; w; w = w->parentWidget())
            if (w->testAttribute(Qt::WA_SetFont)) return false;
        return true;
    };
    int inheriting = 0;
    for (const QWidget *w : app->findChildren<QWidget *>()) {
        if (!inheritsAll(w)) continue;
        ++inheriting;
        EXPECT_EQ(w->font().family(), family) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_GT(inheriting, 3);
    EXPECT_EQ(app->font().family(), family);
}

// The faces a session's screens drew with (here a code face, bold and italic, that the sign-in
// screens do not use) go with the session: their engines, shaping tables and mapped files.
TEST_F(AuthGateTest, SigningOutDropsTheFontsTheSessionDrewWith) {
    showApp([](NembrixAiApp::Options &options) {
        options.gate.makeHome = [](AppServices &, AppControllers &, QWidget *parent) -> QWidget * {
            auto *home = new QLabel(QStringLiteral("int main() { return 0; }"), parent);
            QFont code(toolkit::fontFamilies::mono);
            code.setPixelSize(31);
            code.setBold(true);
            code.setItalic(true);
            home->setFont(code);
            home->setObjectName(QStringLiteral("test-home"));
            return home;
        };
    });
    if (!toolkit::Fonts::isAvailable(toolkit::fontFamilies::mono)) GTEST_SKIP() << "no code font on this machine";
    QFont::cleanup(); // faces earlier tests of this process drew with do not count
    app->grab();
    const QSet<QString> before = mappedFontFiles();
    testutil::run(store->write(AppServices::welcomeSeenKey(annId), QStringLiteral("1"))); // straight home
    signIn("ann@example.com");
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("test-home"); }));
    app->grab();
    const QSet<QString> sessions = mappedFontFiles() - before;
    ASSERT_FALSE(sessions.isEmpty()) << "the home's face maps no file of its own";

    signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return !gate()->controllers(); }));
    app->grab(); // the sign-in screen drawn again meanwhile makes only the faces it needs
    EXPECT_TRUE(testutil::waitUntil([&] { return !mappedFontFiles().intersects(sessions); }, 5000ms))
        << "still mapped: " << QStringList((mappedFontFiles() & sessions).values()).join(QLatin1Char(' ')).toStdString();
}

// At the window's first size, the sign-in card and the taller register card show whole above the
// sign-up note below them: the note covers no part of a card. A window too short for a card
// scrolls it.
TEST_F(AuthGateTest, TheCardsShowWholeAboveTheSignUpNote) {
    showApp();
    app->resize(1100, 760);
    testutil::pump(std::chrono::milliseconds(20));
    QWidget *note = find<QWidget>("signup-elsewhere-note");
    ASSERT_TRUE(note);
    const auto shownCard = [&]() -> QWidget * {
        for (NembrixPreLoginScaffold *page : app->findChildren<NembrixPreLoginScaffold *>())
            if (page->isVisible() && page->child()) return page->child();
        return nullptr;
    };
    const auto check = [&](const char *page) {
        QWidget *card = shownCard();
        ASSERT_TRUE(card) << page;
        const QRect area(card->mapTo(app.get(), QPoint(0, 0)), card->size());
        EXPECT_LE(area.bottom(), note->mapTo(app.get(), QPoint(0, 0)).y()) << page;
        EXPECT_GE(area.top(), 0) << page;
    };
    // The register link shows once the service's sign-in settings are in.
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("nembrix-auth-register-link"); }));
    testutil::pump(std::chrono::milliseconds(20));
    check("sign in");
    find<QAbstractButton>("nembrix-auth-register-link")->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return showing("nembrix-auth-sign-in-link"); }));
    testutil::pump(std::chrono::milliseconds(30));
    check("register");

    app->resize(1100, 480);
    testutil::pump(std::chrono::milliseconds(30));
    QScrollBar *bar = nullptr;
    for (NembrixPreLoginScaffold *page : app->findChildren<NembrixPreLoginScaffold *>())
        if (page->isVisible()) bar = page->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(bar);
    EXPECT_GT(bar->maximum(), 0) << "a short window scrolls the card";
}

// The sign-up note in a wide window reads as one line, in English and in the longer German: a
// word-wrapped text in a wrapping row does not fold into short lines in the middle, nor leave its
// last word on a line of its own.
TEST(SignUpElsewhereNoteTest, ReadsAsOneLineInAWideWindow) {
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const testutil::AppLanguage shown(language);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *note = new SignUpElsewhereNote(&window);
        column->addWidget(note);
        column->addStretch(1);
        window.resize(1100, 200);
        window.show();
        testutil::pump(std::chrono::milliseconds(20));
        auto *text = note->findChild<QLabel *>("signup-elsewhere");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), AppStrings::current().noNembrixAccount());
        EXPECT_LT(text->height(), 2 * text->fontMetrics().lineSpacing()) << "one line, " << text->width() << " wide";
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(text->text()));

        // A narrow window still wraps it, every line shown.
        window.resize(260, 300);
        testutil::pump(std::chrono::milliseconds(20));
        EXPECT_GT(text->height(), text->fontMetrics().lineSpacing() * 2);
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_LE(text->width(), 260);
    }
}
