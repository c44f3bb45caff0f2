#include "nembrix_ai/api/tolerant_json.h"

#include "json_fixture.h"

#include <cmath>
#include <limits>

using namespace tolerant;

TEST(TolerantJson, MapAndListAcceptOnlyTheirShape) {
    for (const char *text : {"null", "[1]", "\"x\"", "3", "true"}) {
        EXPECT_TRUE(map(json(text)).is_object()) << text;
        EXPECT_TRUE(map(json(text)).empty()) << text;
    }
    for (const char *text : {"null", "{\"a\":1}", "\"x\"", "3"}) {
        EXPECT_TRUE(list(json(text)).is_array()) << text;
        EXPECT_TRUE(list(json(text)).empty()) << text;
    }
    const Json object = json(R"({"a":1})");
    EXPECT_EQ(&map(object), &object);
    EXPECT_TRUE(at(object, "b").is_null());
    EXPECT_TRUE(at(json("[1,2]"), "a").is_null());
}

TEST(TolerantJson, StrGivesTextOfEveryShape) {
    struct Case { const char *value; const char *text; };
    for (const Case &c : {Case{R"("  as is  ")", "  as is  "}, Case{"true", "true"}, Case{"false", "false"},
                          Case{"42", "42"}, Case{"-7", "-7"}, Case{"9007199254740993", "9007199254740993"},
                          Case{"18446744073709551615", "18446744073709551615"}, Case{"2.5", "2.5"},
                          Case{"[1,\"a\"]", "[1,\"a\"]"}, Case{R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
                          Case{R"("")", ""}}) {
        EXPECT_EQ(str(json(c.value)), QString::fromUtf8(c.text)) << c.value;
    }
    EXPECT_EQ(str(Json(), QStringLiteral("model")), "model");
    EXPECT_EQ(str(json(R"("")"), QStringLiteral("model")), "");
}

TEST(TolerantJson, OptionalTextsAndIds) {
    EXPECT_FALSE(strOrNull(Json()));
    EXPECT_EQ(strOrNull(json(R"("")")), QString());
    EXPECT_TRUE(strOrNull(json(R"("")"))->isEmpty());
    EXPECT_EQ(strOrNull(json("12")), "12");

    EXPECT_FALSE(idOrNull(Json()));
    EXPECT_FALSE(idOrNull(json(R"("   ")")));
    EXPECT_EQ(idOrNull(json(R"(" p1 ")")), "p1");
    EXPECT_EQ(idOrNull(json("12")), "12");
    EXPECT_EQ(idOrNull(json("9007199254740993")), "9007199254740993");
}

TEST(TolerantJson, IntReadsNumbersAndTexts) {
    struct Case { const char *value; qint64 expected; };
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    for (const Case &c : {Case{"3", 3}, Case{"-3", -3}, Case{"9007199254740993", 9007199254740993LL},
                          Case{"2.5", 3}, Case{"-2.5", -3}, Case{"2.4999", 2}, Case{"1e300", max},
                          Case{"-1e300", min}, Case{"18446744073709551615", max},
                          Case{R"("3")", 3}, Case{R"(" -12 ")", -12}, Case{R"("+5")", 5}, Case{R"("0x1F")", 31},
                          Case{R"("-0xff")", -255}, Case{R"("2.5")", 0}, Case{R"("")", 0}, Case{R"("0x")", 0},
                          Case{R"("12abc")", 0}, Case{R"("9223372036854775807")", max},
                          Case{R"("-9223372036854775808")", min}, Case{R"("9223372036854775808")", 0},
                          Case{R"("٣")", 0}, Case{"true", 0}, Case{"null", 0}, Case{"[1]", 0}, Case{"{}", 0}}) {
        EXPECT_EQ(int_(json(c.value)), c.expected) << c.value;
    }
    EXPECT_EQ(int_(Json(std::nan(""))), 0);
    EXPECT_EQ(int_(Json(std::numeric_limits<double>::infinity())), 0);
}

TEST(TolerantJson, DoublesReadNumbersAndDecimalTexts) {
    struct Case { const char *value; std::optional<double> expected; };
    for (const Case &c : {Case{"12.5", 12.5}, Case{"3", 3.0}, Case{"9007199254740993", 9007199254740992.0},
                          Case{R"("12.5")", 12.5}, Case{R"(" -0.25 ")", -0.25}, Case{R"("1e3")", 1000.0},
                          Case{R"(".5")", 0.5}, Case{R"("5.")", 5.0}, Case{R"("+2")", 2.0},
                          Case{R"("1e-400")", 0.0}, Case{R"("12,5")", {}}, Case{R"("abc")", {}},
                          Case{R"("")", {}}, Case{R"("1e400")", {}}, Case{R"("NaN")", {}},
                          Case{R"("Infinity")", {}}, Case{R"("0x10")", {}}, Case{R"(".")", {}},
                          Case{R"("1e")", {}}, Case{"true", {}}, Case{"null", {}}, Case{"[]", {}}}) {
        EXPECT_EQ(doubleOrNull(json(c.value)), c.expected) << c.value;
        EXPECT_EQ(double_(json(c.value)), c.expected.value_or(0.0)) << c.value;
    }
    EXPECT_FALSE(doubleOrNull(Json(std::nan(""))));
    EXPECT_EQ(double_(Json(-std::numeric_limits<double>::infinity())), 0.0);
}

TEST(TolerantJson, BoolIsTrueOnlyForFourValues) {
    for (const char *text : {"true", "1", "1.0", R"("1")", R"("true")"}) EXPECT_TRUE(bool_(json(text))) << text;
    for (const char *text : {"false", "0", "2", "-1", R"("True")", R"("yes")", R"("TRUE")", R"(" 1")",
                             R"("")", "null", "[true]", R"({"a":true})"}) {
        EXPECT_FALSE(bool_(json(text))) << text;
    }
    EXPECT_FALSE(bool_(Json()));
}

TEST(TolerantJson, DatesComeOnlyFromTexts) {
    EXPECT_TRUE(date(json(R"("2024-03-05T14:30:00Z")")));
    EXPECT_EQ(date(json(R"("2024-03-05T14:30:00Z")"))->timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(date(json("1709649000")));
    EXPECT_FALSE(date(json(R"("not a date")")));
    EXPECT_FALSE(date(Json()));
}

TEST(TolerantJson, NumbersTooLargeForADoubleReadAsTheLargestOrAsAbsent) {
    // The reader keeps the rest of the reply; a required number is the largest finite one, an
    // optional one is absent, a whole number the largest 64-bit one.
    const Json reply = json(R"({"amount_eur":1e400,"api_price_eur":1e400,"steps":1e400,"debt":-1e400,"tier":"x"})");
    EXPECT_EQ(double_(at(reply, "amount_eur")), std::numeric_limits<double>::max());
    EXPECT_FALSE(doubleOrNull(at(reply, "api_price_eur")));
    EXPECT_EQ(int_(at(reply, "steps")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(double_(at(reply, "debt")), -std::numeric_limits<double>::max());
    EXPECT_FALSE(doubleOrNull(at(reply, "debt")));
    EXPECT_EQ(str(at(reply, "tier")), "x");
}
