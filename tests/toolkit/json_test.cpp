#include "toolkit/json.h"

#include <gtest/gtest.h>

TEST(Json, TellsIntegerFromDoubleAndNullFromAbsent) {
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
    EXPECT_EQ(toolkit::json::textOf(Json("x")), "x");
    EXPECT_EQ(toolkit::json::textOf(Json(2)), "2");
}
