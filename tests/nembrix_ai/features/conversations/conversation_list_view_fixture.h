#pragma once
// The conversation list view on the navigator of a shown window, over the list controller against
// the local fake service.

#include "conversation_list_fixture.h"
#include "nembrix_ai/features/conversations/conversation_list_view.h"
#include "nembrix_ai/features/conversations/conversation_row_actions.h"
#include "support/page_window.h"

#include "toolkit/icons.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace convtest {

// The JSON body a request carried.
inline Json bodyOf(const TestHttpRequest &request) {
    return Json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
}

// A key press and release sent straight to `w` (the test library's key names stop at some keys).
inline void sendKey(QWidget *w, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

class ConversationListViewTest : public ConversationListTest {
protected:
    std::unique_ptr<pagetest::Window> w;
    QPointer<ConversationListView> view;
    QStringList selected;

    void SetUp() override {
        ConversationListTest::SetUp();
        conversationUndoDuration = std::chrono::milliseconds(5000);
    }

    void TearDown() override {
        if (w) toolkit::SnackBarHost::of(&w->window)->clear();
        w.reset(); // the view goes with the window
        ConversationListTest::TearDown();
    }

    // The list controller (refresh started) and the view on a window of `size`.
    ConversationListView &show(QSize size = {360, 640}) {
        if (!list) make();
        w = std::make_unique<pagetest::Window>(size);
        view = new ConversationListView(*list, [this](const QString &id) { selected << id; });
        w->nav->setFirstPage(view);
        toolkit::fireAndForget(list->refresh());
        settle();
        return *view;
    }

    // Lets requests end and the coalesced rebuild run.
    void settle() {
        testutil::waitUntil([&] { return !list->loading() && !list->loadingMore(); });
        QCoreApplication::processEvents();
        if (view) view->rebuildNow();
    }

    // "n|title|pin" conversations with ids 1..n, newest activity first.
    void seedMany(int n, const char *titlePrefix = "Chat") {
        service.conversations = Json::array();
        for (int i = 1; i <= n; ++i) {
            const QString title = QStringLiteral("%1 %2").arg(QString::fromUtf8(titlePrefix)).arg(i);
            Json c = conversation(i, title.toUtf8().constData(), "2025-03-10T08:00:00Z");
            service.conversations.push_back(c);
        }
    }

    // Answers the held request once it has arrived.
    void releaseHeld() {
        testutil::waitUntil([&] { return service.heldCount() >= 1; });
        service.releaseHeld();
    }

    ConversationRow *row(const QString &id) const { return view->rowFor(id); }

    // Opens a row's menu by hovering it and pressing its actions button.
    QMenu *openMenuOf(const QString &id) {
        view->scrollToRow(id);
        ConversationRow *r = row(id);
        if (!r) return nullptr;
        QTest::mouseMove(r, r->rect().center());
        QCoreApplication::processEvents();
        if (!r->moreButton()->isVisible()) return nullptr;
        QTest::mouseClick(r->moreButton(), Qt::LeftButton);
        testutil::waitUntil([&] { return view->openMenu() != nullptr; }, std::chrono::milliseconds(500));
        return view->openMenu();
    }

    // Chooses the menu entry with this key.
    bool choose(QMenu *menu, const QString &key) {
        if (!menu) return false;
        for (QAction *action : menu->actions())
            if (action->objectName() == key) {
                action->trigger();
                testutil::waitUntil([&] { return view->openMenu() == nullptr; }, std::chrono::milliseconds(500));
                // The offscreen platform does not give the window back its activation after a popup.
                QApplication::setActiveWindow(&w->window);
                QCoreApplication::processEvents();
                return true;
            }
        return false;
    }

    static QStringList keysOf(QMenu *menu) {
        QStringList keys;
        if (menu)
            for (QAction *action : menu->actions()) keys << action->objectName();
        return keys;
    }
};

} // namespace convtest
