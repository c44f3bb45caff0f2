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

// Parses decoded text. Holds only the current line and the current event's data.
class SseParser {
public:
    // The events completed by this chunk.
    QList<SseEvent> add(QStringView chunk);
    // The events completed by the end of input.
    QList<SseEvent> close();

    const std::optional<QString> &lastEventId() const { return lastEventId_; }

private:
    void endLine(QStringView line, QList<SseEvent> &out);
    void dispatch(QList<SseEvent> &out);

    QString line_;
    QStringList dataLines_;
    std::optional<QString> eventType_;
    std::optional<QString> eventId_;
    std::optional<QString> lastEventId_;
    bool afterCarriageReturn_ = false;
    bool started_ = false; // a character was read
};

// Decodes UTF-8 across chunk boundaries and feeds an SseParser. Throws
// SseDecodeError on malformed bytes or on a sequence cut off by the end.
class SseByteParser {
public:
    QList<SseEvent> add(QByteArrayView bytes);
    QList<SseEvent> close();

private:
    SseParser parser_;
    QByteArray carry_; // an incomplete sequence at the end of the last chunk
};
