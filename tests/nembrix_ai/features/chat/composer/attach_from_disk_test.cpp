/*
 * Drives the ways a file on disk becomes an attachment: a drop, a list of names with paths, and
 * the file picker. FakeChat collects the outcome, with accepted files in attached, refused ones in
 * rejected and both kinds in list. Each call is run to its end before the checks, which compare
 * the order of the results as well as their reasons. The files are mostly sparse, so large sizes
 * cost nothing and the contents are zeros. That these attach as pictures shows the bytes are not
 * examined for an image format.
 */
#include "nembrix_ai/features/chat/composer/attach_from_disk.h"

#include "fake_composer_chat.h"
#include "platform/file_selector_channel.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <QVariantMap>

#include <sys/stat.h>

using composertest::FakeChat;

namespace {

// A file of `size` bytes that takes no space on disk.
QString sparseFile(const QTemporaryDir &dir, const QString &name, qint64 size) {
    // Growing an empty file leaves a hole that reads back as zeros. The checks are EXPECT and not
    // ASSERT because a fatal assertion cannot be used in a function that returns a value.
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return file.fileName();
}

// Bytes this process has read so far (Linux).
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    // The rchar line counts the bytes returned by read calls, even when they come from the page
    // cache, so reading a sparse file shows up too. The label has six characters, and "rchar:
    // 4096" gives 4096.
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

TEST(AttachFromDisk, FilesAreMeasuredAndCheckedBeforeAnyByteIsRead) {
    QTemporaryDir dir;
    // 5242880 is 5 * 1024 * 1024, the largest size accepted; one byte more is refused.
    const QString atLimit = sparseFile(dir, "at-limit.png", 5242880);
    const QString overLimit = sparseFile(dir, "over-limit.png", 5242881);
    const QString pdf = sparseFile(dir, "notes.pdf", 10);
    // The cast comes before the shift because 3 GiB, 3221225472 bytes, does not fit in a 32-bit
    // int.
    const QString huge = sparseFile(dir, "huge.jpg", qint64(3) << 30);
    FakeChat chat;

    const qint64 before = bytesRead();
    testutil::run(attachDropped(&chat, {overLimit, pdf, huge}));
    const qint64 read = bytesRead() - before;
    // One MiB leaves room for small reads by the process itself, such as the one of /proc/self/io,
    // yet lies far below the 5242881 bytes that reading the smaller of the two oversized files
    // would add.
    EXPECT_LT(read, 1 << 20) << "refused files are not read";
    ASSERT_EQ(chat.rejected.size(), 3);
    EXPECT_EQ(chat.rejected.at(0), std::make_pair(QString("over-limit.png"), AttachmentProblem::tooLarge));
    EXPECT_EQ(chat.rejected.at(1), std::make_pair(QString("notes.pdf"), AttachmentProblem::notImage));
    EXPECT_EQ(chat.rejected.at(2), std::make_pair(QString("huge.jpg"), AttachmentProblem::tooLarge));
    EXPECT_TRUE(chat.attached.isEmpty());

    testutil::run(attachDropped(&chat, {atLimit}));
    ASSERT_EQ(chat.attached.size(), 1);
    EXPECT_EQ(chat.attached.at(0).first, "at-limit.png");
    EXPECT_EQ(chat.attached.at(0).second.size(), 5242880);
}

TEST(AttachFromDisk, AnyFailureBecomesARejectedChipAndTheFilesAfterItStillAttach) {
    QTemporaryDir dir;
    const QString first = sparseFile(dir, "first.gif", 16);
    const QString last = sparseFile(dir, "last.webp", 16);
    const QString real = sparseFile(dir, "real.png", 24);
    const QString text = sparseFile(dir, "secret.txt", 24);
    // 6 << 20 is 6291456 bytes, above the 5242880 limit, so the link small.png has to be refused
    // by the size of its target.
    const QString big = sparseFile(dir, "big.png", 6 << 20);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("x.png")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    // A link is judged by what it points to, never by its own name.
    ASSERT_TRUE(QFile::link("/proc/self/environ", dir.filePath("environ.png")));
    ASSERT_TRUE(QFile::link(text, dir.filePath("secret.png")));
    ASSERT_TRUE(QFile::link(big, dir.filePath("small.png")));
    ASSERT_TRUE(QFile::link(real, dir.filePath("alias.png")));
    // The target never exists, so this is expected to fail as unreadable, like the missing
    // gone.png, and not as a wrong type.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.png"), dir.filePath("dangling.png")));
    struct Case {
        const char *name;
        std::optional<AttachmentProblem> problem;
    };
    // Files that attach stand at the start and the end, with the failures between them, so a run
    // that stopped at a failure would lose the later ones.
    const Case cases[] = {
        {"first.gif", std::nullopt},
        {"gone.png", AttachmentProblem::unreadable},
        {"x.png", AttachmentProblem::notImage}, // a pipe: never opened, so nothing waits for a writer
        {"folder.png", AttachmentProblem::notImage},
        {"environ.png", AttachmentProblem::notImage},
        {"secret.png", AttachmentProblem::notImage},
        {"small.png", AttachmentProblem::tooLarge},
        {"dangling.png", AttachmentProblem::unreadable},
        {"alias.png", std::nullopt},
        {"last.webp", std::nullopt},
    };
    QList<DiskFile> files;
    for (const Case &c : cases) files.append({QString::fromUtf8(c.name), dir.filePath(QString::fromUtf8(c.name))});
    FakeChat chat;
    testutil::run(attachFromDisk(&chat, files));
    QList<std::pair<QString, AttachmentProblem>> rejected;
    QStringList attached;
    // Splits the table into the two expected lists while keeping its order, so the comparisons
    // below also check that files are handled in the order given.
    for (const Case &c : cases) {
        if (c.problem) rejected.append({QString::fromUtf8(c.name), *c.problem});
        else attached.append(QString::fromUtf8(c.name));
    }
    EXPECT_EQ(chat.rejected, rejected);
    QStringList names;
    for (const auto &[name, bytes] : chat.attached) names.append(name);
    EXPECT_EQ(names, attached);
    // The attached files are first.gif, alias.png and last.webp, so index 1 is the link to the
    // 24-byte real.png. value() gives an empty entry if the list is too short, which fails the
    // check without ending the run.
    EXPECT_EQ(chat.attached.value(1).second.size(), 24); // the linked file's bytes, under the link's name
    // PATH= is a usual entry of a process environment, so finding it would mean that the contents
    // of environ.png got through.
    for (const auto &[name, bytes] : chat.attached) EXPECT_FALSE(bytes.contains("PATH=")) << name.toStdString();
}

TEST(AttachmentRules, ReadingALinkJudgesWhatItPointsTo) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link("/proc/self/environ", dir.filePath("environ.png")));
    // Calls the reading function directly, so the rule has to hold there and not only in
    // attachFromDisk. The catch is written out because the reason inside the exception is checked,
    // not just its type.
    try {
        AttachmentRules::readFile(dir.filePath("environ.png"));
        ADD_FAILURE() << "read";
    } catch (const AttachmentRejected &e) {
        EXPECT_EQ(e.problem, AttachmentProblem::notImage);
    }
}

TEST(AttachFromDisk, NamesComeFromTheListNotThePath) {
    QTemporaryDir dir;
    const QString path = sparseFile(dir, "stored-as.png", 8);
    FakeChat chat;
    // The shown name and the path are separate. The chip takes the first, markup characters
    // included, and stored-as.png appears nowhere.
    testutil::run(attachFromDisk(&chat, {{"<b>shown</b>.png", path}}));
    ASSERT_EQ(chat.attached.size(), 1);
    EXPECT_EQ(chat.attached.at(0).first, "<b>shown</b>.png");
}

TEST(PastedImageName, IsTheLocalTimeInTwoDigitsEach) {
    EXPECT_EQ(pastedImageName(QTime(9, 5, 3)), "pasted-image-090503.png");
    EXPECT_EQ(pastedImageName(QTime(23, 59, 59)), "pasted-image-235959.png");
    EXPECT_EQ(pastedImageName(QTime(0, 0, 0)), "pasted-image-000000.png");
}

// Backslashes separate too, whatever the platform, and text without a separator comes back whole.
TEST(BaseNameOfPath, TakesTheTextAfterTheLastSlashOfEitherKind) {
    EXPECT_EQ(baseNameOfPath("/home/a/b.png"), "b.png");
    EXPECT_EQ(baseNameOfPath("C:\\Users\\a\\c.png"), "c.png");
    EXPECT_EQ(baseNameOfPath("plain.png"), "plain.png");
}

TEST(PickAttachments, OffersPicturesAndChecksWhatWasPickedBeforeReadingIt) {
    QTemporaryDir dir;
    const QString small = sparseFile(dir, "small.jpeg", 32);
    const QString big = sparseFile(dir, "big.png", 6 << 20);
    // The registry is shared by the whole process, so an earlier registration under this key is
    // removed before the fake one is added.
    auto &registry = platform::NativePluginRegistry::instance();
    QVariantMap asked;
    QStringList answer{small, big};
    registry.unregisterPlugin(platform::fileSelectorPluginKey);
    registry.registerPlugin(platform::fileSelectorPluginKey, [&](platform::PluginRegistrar &r) {
        // The handler keeps references to asked and answer, so changing answer later changes the
        // next reply.
        r.setMethodHandler(platform::FileSelectorChannel::name,
                           [&](const QString &, const QVariant &arguments) -> QCoro::Task<platform::ChannelReply> {
                               asked = arguments.toMap();
                               co_return platform::ChannelReply::success(answer);
                           });
    });
    FakeChat chat;
    testutil::run(pickAttachments(&chat));
    EXPECT_EQ(asked.value("extensions").toStringList(), (QStringList{"jpg", "jpeg", "png", "webp", "gif"}));
    EXPECT_TRUE(asked.value("multiple").toBool());
    ASSERT_EQ(chat.attached.size(), 1);
    EXPECT_EQ(chat.attached.at(0).first, "small.jpeg");
    ASSERT_EQ(chat.rejected.size(), 1);
    EXPECT_EQ(chat.rejected.at(0).second, AttachmentProblem::tooLarge);

    // An empty successful reply adds nothing: the list still holds the two entries from the first
    // pick.
    answer.clear(); // cancelled
    testutil::run(pickAttachments(&chat));
    EXPECT_EQ(chat.list.size(), 2);
    // Has to happen before the test returns, as the handler refers to local variables.
    registry.unregisterPlugin(platform::fileSelectorPluginKey);
}
