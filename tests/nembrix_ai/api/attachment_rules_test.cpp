#include "nembrix_ai/api/attachment_rules.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(AttachmentRulesTest, KindIsJudgedBeforeSize) {
    struct Case {
        const char *name;
        qint64 size;
        std::optional<AttachmentProblem> expected;
    };
    const Case cases[] = {
        {"photo.PNG", 5242880, std::nullopt},
        {"photo.PNG", 5242881, AttachmentProblem::tooLarge},
        {"empty.jpeg", 0, std::nullopt},
        {"a.jpg", 1, std::nullopt},
        {"a.webp", 1, std::nullopt},
        {"a.Gif", 1, std::nullopt},
        {"doc.pdf", 10, AttachmentProblem::notImage},
        {"doc.pdf", 9000000, AttachmentProblem::notImage},
        {"README", 10, AttachmentProblem::notImage},
        {"archive.png.zip", 10, AttachmentProblem::notImage},
        {"trailing.", 10, AttachmentProblem::notImage},
        {"", 0, AttachmentProblem::notImage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttachmentRules::check(QString::fromUtf8(c.name), c.size), c.expected);
    }
}

TEST(AttachmentRulesTest, RejectionNamesItsProblem) {
    EXPECT_EQ(AttachmentRejected(AttachmentProblem::tooLarge).toString(), "AttachmentRejected(tooLarge)");
    EXPECT_STREQ(AttachmentRejected(AttachmentProblem::notImage).what(), "AttachmentRejected(notImage)");
}

AttachmentProblem rejectionOf(const QString &path) {
    try {
        AttachmentRules::readFile(path);
    } catch (const AttachmentRejected &e) {
        return e.problem;
    }
    ADD_FAILURE() << "not rejected";
    return AttachmentProblem::notImage;
}

TEST(AttachmentRulesTest, ReadFileRefusesFromNameAndSizeWithoutOpeningTheFile) {
    QTemporaryDir dir;
    // A named pipe blocks whoever opens it for reading: a refusal that returns proves it was not opened.
    const QString pipe = dir.filePath("scan.pdf");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(rejectionOf(pipe), AttachmentProblem::notImage);

    // Size comes from the file system: a sparse file one byte over the limit.
    const QString big = dir.filePath("big.png");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(AttachmentRules::maxBytes + 1));
    }
    EXPECT_EQ(rejectionOf(big), AttachmentProblem::tooLarge);

    const QString ok = dir.filePath("ok.jpg");
    {
        QFile f(ok);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xff\xd8\xff");
    }
    EXPECT_EQ(AttachmentRules::readFile(ok), QByteArray("\xff\xd8\xff"));
    EXPECT_THROW(AttachmentRules::readFile(dir.filePath("missing.png")), AttachmentRejected);
}

} // namespace
