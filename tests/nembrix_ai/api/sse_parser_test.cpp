#include "nembrix_ai/api/sse_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    QString type;
    QString data;
    bool operator==(const Seen &o) const { return type == o.type && data == o.data; }
};

void PrintTo(const Seen &s, std::ostream *os) { *os << s.type.toStdString() << ":" << s.data.toStdString(); }

// Feeds the chunks as bytes and returns every event, the end of input included.
std::vector<Seen> parse(const std::vector<std::string> &chunks) {
    SseByteParser parser;
    std::vector<Seen> out;
    auto take = [&](const QList<SseEvent> &events) {
        for (const auto &e : events) out.push_back({e.type, e.data});
    };
    for (const auto &chunk : chunks) take(parser.add(QByteArrayView(chunk.data(), qsizetype(chunk.size()))));
    take(parser.close());
    return out;
}

} // namespace

TEST(SseParser, LineEndingsAndFieldsTable) {
    const std::vector<Seen> hi = {{"delta", R"({"text":"Hi"})"}};
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<Seen> expected;
    };
    const std::vector<Case> cases = {
        {"LF", {"event: delta\ndata: {\"text\":\"Hi\"}\n\n"}, hi},
        {"CRLF", {"event: delta\r\ndata: {\"text\":\"Hi\"}\r\n\r\n"}, hi},
        {"CR", {"event: delta\rdata: {\"text\":\"Hi\"}\r\r"}, hi},
        {"CR|LF split", {"event: delta\r", "\ndata: {\"text\":\"Hi\"}\r", "\n\r", "\n"}, hi},
        {"byte by byte", {"e", "vent: del", "ta\n", "data: {\"text\":\"Hi\"}", "\n", "\n"}, hi},
        {"no space after colon", {"data:x\n\n"}, {{"message", "x"}}},
        {"one leading space stripped", {"data:  x\n\n"}, {{"message", " x"}}},
        {"comments and empty events", {": hello\n\n: again\n\n"}, {}},
        {"two data lines", {"data: a\ndata: b\n\n"}, {{"message", "a\nb"}}},
        {"single empty data line", {"data\n\n"}, {{"message", ""}}},
        {"no carry-over of the name", {"event: delta\n\ndata: x\n\n"}, {{"message", "x"}}},
        {"empty event name", {"event:\ndata: x\n\n"}, {{"message", "x"}}},
        {"flush at the end", {"event: done\ndata: {}"}, {{"done", "{}"}}},
        {"unknown fields ignored", {"retry: 10\nEvent: delta\ndata: y\n\n"}, {{"message", "y"}}},
        {"NUL in an id", {"id: a", std::string(1, '\0'), "b\ndata: z\n\n"}, {{"message", "z"}}},
        {"UTF-8 split", {"data: \xc3", "\xa9\xe2\x82", "\xac\n\n"}, {{"message", QString::fromUtf8("é€")}}},
        {"byte-order mark at the start", {"\xEF\xBB\xBF" "event: delta\ndata: {\"text\":\"Hi\"}\n\n"}, hi},
        {"byte-order mark split", {"\xEF", "\xBB", "\xBF" "event: delta\ndata: {\"text\":\"Hi\"}\n\n"}, hi},
        {"only the first mark is dropped", {"\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\ndata: y\n\n"}, {{"message", "y"}}},
        {"a mark after the start stays", {"data: a\n\n", "\xEF\xBB\xBF" "data: b\n\n"}, {{"message", "a"}}},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.chunks), c.expected) << c.name;
}

TEST(SseParser, LastEventIdSkipsIdsWithNul) {
    SseParser parser;
    parser.add(u"id: 7\ndata: a\n\n");
    EXPECT_EQ(parser.lastEventId(), QString("7"));
    parser.add(QString::fromUtf16(u"id: 8\0x\ndata: b\n\n", 17));
    EXPECT_EQ(parser.lastEventId(), QString("7"));
}

TEST(SseParser, InvalidUtf8FailsButKeepsEarlierEvents) {
    SseByteParser parser;
    const auto first = parser.add("data: ok\n\n");
    ASSERT_EQ(first.size(), 1);
    EXPECT_THROW(parser.add("data: \xff\n\n"), SseDecodeError);

    SseByteParser cut;
    cut.add("data: \xe2\x82");
    EXPECT_THROW(cut.close(), SseDecodeError); // a character cut off by the end of the body

    SseByteParser overlong;
    EXPECT_THROW(overlong.add("data: \xc0\xaf\n\n"), SseDecodeError);
}

TEST(SseEvent, JsonPayload) {
    EXPECT_EQ(*SseEvent({"message", "  "}).json(), Json::object());
    EXPECT_FALSE(SseEvent({"delta", "not json"}).json());
    EXPECT_EQ(*SseEvent({"delta", "[1]"}).json(), Json::array({1}));
    EXPECT_EQ(SseEvent({"delta", "abc"}).toString(), "SseEvent(delta, 3 chars)");
}

TEST(SseParser, AnEventOrALineBeyondTheLimitFailsInsteadOfGrowing) {
    // A limit of 10 characters of data; a line may have 16 more for its field's name.
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"data at the limit", {"data: 0123456789\n\n"}, false},
        {"data past the limit", {"data: 0123456789a\n\n"}, true},
        {"a line cut across chunks, within it", {"data: 01234", "56789\n", "\n"}, false},
        {"a line cut across chunks, past it", {"data: 01234", "56789", "abcdef\n\n"}, true},
        {"an endless line", {"xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx"}, true},
        {"an endless comment", {": 0123456789", "0123456789", "0123456789"}, true},
        {"lines of one event, joined", {"data: 01234\ndata: 5678\n\n"}, false},
        {"lines of one event, past it with the line feed", {"data: 01234\ndata: 56789\n\n"}, true},
        {"many events each within it", {"data: 0123456789\n\ndata: 0123456789\n\ndata: 0123456789\n\n"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SseByteParser parser(10);
        const auto feed = [&] {
            for (const auto &chunk : c.chunks) parser.add(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
            parser.close();
        };
        if (c.fails) EXPECT_THROW(feed(), SseEventTooLarge);
        else EXPECT_NO_THROW(feed());
    }
    // The default is large enough for a whole answer, and no larger than a few megabytes.
    EXPECT_GE(SseParser::defaultMaxEventSize, 4 << 20);
    EXPECT_LE(SseParser::defaultMaxEventSize, 16 << 20);
}
