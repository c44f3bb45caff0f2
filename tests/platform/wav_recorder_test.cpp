#include "platform/wav_recorder.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

using platform::WavRecorder;

namespace {

quint32 u32(const QByteArray &b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray &b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

int modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

} // namespace

TEST(WavRecorder, TheHeaderDescribes16BitPcmOfTheGivenSize) {
    struct Case {
        quint32 data, rate;
        quint16 channels;
    } cases[] = {{0, 16000, 1}, {32000, 16000, 1}, {1920000, 16000, 1}, {176400, 44100, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        const QByteArray h = WavRecorder::header(c.data, c.rate, c.channels);
        ASSERT_EQ(h.size(), 44);
        EXPECT_EQ(h.mid(0, 4), "RIFF");
        EXPECT_EQ(u32(h, 4), 36 + c.data) << "the whole file less the first eight bytes";
        EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(h, 16), 16u);
        EXPECT_EQ(u16(h, 20), 1) << "PCM";
        EXPECT_EQ(u16(h, 22), c.channels);
        EXPECT_EQ(u32(h, 24), c.rate);
        EXPECT_EQ(u32(h, 28), c.rate * c.channels * 2) << "bytes per second";
        EXPECT_EQ(u16(h, 32), c.channels * 2) << "bytes per frame";
        EXPECT_EQ(u16(h, 34), 16);
        EXPECT_EQ(h.mid(36, 4), "data");
        EXPECT_EQ(u32(h, 40), c.data);
    }
}

TEST(WavRecorder, ARecordingFileIsNewAndOursAloneNeverAnExistingFileOrLink) {
    QTemporaryDir dir;
    const QString fresh = dir.filePath("fresh.wav");
    {
        auto file = WavRecorder::createPrivateFile(fresh);
        EXPECT_EQ(file->write("x"), 1);
    }
    EXPECT_EQ(modeOf(fresh), 0600);

    const QString existing = dir.filePath("existing.wav");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QString target = dir.filePath("target.wav");
    const QString link = dir.filePath("link.wav");
    ASSERT_TRUE(QFile::link(target, link)); // dangling: creating through it would make the target

    for (const QString &path : {existing, link, fresh}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(WavRecorder::createPrivateFile(path), std::runtime_error);
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
    EXPECT_FALSE(QFile::exists(target));
}

TEST(WavRecorder, WithoutAMicrophoneNothingStartsAndNoFileIsLeft) {
    QTemporaryDir dir;
    WavRecorder recorder{QAudioDevice()};
    const QString path = dir.filePath("voice.wav");
    try {
        recorder.start(path, 16000, 1);
        ADD_FAILURE() << "started without a microphone";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "no microphone");
    }
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(recorder.stop(), std::nullopt);
}
