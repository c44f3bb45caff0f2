#include "nembrix_ai/api/sse_parser.h"

std::optional<Json> SseEvent::json() const {
    if (data.trimmed().isEmpty()) return Json::object();
    const QByteArray utf8 = data.toUtf8();
    return toolkit::json::parse(utf8);
}

QString SseEvent::toString() const {
    return QStringLiteral("SseEvent(") + type + QStringLiteral(", ") + QString::number(data.size()) +
           QStringLiteral(" chars)");
}

namespace {

// A line may be this much longer than an event: its field name and colon.
constexpr qsizetype fieldNameRoom = 16;

} // namespace

QList<SseEvent> SseParser::add(QStringView chunk) {
    if (tooLarge_) throw SseEventTooLarge();
    QList<SseEvent> out;
    try {
        read(chunk, out);
    } catch (const SseEventTooLarge &) {
        // What was read of it goes; the events before it are the caller's.
        tooLarge_ = true;
        line_ = QString();
        dataLines_ = QStringList();
    }
    return out;
}

void SseParser::read(QStringView chunk, QList<SseEvent> &out) {
    if (!started_ && !chunk.isEmpty()) {
        started_ = true;
        // One byte-order mark at the very start is no part of the first line.
        if (chunk.front() == QChar(0xFEFF)) chunk = chunk.mid(1);
    }
    const char16_t *p = chunk.utf16();
    const char16_t *end = p + chunk.size();
    while (p < end) {
        if (afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            if (*p == u'\n') {
                ++p;
                continue;
            }
        }
        const char16_t *run = p;
        while (p < end && *p != u'\n' && *p != u'\r') ++p;
        if (p == end) {
            if (line_.size() + (p - run) > maxEventSize_ + fieldNameRoom) throw SseEventTooLarge();
            line_.append(reinterpret_cast<const QChar *>(run), p - run);
            break;
        }
        afterCarriageReturn_ = *p == u'\r';
        if (line_.isEmpty()) {
            // The whole line is in this chunk: read it in place.
            endLine(QStringView(run, p - run), out);
        } else {
            if (line_.size() + (p - run) > maxEventSize_ + fieldNameRoom) throw SseEventTooLarge();
            line_.append(reinterpret_cast<const QChar *>(run), p - run);
            QString line;
            line.swap(line_);
            endLine(line, out);
        }
        ++p;
    }
}

QList<SseEvent> SseParser::close() {
    if (tooLarge_) throw SseEventTooLarge();
    QList<SseEvent> out;
    if (!line_.isEmpty()) {
        QString line;
        line.swap(line_);
        endLine(line, out);
    }
    dispatch(out);
    return out;
}

void SseParser::endLine(QStringView line, QList<SseEvent> &out) {
    if (line.isEmpty()) {
        dispatch(out);
        return;
    }
    if (line.startsWith(QLatin1Char(':'))) return;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    QStringView field = colon < 0 ? line : line.left(colon);
    QStringView value = colon < 0 ? QStringView() : line.mid(colon + 1);
    if (value.startsWith(QLatin1Char(' '))) value = value.mid(1);
    if (field == QLatin1String("event")) {
        eventType_ = value.toString();
    } else if (field == QLatin1String("data")) {
        // The line feeds that join the lines count too.
        eventSize_ += value.size() + (dataLines_.isEmpty() ? 0 : 1);
        if (eventSize_ > maxEventSize_) throw SseEventTooLarge();
        dataLines_.append(value.toString());
    } else if (field == QLatin1String("id")) {
        if (!value.contains(QChar(0))) eventId_ = value.toString();
    }
}

void SseParser::dispatch(QList<SseEvent> &out) {
    if (eventId_) lastEventId_ = eventId_;
    if (!dataLines_.isEmpty()) {
        SseEvent event;
        event.type = eventType_ && !eventType_->isEmpty() ? *eventType_ : QStringLiteral("message");
        event.data = dataLines_.size() == 1 ? dataLines_.first() : dataLines_.join(QLatin1Char('\n'));
        out.append(std::move(event));
    }
    dataLines_.clear();
    eventSize_ = 0;
    eventType_.reset();
    eventId_.reset();
}

namespace {

// Length of the UTF-8 sequence that starts with `lead`, or 0 when it cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// How many bytes at the end of `bytes` begin a sequence that is not complete yet.
qsizetype incompleteTail(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const int length = sequenceLength(byte);
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

QList<SseEvent> SseByteParser::add(QByteArrayView bytes) {
    QByteArray joined;
    QByteArrayView input = bytes;
    if (!carry_.isEmpty()) {
        joined = carry_ + bytes.toByteArray();
        carry_.clear();
        input = joined;
    }
    const qsizetype tail = incompleteTail(input);
    const QByteArrayView complete = input.first(input.size() - tail);
    if (tail > 0) carry_ = input.last(tail).toByteArray();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(complete);
    if (decoder.hasError()) throw SseDecodeError();
    return parser_.add(text);
}

QList<SseEvent> SseByteParser::close() {
    if (!carry_.isEmpty()) throw SseDecodeError();
    return parser_.close();
}
