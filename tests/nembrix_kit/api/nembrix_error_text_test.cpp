#include "nembrix_kit/api/nembrix_error_text.h"

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const NembrixErrorText texts{
    .offline = "offline", .timeout = "timeout", .unauthorized = "unauthorized", .forbidden = "forbidden",
    .notFound = "notFound", .conflict = "conflict", .validation = "validation", .throttled = "throttled",
    .upgrade = "upgrade", .server = "server", .unknown = "unknown",
};

NembrixApiException http(int status, std::optional<QString> message = std::nullopt) {
    NembrixApiException error;
    error.failure = NembrixApiFailure::http;
    error.status = status;
    error.message = std::move(message);
    return error;
}

TEST(NembrixErrorText, ByFailureKindAndStatus) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::offline;
    EXPECT_EQ(texts.of(e), "offline");
    e.failure = NembrixApiFailure::timeout;
    EXPECT_EQ(texts.of(e), "timeout");
    e.failure = NembrixApiFailure::invalidResponse;
    e.status = 200;
    EXPECT_EQ(texts.of(e), "server");

    const struct {
        int status;
        const char *text;
    } cases[] = {{401, "unauthorized"}, {403, "forbidden"}, {404, "notFound"}, {409, "conflict"},
                 {422, "validation"},   {426, "upgrade"},   {429, "throttled"}, {418, "unknown"},
                 {500, "server"},       {503, "server"},    {400, "unknown"}};
    for (const auto &c : cases) EXPECT_EQ(texts.of(http(c.status)), c.text) << c.status;

    NembrixApiException noStatus;
    noStatus.failure = NembrixApiFailure::http;
    EXPECT_EQ(texts.of(noStatus), "unknown");
}

TEST(NembrixErrorText, ServiceMessageOnlyWhenReadableAndAllowedForTheStatus) {
    EXPECT_EQ(texts.of(http(409, "Already renamed.")), "Already renamed.");
    EXPECT_EQ(texts.of(http(409, "Illuminate\\Database\\EXCEPTION thrown")), "conflict");
    EXPECT_EQ(texts.of(http(401, "Please log in.")), "unauthorized");
    EXPECT_EQ(texts.of(http(426, "Update now.")), "upgrade");
    EXPECT_EQ(texts.of(http(503, "Back soon.")), "server");
    EXPECT_EQ(texts.of(http(422, "The given data was INVALID.")), "validation");
    EXPECT_EQ(texts.of(http(422, "Pick another name.")), "Pick another name.");
    EXPECT_EQ(texts.of(http(404, "No query results for model [Chat] 12")), "notFound");
    EXPECT_EQ(texts.of(http(500, "Server Error")), "server");
    EXPECT_EQ(texts.of(http(403, "SQLSTATE[23000]: violation")), "forbidden");
    EXPECT_EQ(texts.of(http(403, "see stack trace")), "forbidden");
    EXPECT_EQ(texts.of(http(401, "Unauthenticated.")), "unauthorized");
    EXPECT_EQ(texts.of(http(404, QString(300, 'x'))), QString(300, 'x'));
    EXPECT_EQ(texts.of(http(404, QString(301, 'x'))), "notFound");
    EXPECT_EQ(texts.of(http(404, "  ")), "notFound");
}

TEST(NembrixErrorText, FieldErrorsOfA422JoinedByLine) {
    auto e = http(422, "Readable message.");
    e.errors[QStringLiteral("email")] = QStringList{QStringLiteral(" "), QStringLiteral("Taken")};
    e.errors[QStringLiteral("name")] = QStringList{QStringLiteral("Too short ")};
    EXPECT_EQ(texts.of(e), "Taken\nToo short ");

    auto blank = http(422);
    blank.errors[QStringLiteral("email")] = QStringList{QStringLiteral("")};
    EXPECT_EQ(texts.of(blank), "validation");
}

TEST(NembrixErrorText, AnyOtherErrorIsUnknown) {
    EXPECT_EQ(texts.of(std::runtime_error("x")), "unknown");
    EXPECT_EQ(texts.of(std::make_exception_ptr(std::runtime_error("x"))), "unknown");
    EXPECT_EQ(texts.of(std::make_exception_ptr(42)), "unknown");
    EXPECT_EQ(texts.of(std::exception_ptr()), "unknown");
    EXPECT_EQ(texts.of(std::make_exception_ptr(http(404))), "notFound");
    const std::exception &asBase = http(403);
    EXPECT_EQ(texts.of(asBase), "forbidden");
}

} // namespace
