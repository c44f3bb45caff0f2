#pragma once
// A signed-in window against the local fake service: the hub published at the window, a root
// navigator, and the signed-in controllers the sign-in gate makes. Stand-in views record what the
// shell makes of them.

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/shell/home_shell.h"
#include "nembrix_ai/features/shell/search_focus.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class ShellFixture : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the controllers below are built on its api and store.
    FakeServiceHub fake;
    std::unique_ptr<ConversationListController> list;
    std::unique_ptr<MeController> me;
    std::unique_ptr<ModelsController> models;
    std::unique_ptr<ConnectionDirectory> connections;
    std::unique_ptr<ProjectsController> projects;
    // When false, the shell is given a null projects controller, though the fixture still makes
    // one.
    bool withProjects = true; // set before open()
    std::unique_ptr<QWidget> window;
    // A child of window, so this pointer is stale once window is reset; open() sets it and shell
    // anew.
    toolkit::Navigator *root = nullptr;
    HomeShell *shell = nullptr;

    // What the stand-ins were asked for.
    struct Made {
        QString kind; // "pane" or "page"
        std::optional<QString> id;
        std::optional<QString> projectId;
        // Turns null by itself when the controller is deleted, so a test can tell whether the
        // pane's chat is still alive.
        QPointer<ChatController> chat; // the pane's
    };
    QList<Made> made;
    QPointer<QLineEdit> searchField;

    void SetUp() override {
        // Comes before the controllers are made, so that they start on a signed-in service and
        // session.
        fake.signIn();
        list = std::make_unique<ConversationListController>(fake.api(), fake.store, fake.hub->session());
        me = std::make_unique<MeController>(fake.api());
        models = std::make_unique<ModelsController>(fake.api());
        connections = std::make_unique<ConnectionDirectory>(fake.api());
        projects = std::make_unique<ProjectsController>(fake.api());
    }

    void TearDown() override {
        // The views go before the controllers they point to. The pump afterwards lets work that is
        // still queued run while the fake exists.
        window.reset();
        if (list) list->dispose();
        if (projects) projects->dispose();
        testutil::pump(std::chrono::milliseconds(5));
    }

    ShellViews standIns() {
        // Starts from the standard views and replaces three of them, so whatever else the shell
        // builds stays real.
        ShellViews views = ShellViews::standard();
        views.chatPane = [this](ChatController *chat, QWidget *tools, QWidget *parent) {
            // The ids are copied as they are now. A conversation that gets its id later does not
            // change this entry; ask the chat pointer for the present one.
            made.append({QStringLiteral("pane"), chat->conversationId(), chat->projectId(), chat});
            auto *pane = new QWidget(parent);
            pane->setObjectName(QStringLiteral("chat-pane"));
            auto *column = new QVBoxLayout(pane);
            if (tools) column->addWidget(tools);
            column->addStretch(1);
            return pane;
        };
        views.chatPage = [this](std::optional<QString> id, std::optional<QString> project) {
            made.append({QStringLiteral("page"), id, project, nullptr});
            // Made without a parent, unlike the pane: the caller has to put it into a widget tree.
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("chat-page"));
            return page;
        };
        // A list whose search field attaches itself once it is shown.
        views.conversationList = [this](std::function<void(const QString &)>, SearchFocus *focus, QWidget *header,
                                        ShellViews::OnOpenArchived, QWidget *parent) {
            auto *box = new QWidget(parent);
            box->setObjectName(QStringLiteral("conversation-list"));
            auto *column = new QVBoxLayout(box);
            if (header) column->addWidget(header);
            auto *field = new QLineEdit(box);
            field->setObjectName(QStringLiteral("conversation-search"));
            column->addWidget(field);
            column->addStretch(1);
            // Points to the field of the list made last, and turns null when that field is
            // deleted.
            searchField = field;
            if (focus) focus->attach(field);
            return box;
        };
        return views;
    }

    // The window, the root navigator and the shell as its first page.
    void open(QSize size, const toolkit::ThemeData &theme = AppTheme::light(), bool standIn = true) {
        // Applied before any widget is made, so that those which read the theme while being built
        // get the right one.
        toolkit::Theme::apply(theme);
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        // The application's window takes the ground of the theme in force.
        toolkit::Theme::follow(window.get(), [w = window.get()] {
            QPalette p = w->palette();
            p.setColor(QPalette::Window, toolkit::Theme::current().pageBackground);
            w->setPalette(p);
        });
        toolkit::Scope<AppServices>::provide(window.get(), fake.hub.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new toolkit::Navigator(window.get());
        layout->addWidget(root);
        shell = new HomeShell({.conversations = list.get(),
                               .me = me.get(),
                               .models = models.get(),
                               .connections = connections.get(),
                               .projects = withProjects ? projects.get() : nullptr},
                              standIn ? standIns() : ShellViews::standard());
        // No slide, so a test that toggles the sidebar need not wait for an animation.
        shell->sidebarDuration = std::chrono::milliseconds(0);
        root->setFirstPage(shell);
        window->resize(size);
        window->show();
        // Key events and focus need an active window, which a test run may not get from the
        // desktop by itself.
        QApplication::setActiveWindow(window.get());
        testutil::pump(std::chrono::milliseconds(10));
    }

    // The real shell at 1100×760: `text` sent from the home's composer, and its answer come in.
    // False when any step did not happen in time.
    bool openAndAsk(const QString &text) {
        open(QSize(1100, 760), AppTheme::light(), /*standIn=*/false);
        // Typing waits until the conversation list has loaded, so that the question does not race
        // with the first load.
        if (!testutil::waitUntil([&] { return !list->loading(); }, std::chrono::seconds(5))) return false;
        auto *composer = find<Composer>(QStringLiteral("composer"));
        if (!composer) return false;
        QTest::keyClicks(composer->field(), text);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        // Two messages are the question and its answer. The answer can be counted while its text
        // is still arriving, hence the check on streaming().
        return testutil::waitUntil(
            [&] { return shell->chat() && shell->chat()->messageCount() == 2 && !shell->chat()->streaming(); },
            std::chrono::seconds(5));
    }

    template <typename T = QWidget>
    T *find(const QString &key) const {
        // Several widgets may share a name, for example on covered pages, so hidden ones are
        // passed over. isVisibleTo asks about the widgets up to the window and does not need the
        // window itself to be shown. Null when none fits.
        for (T *w : window->findChildren<T *>(key))
            if (w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
};
