/*
 * Checks the toolkit::json reader and writer at their edges: number kinds, null against absent,
 * malformed text, deep nesting, lone surrogates, numbers beyond a double and very wide objects.
 * The tests parse a text into an optional, where empty means the text was rejected, then compare
 * the value or its dump(). For member order and repeated names the library's own Json::parse is
 * the reference, so both results are dumped and compared as text.
 */
#include "toolkit/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <time.h>

TEST(Json, TellsIntegerFromDoubleAndNullFromAbsent) {
    // The id is 2^53 + 1, which a double cannot hold: read through one it would come back as
    // 9007199254740992. It therefore shows that integers keep all their digits.
    auto v = toolkit::json::parse(std::string_view(R"({"a":1,"b":1.0,"c":null,"id":9007199254740993})"));
    ASSERT_TRUE(v);
    EXPECT_TRUE(toolkit::json::isInteger((*v)["a"]));
    EXPECT_TRUE(toolkit::json::isDouble((*v)["b"]));
    EXPECT_TRUE(toolkit::json::has(*v, "c"));
    EXPECT_TRUE(toolkit::json::isNullMember(*v, "c"));
    EXPECT_FALSE(toolkit::json::has(*v, "d"));
    EXPECT_EQ((*v)["id"].get<std::uint64_t>(), 9007199254740993ULL);
    EXPECT_EQ(toolkit::json::dump(*v), R"({"a":1,"b":1.0,"c":null,"id":9007199254740993})");
}

TEST(Json, MalformedTextGivesNoValue) {
    EXPECT_FALSE(toolkit::json::parse(std::string_view("{")));
    EXPECT_FALSE(toolkit::json::parse(QByteArray("")));
    EXPECT_EQ(toolkit::json::member(Json::array(), "x"), nullptr);
    // A string gives its bare characters, without the quotes dump() would put around them; the
    // number 2 gives its JSON text.
    EXPECT_EQ(toolkit::json::textOf(Json("x")), "x");
    EXPECT_EQ(toolkit::json::textOf(Json(2)), "2");
}

namespace {

// Writes all the openings, then all the closings, with nothing between: nested(2) is "[[]]", so
// the innermost array is empty and counts as a level.
std::string nested(int depth, const std::string &open = "[", const std::string &close = "]") {
    std::string text;
    text.reserve(size_t(depth) * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

} // namespace

TEST(Json, NestingBeyondTheLimitIsMalformedNotACrash) {
    using toolkit::json::maxDepth;
    // 100,000 levels, 200 kB: parsed whole, any copy or write of it would overflow the stack.
    EXPECT_FALSE(toolkit::json::parse(nested(100000)));
    EXPECT_FALSE(toolkit::json::parse(R"({"arguments":)" + nested(100000, R"({"a":)", "}") + "}"));
    // Together with the parse of nested(maxDepth) below, this pins the limit as inclusive:
    // maxDepth levels are read, one more is rejected.
    EXPECT_FALSE(toolkit::json::parse(nested(maxDepth + 1)));

    // At the limit it is read, and can be copied and written.
    const std::optional<Json> deepest = toolkit::json::parse(nested(maxDepth));
    ASSERT_TRUE(deepest);
    const Json copy = *deepest;
    EXPECT_EQ(toolkit::json::dump(copy), nested(maxDepth));

    // Brackets inside strings are text, not nesting.
    const std::string quoted = "[\"" + nested(maxDepth + 10) + "\\\"]\"]";
    // The escaped quote must not end the string. The bracket after it is still text, so the value
    // read is the run of brackets followed by a quote and one more bracket.
    const std::optional<Json> text = toolkit::json::parse(quoted);
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)[0], nested(maxDepth + 10) + "\"]");
}

TEST(Json, LoneSurrogatesAndHugeNumbersDoNotFailTheWholeText) {
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        const char *name;
        std::string text;
        // Empty when the whole text must be rejected.
        std::optional<Json> expected;
    };
    const Case cases[] = {
        {"lone high surrogate", R"({"t":"a\ud83db","n":1})", Json{{"t", "a\xEF\xBF\xBD" "b"}, {"n", 1}}},
        {"lone low surrogate", R"(["\uDC00"])", Json::array({"\xEF\xBF\xBD"})},
        {"high before a whole pair", R"(["\ud83d\ud83d\ude00"])", Json::array({"\xEF\xBF\xBD\xF0\x9F\x98\x80"})},
        {"high at the very end", R"(["x\ud83d"])", Json::array({"x\xEF\xBF\xBD"})},
        {"a whole pair is kept", R"(["\ud83d\ude00"])", Json::array({"\xF0\x9F\x98\x80"})},
        {"an escaped backslash is no escape", R"(["\\ud83d"])", Json::array({"\\ud83d"})},
        {"number too large", R"({"amount":1e400,"rest":"kept"})", Json{{"amount", largest}, {"rest", "kept"}}},
        {"negative too large", "[-1.5E+309]", Json::array({-largest})},
        {"four hundred digits", "[" + std::string(400, '9') + "]", Json::array({largest})},
        {"exponent beyond 64 bits", "[1e99999999999999999999]", Json::array({largest})},
        {"too small stays zero", "[1e-400]", Json::array({0.0})},
        {"large but finite", "[1.7e308]", Json::array({1.7e308})},
        {"text that looks like a number", R"(["1e400"])", Json::array({"1e400"})},
        {"a huge number still needs the grammar", "[01e400]", std::nullopt},
        {"and its end", "[1e400x]", std::nullopt},
        {"a broken escape still fails", R"(["\ud83"])", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Json> got = toolkit::json::parse(std::string_view(c.text));
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        if (got && c.expected) { EXPECT_EQ(*got, *c.expected) << toolkit::json::dump(*got); }
    }
}

// The reader builds what the library's own reader builds, member order and repeated names
// included, while an object of many members costs what its text costs rather than its square.
TEST(Json, ObjectsOfManyMembersAreReadInTimeAndAsTheLibraryReadsThem) {
    // Dumps are compared rather than values, so a difference in member order shows up as well.
    const std::string cases[] = {
        R"({"b":1,"a":2,"b":3})",
        R"({"x":{"y":[1,{"z":null,"z":true}],"y":"again"},"list":[[],{},""]})",
        R"([{"k":1},{"k":2,"k":{"deep":[1,2,3]}},"s",2.5,-3,18446744073709551615])",
        R"("just text")",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        const std::optional<Json> read = toolkit::json::parse(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(toolkit::json::dump(*read), toolkit::json::dump(Json::parse(text)));
    }

    // Past the size where names are looked up through an index: repeats still land in place.
    std::string many = "{";
    // The names wrap at 30: k0 to k9 come again with the values 30 to 39, so 40 entries give 30
    // distinct members, and "end" makes 31.
    for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ',';
    many += "\"end\":0}";
    EXPECT_EQ(toolkit::json::dump(*toolkit::json::parse(many)), toolkit::json::dump(Json::parse(many)));

    // 100,000 members: 15 s when each member was searched for among those before it.
    std::string wide = "{";
    for (int i = 0; i < 100000; ++i) wide += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
    wide += '}';
    // Processor time of this thread, so that a busy machine does not make it look slow.
    const auto cpuMs = [] {
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
    };
    const double start = cpuMs();
    const std::optional<Json> read = toolkit::json::parse(wide);
    // The bound is wide enough for a slow machine yet far below the 15 s of a search through all
    // earlier members.
    EXPECT_LT(cpuMs() - start, 2000);
    ASSERT_TRUE(read);
    // Stops the test here if members were lost, since the lookups below rely on the first and last
    // names being present.
    ASSERT_EQ(read->size(), 100000u);
    EXPECT_EQ(read->begin().key(), "key0");
    EXPECT_EQ((*read)["key99999"], 99999);
}
