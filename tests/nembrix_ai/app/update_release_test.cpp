/*
 * Passes hand-built JSON manifests to `UpdateRelease::parse` and checks that it returns a release
 * or nothing. `manifest()` supplies a valid one for macOS, and each refusal test changes a single
 * thing in a fresh copy, so a failure points at one rule. The platform name given to `parse` picks
 * the entry that url and digest are read from.
 */
#include "nembrix_ai/app/update_release.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Has the length of a SHA-256 in hex, 32 bytes as 64 digits. The parentheses matter: with braces
// this would be a string of two characters.
const std::string kDigest(64, 'a');

Json manifest() {
    // The raw string is closed and reopened around the digest, so its quotes belong to the JSON
    // text.
    return Json::parse(R"({"version":"2.1.0","build":42,"notes":"Faster.",
        "macos":{"url":"https://downloads.example/Loomdesk-2.1.0.dmg","sha256":")" + kDigest + R"("}})");
}

TEST(UpdateReleaseTest, ReadsAValidManifest) {
    const auto release = UpdateRelease::parse(manifest(), QStringLiteral("macos"));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, QStringLiteral("2.1.0"));
    EXPECT_EQ(release->build, 42);
    EXPECT_EQ(release->url, QUrl(QStringLiteral("https://downloads.example/Loomdesk-2.1.0.dmg")));
    EXPECT_EQ(release->sha256, QString::fromStdString(kDigest));
    EXPECT_EQ(release->label(), QStringLiteral("2.1.0+42"));
}

TEST(UpdateReleaseTest, UpperCaseDigestIsLowerCased) {
    Json json = manifest();
    // Sixteen different digits four times over, so every letter from A to F is converted.
    json["macos"]["sha256"] = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    const auto release = UpdateRelease::parse(json, QStringLiteral("macos"));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->sha256, QStringLiteral("abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"));
}

TEST(UpdateReleaseTest, ManifestsThatBreakARuleAreRefused) {
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
    };
    // Some cases lie close to a valid value. `42.0` equals 42 but is parsed as a floating-point
    // number, and 1 << 63 is 9223372036854775808, one more than a signed 64-bit integer holds.
    const Case cases[] = {
        {"build as text", [](Json &j) { j["build"] = "42"; }},
        {"build with a fraction", [](Json &j) { j["build"] = 42.5; }},
        {"build written as 42.0", [](Json &j) { j["build"] = Json::parse("42.0"); }},
        {"build beyond 64 bits", [](Json &j) { j["build"] = std::uint64_t(1) << 63; }},
        {"version is a number", [](Json &j) { j["version"] = 2; }},
        {"version missing", [](Json &j) { j.erase("version"); }},
        {"platform entry missing", [](Json &j) { j.erase("macos"); }},
        {"platform entry not an object", [](Json &j) { j["macos"] = "https://downloads.example/x.dmg"; }},
        {"url with http", [](Json &j) { j["macos"]["url"] = "http://downloads.example/x.dmg"; }},
        {"url with file", [](Json &j) { j["macos"]["url"] = "file:///tmp/x.dmg"; }},
        {"url without host", [](Json &j) { j["macos"]["url"] = "https:x.dmg"; }},
        {"url missing", [](Json &j) { j["macos"].erase("url"); }},
        {"digest of 63 digits", [](Json &j) { j["macos"]["sha256"] = std::string(63, 'a'); }},
        {"digest of 65 digits", [](Json &j) { j["macos"]["sha256"] = std::string(65, 'a'); }},
        {"digest with g", [](Json &j) { std::string d(64, 'a'); d.back() = 'g'; j["macos"]["sha256"] = d; }},
        {"digest with a newline", [](Json &j) { std::string d(65, 'a'); d.back() = '\n'; j["macos"]["sha256"] = d; }},
        {"digest missing", [](Json &j) { j["macos"].erase("sha256"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manifest each time, so the changes don't add up.
        Json json = manifest();
        c.change(json);
        EXPECT_FALSE(UpdateRelease::parse(json, QStringLiteral("macos")));
    }
    // The manifest inside is valid; only the array around it is wrong.
    EXPECT_FALSE(UpdateRelease::parse(Json::array({manifest()}), QStringLiteral("macos")));
    // Also valid, but it has no entry for the platform asked for.
    EXPECT_FALSE(UpdateRelease::parse(manifest(), QStringLiteral("windows")));
}

// The version names a file and is shown; only plain version texts pass.
TEST(UpdateReleaseTest, VersionMustBeAPlainVersionText) {
    const char *refused[] = {"1\u2019x", "1:2", "a/b", "a\\b", "..\\..\\x", "", "1 0", "1.0\n", "1;rm", "$(x)",
                             "'x'", "1\"2"};
    for (const char *version : refused) {
        SCOPED_TRACE(version);
        Json json = manifest();
        json["version"] = version;
        EXPECT_FALSE(UpdateRelease::parse(json, QStringLiteral("macos")));
    }
    Json json = manifest();
    // One character over the limit: 64 nines are accepted below.
    json["version"] = std::string(65, '1');
    EXPECT_FALSE(UpdateRelease::parse(json, QStringLiteral("macos")));

    for (const std::string &version : {std::string("2.0.0-beta.1+exp"), std::string(64, '9'), std::string("A")}) {
        SCOPED_TRACE(version);
        json["version"] = version;
        const auto release = UpdateRelease::parse(json, QStringLiteral("macos"));
        ASSERT_TRUE(release);
        EXPECT_EQ(release->version, QString::fromStdString(version));
    }
}

} // namespace
