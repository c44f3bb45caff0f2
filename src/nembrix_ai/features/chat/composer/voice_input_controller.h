#pragma once
// Dictation into the composer: a recording of at most 60 seconds, sent for
// transcription when it is stopped after at least 400 ms and dropped without a
// word when stopped sooner or cancelled (Escape, the indicator's close button).
// The clock is a ticker of 100 ms steps: `elapsed` counts ticks, not wall time.
//
//   idle --start()--> recording --stop() >= 400 ms, or 60 s--> uploading --> idle
//                     recording --cancel(), stop() < 400 ms, refusal, failure--> idle
//
// The recorder comes from voiceRecorderFactory(); it is dropped (its file
// deleted) after every recording. The owner calls dispose() before deleting
// the controller: a transcription under way then finishes unseen.

#include "nembrix_ai/api/transcription.h"
#include "nembrix_ai/features/chat/composer/voice_recorder.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class NembrixTicker;
class QKeyEvent;

enum class VoiceState { idle, recording, uploading };

// Whether a recording runs anywhere in the application: the window's other key
// handlers leave Escape to it meanwhile.
class VoiceActivity : public QObject {
    Q_OBJECT
public:
    static VoiceActivity *instance();
    bool value() const { return value_; }
    void set(bool value);

signals:
    void changed(bool value);

private:
    VoiceActivity() = default;
    bool value_ = false;
};

class VoiceInputController : public QObject {
    Q_OBJECT
public:
    using Transcribe = std::function<QCoro::Task<Transcription>(QByteArray bytes, QString name)>;
    using TickerFactory = std::function<std::unique_ptr<NembrixTicker>()>;

    static constexpr std::chrono::milliseconds tickPeriod{100};
    static constexpr std::chrono::milliseconds shortest{400}; // a shorter recording is dropped
    static constexpr std::chrono::milliseconds longest{60000}; // the recording stops by itself

    // `ticker` makes the recording clock (a 100 ms timer when not given).
    VoiceInputController(Transcribe transcribe, std::function<void(QString)> onTranscript,
                         std::function<void(std::exception_ptr)> onError, TickerFactory ticker = {},
                         QObject *parent = nullptr);
    ~VoiceInputController() override;

    // The clock of the next recording.
    void setTickerFactory(TickerFactory ticker) { if (ticker) makeTicker_ = std::move(ticker); }

    VoiceState state() const { return state_; }
    std::chrono::milliseconds elapsed() const { return elapsed_; }
    bool isDisposed() const { return disposed_; }
    // VoiceActivity::instance()->value().
    static bool active();

    // Callers do not wait for these; the tasks end when the step is done.
    // Only in idle: asks for the microphone and starts recording and the clock.
    QCoro::Task<> start();
    // Only while recording: under 400 ms a cancel, else the recording is transcribed.
    QCoro::Task<> stop();
    // Only while recording: the recording is dropped. A transcription runs to its end.
    QCoro::Task<> cancel();
    void dispose();

signals:
    void changed();                                     // the state changed
    void elapsedChanged(std::chrono::milliseconds elapsed); // every tick, and on reset

private:
    void set(VoiceState state);
    void setElapsed(std::chrono::milliseconds elapsed);
    void stopClock();
    void tick();
    static QCoro::Task<> drop(std::shared_ptr<VoiceRecorder> recorder);

    Transcribe transcribe_;
    std::function<void(QString)> onTranscript_;
    std::function<void(std::exception_ptr)> onError_;
    TickerFactory makeTicker_;
    std::chrono::milliseconds elapsed_{0};
    VoiceState state_ = VoiceState::idle;
    std::shared_ptr<VoiceRecorder> recorder_;
    std::unique_ptr<NembrixTicker> clock_;
    bool disposed_ = false;
};

// A text and its selection, as the composer's text field holds them. A
// negative start or end means no selection.
struct TextValue {
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;
    bool operator==(const TextValue &) const = default;
};

// The transcript spliced in at the selection (replacing it), with a space
// before it unless it starts the text or follows white space, and one after it
// when a letter or digit follows; the caret right after the transcript. A
// transcript that is blank changes nothing.
TextValue insertTranscript(const TextValue &value, const QString &transcript);

// "m:ss" of the whole seconds, clamped to 0..99:59.
QString formatRecordingTime(std::chrono::milliseconds duration);

// Takes a key press of Escape while `controller` records: cancels it, true.
bool voiceEscape(const QKeyEvent &event, VoiceInputController *controller);
