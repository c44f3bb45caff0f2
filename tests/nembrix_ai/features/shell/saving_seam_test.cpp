// Saving from the chat as the program composes it: the real chat view's buttons, the system's file
// dialog answered as a user answers it, and the file that ends up on disk.
#include "shell_fixture.h"

#include "support/file_dialog_user.h"
#include "toolkit/snack_bar.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

QByteArray coastPicture() {
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class SavingSeam : public ShellFixture {
protected:
    QTemporaryDir dir;
    QByteArray picture = coastPicture();

    // Conversation 7: a question and an answer that came with a generated picture, open in the
    // wide chat pane.
    void openConversation() {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ASSERT_TRUE(dir.isValid());
        fake.service.files.insert(QStringLiteral("img-1"), picture);
        Json answer{{"id", 2}, {"role", "assistant"}, {"content", "The coast, as drawn."}, {"status", "complete"},
                    {"created_at", "2026-03-01T10:00:00Z"}};
        answer["files"] = Json::array(
            {Json{{"id", "img-1"}, {"name", "coast.png"}, {"mime", "image/png"}, {"kind", "image"}}});
        Json question{{"id", 1}, {"role", "user"}, {"content", "Where to?"}, {"status", "complete"},
                      {"created_at", "2026-03-01T10:00:00Z"}};
        fake.service.conversations = Json::array(
            {Json{{"id", 7}, {"title", "Trip"}, {"pinned", false}, {"archived", false}, {"project_id", nullptr},
                  {"model", "auto"}, {"last_message_at", "2026-03-01T10:00:00Z"},
                  {"messages", Json::array({question, answer})}}});
        open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
        shell->open(QStringLiteral("7"));
        ASSERT_TRUE(testutil::waitUntil(
            [&] { return shell->chat() && !shell->chat()->loading() && shell->chat()->messageCount() == 2; }, 5s));
    }
    QString saidLast() const {
        QWidget *bar = toolkit::SnackBarHost::of(window.get())->currentBar();
        QLabel *text = bar ? bar->findChild<QLabel *>() : nullptr;
        return text ? text->text() : QString();
    }
    QStringList filesOnDisk() const { return QDir(dir.path()).entryList(QDir::Files); }
};

} // namespace

// "Save as image" under an answer: the dialog suggests answer.png, the user types a name without
// the ending, and the picture is written there as a PNG; cancelling writes nothing.
TEST_F(SavingSeam, AnAnswerSavedAsAPictureIsWrittenWhereTheDialogWasAnswered) {
    openConversation();
    QAbstractButton *save = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (save = find<QAbstractButton>(QStringLiteral("save-image-2"))); }, 5s));

    save->click();
    QFileDialog *dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog) << "the save dialog opens";
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("answer.png"));
    ASSERT_TRUE(testutil::answerFileDialog(dialog, dir.path(), QStringLiteral("coast")));
    const QString path = dir.filePath(QStringLiteral("coast.png"));
    ASSERT_TRUE(testutil::waitUntil([&] { return QFile::exists(path); }, 5s)) << filesOnDisk().join(' ').toStdString();
    const QImage written(path, "PNG");
    EXPECT_FALSE(written.isNull());
    EXPECT_GT(written.width(), 100);
    ASSERT_TRUE(testutil::waitUntil([&] { return saidLast() == AppStrings::current().imageSaved(); }, 5s));

    toolkit::SnackBarHost::of(window.get())->clear();
    save = find<QAbstractButton>(QStringLiteral("save-image-2"));
    ASSERT_TRUE(save);
    save->click();
    dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(testutil::cancelButton(dialog), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !QApplication::activeModalWidget(); }, 5s));
    testutil::pump(50ms);
    EXPECT_EQ(filesOnDisk(), QStringList{QStringLiteral("coast.png")});
    EXPECT_TRUE(saidLast().isEmpty());
}

// The image viewer's Save: the dialog suggests the file's own name and writes the downloaded bytes
// unchanged where the user chose; the viewer stays open.
TEST_F(SavingSeam, AGeneratedPictureSavedFromTheViewerIsWrittenUnchanged) {
    openConversation();
    QAbstractButton *image = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (image = find<QAbstractButton>(QStringLiteral("image-img-1"))); }, 5s));
    image->click();
    QPushButton *save = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (save = find<QPushButton>(QStringLiteral("image-save"))); }, 5s));

    save->click();
    QFileDialog *dialog = testutil::activeFileDialog();
    ASSERT_TRUE(dialog) << "the save dialog opens";
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("coast.png"));
    ASSERT_TRUE(testutil::answerFileDialog(dialog, dir.path(), QStringLiteral("kept.png")));
    const QString path = dir.filePath(QStringLiteral("kept.png"));
    ASSERT_TRUE(testutil::waitUntil([&] { return QFile::exists(path); }, 5s)) << filesOnDisk().join(' ').toStdString();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), picture);
    ASSERT_TRUE(testutil::waitUntil([&] { return saidLast() == AppStrings::current().imageSaved(); }, 5s));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("image-close"))) << "the viewer stays open";
}
