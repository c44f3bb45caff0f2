#pragma once
// Which answer, if any, is being read aloud. One for the application (shared()): a second
// request stops the first, the same message's button stops it, and a chat that closes stops
// the reading of its own messages (stopFor). Speech failures never reach the user: they
// leave one line on the debug console ("read aloud: …") and the controller silent.

#include "nembrix_ai/features/chat/message/speaker.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

class ReadAloudController : public QObject {
    Q_OBJECT
public:
    // Without a speaker, a SystemSpeaker.
    explicit ReadAloudController(std::unique_ptr<Speaker> speaker = nullptr, QObject *parent = nullptr);
    ~ReadAloudController() override;

    // The application's controller, made on first use and never disposed.
    static ReadAloudController *shared();
    // The controller published above `widget` (Scope), else shared().
    static ReadAloudController *of(const QWidget *widget);

    Speaker &speaker() const { return *speaker_; }
    const std::optional<QString> &speakingId() const { return speakingId_; }
    // Raised by every start and stop; a speech that ends clears speakingId only when no
    // later start or stop happened.
    int generation() const { return generation_; }
    bool isSpeaking(const QString &messageId) const { return speakingId_ == messageId; }

    // Reads `text` (an answer's Markdown, through speakableText) as message `messageId`, or
    // stops when that message is being read. Ends when the speech has ended. Text with
    // nothing speakable starts nothing.
    QCoro::Task<> toggle(QString messageId, QString text);
    QCoro::Task<> stop();
    // Stops only when the message being read is one of `messageIds`.
    QCoro::Task<> stopFor(QStringList messageIds);

signals:
    // Whenever speakingId changes.
    void changed();

private:
    // Awaits a speaker action; a failure is logged, never thrown.
    QCoro::Task<> safely(QCoro::Task<> action);

    std::unique_ptr<Speaker> speaker_;
    std::optional<QString> speakingId_;
    int generation_ = 0;
    QString lastLogged_;
};
