#pragma once
// A shown window holding a navigator, for tests of pages, dialogs and snack bars.

#include "support/async_test_util.h"
#include "toolkit/modal.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace pagetest {

struct Window {
    QWidget window;
    toolkit::Navigator *nav;
    explicit Window(QSize size = {1000, 800}) {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new toolkit::Navigator(&window);
        layout->addWidget(nav);
        nav->setFirstPage(new QWidget);
        // Not under the pointer an earlier test left over the screen: a row would show hovered.
        QCursor::setPos(QPoint(-1000, -1000));
        window.show();
        QApplication::setActiveWindow(&window);
    }
    ~Window() { toolkit::SnackBarHost::of(&window)->clear(); }

    template <typename T = QWidget>
    T *find(const QString &key) const {
        return window.findChild<T *>(key);
    }
    toolkit::ModalOverlay *dialog() const { return toolkit::ModalOverlay::topOf(&window); }
    // A control of the dialog on top (closed dialogs linger until their deletion).
    template <typename T = QWidget>
    T *inDialog(const QString &key) const {
        toolkit::ModalOverlay *top = dialog();
        return top ? top->findChild<T *>(key) : nullptr;
    }
    // The text of the snack bar on screen, empty for none.
    QString snackText() const {
        QWidget *bar = toolkit::SnackBarHost::of(const_cast<QWidget *>(&window))->currentBar();
        QLabel *text = bar ? bar->findChild<QLabel *>(QStringLiteral("snack-bar-text")) : nullptr;
        return text ? text->text() : QString();
    }
};

// Clicks the shown button with this key; false when there is none, or it is disabled. Buttons of a
// rebuilt list may linger hidden until their deletion, and new ones show one event later: the
// first shown one is waited for (briefly).
inline bool press(const Window &w, const QString &key) {
    QAbstractButton *button = nullptr;
    testutil::waitUntil(
        [&] {
            const QWidget *root = w.dialog() ? static_cast<const QWidget *>(w.dialog()) : &w.window;
            for (QAbstractButton *b : root->findChildren<QAbstractButton *>(key))
                if (b->isVisible()) {
                    button = b;
                    return true;
                }
            return false;
        },
        std::chrono::milliseconds(1000));
    if (!button || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
}

} // namespace pagetest
