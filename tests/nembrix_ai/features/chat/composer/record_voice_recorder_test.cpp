/*
 * Checks the recorder that writes voice input to a WAV file, with a fake in place of the
 * platform's audio plugin. Calls go from RecordVoiceRecorder through AudioRecorderChannel and the
 * registry to FakeRecorderPlugin::handle, which logs them and creates or deletes real files. The
 * fixture points TMPDIR at a folder of its own before a recorder exists, so names, permissions and
 * leftovers can be checked on disk.
 */
#include "nembrix_ai/features/chat/composer/voice_recorder.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVariantMap>

#include <sys/stat.h>

using namespace platform;

namespace {

// A platform recorder that "records" by writing a few bytes to the file it is given.
struct FakeRecorderPlugin {
    QList<std::pair<QString, QVariantMap>> calls;
    // An id is present from start until stop or cancel takes it out, and isRecording answers from
    // this.
    QHash<qint64, QString> recording; // id -> path

    void install(NativePluginRegistry &registry) {
        // The handler captures this, so the plugin object has to stay at its address once
        // installed.
        registry.registerPlugin("audio_recorder", [this](PluginRegistrar &r) {
            r.setMethodHandler(AudioRecorderChannel::name,
                               [this](const QString &method, const QVariant &args) -> QCoro::Task<ChannelReply> {
                                   co_return handle(method, args.toMap());
                               });
        });
    }

    ChannelReply handle(const QString &method, const QVariantMap &args) {
        calls.append({method, args});
        const qint64 id = args.value("id").toLongLong();
        if (method == "hasPermission") return ChannelReply::success(true);
        if (method == "isRecording") return ChannelReply::success(recording.contains(id));
        if (method == "start") {
            QFile file(args.value("path").toString());
            // NewOnly fails when the file already exists, so two recordings that chose the same
            // path would show up as a failed start.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return ChannelReply::failure("exists");
            file.write("RIFF....WAVE");
            recording.insert(id, file.fileName());
            return ChannelReply::success();
        }
        // Leaves the file on disk and returns its path, unlike cancel, which deletes it. Either
        // way the id is taken out, so a later isRecording answers false.
        if (method == "stop") return ChannelReply::success(recording.take(id));
        if (method == "cancel") {
            QFile::remove(recording.take(id));
            return ChannelReply::success();
        }
        return ChannelReply::success();
    }
    QStringList methods() const {
        QStringList names;
        for (const auto &call : calls) names << call.first;
        return names;
    }
};

// Uses lstat, so a link is described itself and not its target. The mask drops the file type and
// keeps the permission and special bits, which makes the result comparable with 0700; a missing
// path gives -1.
int modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Recordings go under a temporary folder of the test's own.
class RecordVoiceRecorderTest : public ::testing::Test {
protected:
    // The old TMPDIR is read in the initializer list, before the body overwrites it, so the
    // destructor has the earlier value to put back.
    RecordVoiceRecorderTest() : savedTmp_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", tmp_.path().toLocal8Bit());
        plugin.install(registry);
    }
    ~RecordVoiceRecorderTest() override { qputenv("TMPDIR", savedTmp_); }

    QTemporaryDir tmp_;
    QByteArray savedTmp_;
    NativePluginRegistry registry;
    FakeRecorderPlugin plugin;
};

} // namespace

TEST_F(RecordVoiceRecorderTest, RecordsSixteenKilohertzMonoWavIntoAPrivateFolderAndDeletesTheFileWhenDropped) {
    RecordVoiceRecorder recorder{AudioRecorderChannel(&registry)};
    EXPECT_TRUE(testutil::run(recorder.hasPermission()));
    testutil::run(recorder.start());

    const QString folder = RecordVoiceRecorder::folder();
    EXPECT_TRUE(folder.startsWith(tmp_.path() + "/nembrix-ai-voice")) << folder.toStdString();
    EXPECT_EQ(modeOf(folder), 0700);
    ASSERT_TRUE(recorder.path().has_value());
    const QFileInfo file(*recorder.path());
    EXPECT_EQ(file.absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^voice-\\d+-[0-9a-f]{16}\\.wav$").match(file.fileName()).hasMatch())
        << "named by the time and a part nobody can guess: " << file.fileName().toStdString();

    // Call 0 was hasPermission, so call 1 is the start.
    const QVariantMap start = plugin.calls.at(1).second;
    EXPECT_EQ(plugin.calls.at(1).first, "start");
    // The id is copied from the call itself because its value is the recorder's choice. The maps
    // are compared whole, so an added or missing argument fails as well as a wrong one.
    const QVariantMap expected{{"id", start.value("id")},      {"path", *recorder.path()}, {"encoder", "wav"},
                               {"bitRate", 128000},           {"sampleRate", 16000},     {"numChannels", 1},
                               {"autoGain", false},           {"echoCancel", false},     {"noiseSuppress", false}};
    EXPECT_EQ(start, expected);

    EXPECT_EQ(testutil::run(recorder.stop()), QByteArray("RIFF....WAVE"));
    EXPECT_TRUE(QFile::exists(file.filePath())) << "kept until it is dropped";
    testutil::run(recorder.discard());
    testutil::run(recorder.dispose());
    EXPECT_FALSE(QFile::exists(file.filePath()));
    // There is an isRecording but no cancel: the recording had already stopped, so the plugin
    // deleted nothing and the recorder removed the file itself.
    EXPECT_EQ(plugin.methods(), (QStringList{"hasPermission", "start", "stop", "isRecording", "dispose"}));
}

TEST_F(RecordVoiceRecorderTest, DiscardingARunningRecordingCancelsItAndEachRecorderHasItsOwnIdAndFile) {
    RecordVoiceRecorder first{AudioRecorderChannel(&registry)};
    RecordVoiceRecorder second{AudioRecorderChannel(&registry)};
    testutil::run(first.start());
    testutil::run(second.start());
    ASSERT_NE(first.path(), second.path());
    EXPECT_NE(plugin.calls.at(0).second.value("id"), plugin.calls.at(1).second.value("id"));

    // Copied before the discard, so the check on the deleted file does not depend on what path()
    // returns afterwards.
    const QString path = *first.path();
    testutil::run(first.discard());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(plugin.methods().contains("cancel"));
    EXPECT_TRUE(QFile::exists(*second.path()));
    EXPECT_EQ(testutil::run(first.stop()), std::nullopt) << "nothing is left to read";
}

// The folder's place is taken by a link to another directory. The start has to fail before the
// plugin is asked to record, and the link's target has to stay empty.
TEST_F(RecordVoiceRecorderTest, AFolderThatIsALinkIsRefusedBeforeAnythingIsRecorded) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), RecordVoiceRecorder::folder()));
    RecordVoiceRecorder recorder{AudioRecorderChannel(&registry)};
    EXPECT_THROW(testutil::run(recorder.start()), std::runtime_error);
    EXPECT_FALSE(plugin.methods().contains("start"));
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
}

// The folder exists already with mode 0777, so creating it is not enough: start has to bring the
// permissions down to 0700.
TEST_F(RecordVoiceRecorderTest, AnOpenFolderOfOurOwnIsClosedToOthersFirst) {
    ASSERT_TRUE(QDir().mkpath(RecordVoiceRecorder::folder()));
    ::chmod(QFile::encodeName(RecordVoiceRecorder::folder()).constData(), 0777);
    RecordVoiceRecorder recorder{AudioRecorderChannel(&registry)};
    testutil::run(recorder.start());
    EXPECT_EQ(modeOf(RecordVoiceRecorder::folder()), 0700);
    testutil::run(recorder.discard());
}
