// The program's file dialogs as a user meets them: answered through their own field and buttons,
// and drawn as the program's own dialogs are.
#include "toolkit/file_dialog.h"
#include "toolkit/save_dialog.h"
#include "toolkit/theme.h"

#include "support/async_test_util.h"
#include "support/file_dialog_user.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The paths a dialog opened through the toolkit ends with, once it has ended.
struct Pick {
    std::optional<QStringList> paths;
    void start(QWidget *parent) {
        auto *dialog = new QFileDialog(parent);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        [](QFileDialog *d, std::optional<QStringList> *out) -> QCoro::Task<> {
            *out = co_await toolkit::chosenPaths(d);
        }(dialog, &paths);
    }
};

bool closeTo(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Chosen, cancelled, or taken away with its window (a sign-out tears the window down): the wait
// ends every time.
TEST(FileDialog, TheWaitEndsWithTheChoiceOrWithNothing) {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"notes.md", "table.csv"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    auto window = std::make_unique<QWidget>();
    window->show();
    QApplication::setActiveWindow(window.get());

    Pick chosen;
    chosen.start(window.get());
    QFileDialog *dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(testutil::answerFileDialog(dialog, dir.path(), QStringLiteral("\"notes.md\" \"table.csv\"")));
    ASSERT_TRUE(testutil::waitUntil([&] { return chosen.paths.has_value(); }));
    EXPECT_EQ(*chosen.paths, (QStringList{dir.filePath("notes.md"), dir.filePath("table.csv")}));

    Pick cancelled;
    cancelled.start(window.get());
    dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(testutil::cancelButton(dialog), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return cancelled.paths.has_value(); }));
    EXPECT_TRUE(cancelled.paths->isEmpty());

    Pick gone;
    gone.start(window.get());
    ASSERT_TRUE(testutil::activeFileDialog());
    window.reset();
    ASSERT_TRUE(testutil::waitUntil([&] { return gone.paths.has_value(); }));
    EXPECT_TRUE(gone.paths->isEmpty());
}

// Qt's file dialog reads as the program's own dialogs do: the button that goes ahead ("Save",
// "Open") is filled, without the ampersand of its mnemonic; Cancel is a text button.
TEST(FileDialog, TheButtonThatGoesAheadIsFilledAndCancelIsAText) {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const toolkit::ThemeData theme = toolkit::Theme::current();
    toolkit::Theme::apply(theme); // the program's style
    const toolkit::ColorScheme &s = toolkit::Theme::current().colorScheme;
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    struct Case {
        const char *name;
        std::function<void()> open;
        QString typed; // makes the accepting button usable
    };
    const QString existing = QCoreApplication::applicationFilePath();
    std::optional<std::optional<QString>> saved;
    Pick picked;
    const Case cases[] = {
        {"save", [&] {
             [](std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
                 const QString name = QStringLiteral("answer.png");
                 *out = co_await toolkit::askSavePath(name);
             }(&saved);
         }, QStringLiteral("answer.png")},
        {"open", [&] { picked.start(&window); }, existing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QFileDialog *dialog = testutil::activeFileDialog();
        ASSERT_TRUE(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        field->setText(c.typed);
        QPushButton *accept = testutil::acceptButton(dialog);
        QPushButton *cancel = testutil::cancelButton(dialog);
        ASSERT_TRUE(accept && cancel);
        ASSERT_TRUE(accept->isEnabled());
        EXPECT_TRUE(accept->text().contains(QLatin1Char('&'))) << "Qt names it with a mnemonic";
        testutil::pump(20ms);

        const QImage go = accept->grab().toImage();
        const QImage stop = cancel->grab().toImage();
        const QPoint inside(6, go.height() / 2);
        EXPECT_TRUE(closeTo(go.pixelColor(inside), s.primary)) << go.pixelColor(inside).name().toStdString();
        EXPECT_FALSE(closeTo(stop.pixelColor(inside), s.primary)) << "Cancel is not filled";

        // The same button without the ampersand draws the same.
        QDialogButtonBox box;
        QPushButton *plain = box.addButton(QString(accept->text()).remove(QLatin1Char('&')), QDialogButtonBox::AcceptRole);
        plain->setFocusPolicy(Qt::NoFocus);
        box.show();
        plain->resize(accept->size());
        EXPECT_EQ(plain->grab().toImage(), go);

        QTest::mouseClick(cancel, Qt::LeftButton);
        ASSERT_TRUE(testutil::waitUntil([&] { return !QApplication::activeModalWidget(); }));
    }
    ASSERT_TRUE(testutil::waitUntil([&] { return saved.has_value() && picked.paths.has_value(); }));
    EXPECT_FALSE(saved->has_value()) << "cancelled";
    EXPECT_TRUE(picked.paths->isEmpty());
}
