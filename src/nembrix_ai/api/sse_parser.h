#pragma once
// Server-sent events read from a reply body as it arrives.

#include "toolkit/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <stdexcept>

struct SseEvent {
    QString type; // "message" when the event named none
    QString data; // data lines joined by line feeds

    // An empty object for blank data, none for data that is not JSON.
    std::optional<Json> json() const;
    // "SseEvent(<type>, <n> chars)"
    QString toString() const;
};

// The body was not valid UTF-8.
class SseDecodeError : public std::runtime_error {
public:
    SseDecodeError() : std::runtime_error("The event stream is not valid UTF-8.") {}
};

// An event, or a line, longer than the parser's limit: the stream fails rather than
// hold an answer of any size in memory.
class SseEventTooLarge : public std::runtime_error {
public:
    SseEventTooLarge() : std::runtime_error("An event of the stream is too large.") {}
};

// Parses decoded text. Holds only the current line and the current event's data.
class SseParser {
public:
    // Characters of one event's data, or of one line, beyond which SseEventTooLarge is thrown.
    static constexpr qsizetype defaultMaxEventSize = 8 << 20;

    explicit SseParser(qsizetype maxEventSize = defaultMaxEventSize) : maxEventSize_(maxEventSize) {}

    // The events completed by this chunk. When an event or a line goes past the limit,
    // the events completed before it are returned and every later call throws
    // SseEventTooLarge.
    QList<SseEvent> add(QStringView chunk);
    // The events completed by the end of input.
    QList<SseEvent> close();
    // Whether an event or a line went past the limit.
    bool tooLarge() const { return tooLarge_; }

    const std::optional<QString> &lastEventId() const { return lastEventId_; }

private:
    void read(QStringView chunk, QList<SseEvent> &out);
    void endLine(QStringView line, QList<SseEvent> &out);
    void dispatch(QList<SseEvent> &out);

    qsizetype maxEventSize_;
    qsizetype eventSize_ = 0; // characters of data in dataLines_
    QString line_;
    QStringList dataLines_;
    std::optional<QString> eventType_;
    std::optional<QString> eventId_;
    std::optional<QString> lastEventId_;
    bool afterCarriageReturn_ = false;
    bool started_ = false; // a character was read
    bool tooLarge_ = false;
};

// Decodes UTF-8 across chunk boundaries and feeds an SseParser. Throws
// SseDecodeError on malformed bytes or on a sequence cut off by the end.
class SseByteParser {
public:
    explicit SseByteParser(qsizetype maxEventSize = SseParser::defaultMaxEventSize) : parser_(maxEventSize) {}

    QList<SseEvent> add(QByteArrayView bytes);
    QList<SseEvent> close();
    bool tooLarge() const { return parser_.tooLarge(); }

private:
    SseParser parser_;
    QByteArray carry_; // an incomplete sequence at the end of the last chunk
};
