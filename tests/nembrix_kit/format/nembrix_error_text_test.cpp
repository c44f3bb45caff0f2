#include "nembrix_kit/format/nembrix_error_text.h"

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

NembrixErrorText englishTexts()
{
    return NembrixErrorText(
        QStringLiteral("Could not reach the server. Check your connection."),
        QStringLiteral("The server took too long to respond. Please try again."),
        QStringLiteral("Your session has expired. Please sign in again."),
        QStringLiteral("You do not have permission to do this."),
        QStringLiteral("The item could not be found."),
        QStringLiteral("This item was changed elsewhere. Refresh and try again."),
        QStringLiteral("Please check the highlighted fields."),
        QStringLiteral("Too many attempts. Please wait a moment and try again."),
        QStringLiteral("This version of the app is no longer supported. Please update."),
        QStringLiteral("Something went wrong on our side. Please try again later."),
        QStringLiteral("Something went wrong. Please try again."));
}

NembrixApiException failure(NembrixApiFailure kind, std::optional<int> status = std::nullopt,
                            std::optional<QString> message = std::nullopt)
{
    NembrixApiException e;
    e.failure = kind;
    e.status = status;
    e.message = std::move(message);
    e.method = QStringLiteral("GET");
    e.uri = QUrl(QStringLiteral("https://nembrix.example/api/x"));
    return e;
}

NembrixApiException http(std::optional<int> status, std::optional<QString> message = std::nullopt)
{
    return failure(NembrixApiFailure::http, status, std::move(message));
}

class ErrorText : public ::testing::Test {
protected:
    std::string textOf(const NembrixApiException &e) const { return texts.of(e).toStdString(); }

    NembrixErrorText texts = englishTexts();
};

TEST_F(ErrorText, NetworkFailuresAndUnreadableRepliesIgnoreStatusAndMessage)
{
    EXPECT_EQ(texts.of(failure(NembrixApiFailure::offline)), texts.offline());
    EXPECT_EQ(texts.of(failure(NembrixApiFailure::timeout)), texts.timeout());
    // A reply that was no valid JSON, even with a success status and a readable message.
    EXPECT_EQ(texts.of(failure(NembrixApiFailure::invalidResponse, 200, QStringLiteral("Fine"))),
              texts.server());
    EXPECT_EQ(texts.of(failure(NembrixApiFailure::offline, 404, QStringLiteral("Gone"))), texts.offline());
}

TEST_F(ErrorText, EachStatusClassWithoutMessage)
{
    const std::pair<std::optional<int>, QString> table[] = {
        {500, texts.server()},       {503, texts.server()},    {599, texts.server()},
        {426, texts.upgrade()},      {401, texts.unauthorized()}, {403, texts.forbidden()},
        {404, texts.notFound()},     {409, texts.conflict()},  {422, texts.validation()},
        {429, texts.throttled()},    {418, texts.unknown()},   {400, texts.unknown()},
        {302, texts.unknown()},      {std::nullopt, texts.unknown()},
    };
    for (const auto &[status, expected] : table)
        EXPECT_EQ(texts.of(http(status)), expected) << "status " << status.value_or(0);
}

TEST_F(ErrorText, ReadableServiceMessagesAreShownExceptFor401And426And5xx)
{
    const QString readable = QStringLiteral("That project name is already used.");
    EXPECT_EQ(texts.of(http(409, readable)), readable);
    EXPECT_EQ(texts.of(http(400, readable)), readable);
    EXPECT_EQ(texts.of(http(403, readable)), readable);
    EXPECT_EQ(texts.of(http(422, readable)), readable);
    EXPECT_EQ(texts.of(http(std::nullopt, readable)), readable);

    EXPECT_EQ(texts.of(http(401, readable)), texts.unauthorized());
    EXPECT_EQ(texts.of(http(426, readable)), texts.upgrade());
    EXPECT_EQ(texts.of(http(503, readable)), texts.server());
    EXPECT_EQ(texts.of(http(500, readable)), texts.server());
}

TEST_F(ErrorText, TechnicalMessagesGiveTheTextOfTheStatus)
{
    const std::pair<int, const char *> table[] = {
        {409, "Illuminate\\Database\\QueryException thrown"},
        {409, "An EXCEPTION occurred"},
        {400, "SQLSTATE[23000]: Integrity constraint violation"},
        {403, "Unauthenticated."},
        {422, "The given data was INVALID."},
        {429, "Server Error"},
        {404, "No query results for model [App\\Models\\Conversation] 17"},
        {400, "Error at line 3\nStack trace:\n#0 main"},
    };
    for (const auto &[status, message] : table) {
        const QString text = texts.of(http(status, QString::fromUtf8(message)));
        EXPECT_NE(text, QString::fromUtf8(message)) << message;
        EXPECT_EQ(text, texts.of(http(status))) << message;
    }
    // Blank messages are no messages.
    EXPECT_EQ(texts.of(http(409, QStringLiteral("  \n"))), texts.conflict());
    EXPECT_EQ(texts.of(http(409, QString())), texts.conflict());
}

TEST_F(ErrorText, MessageLengthLimit)
{
    const QString atLimit(NembrixErrorText::maxMessageLength, u'a');
    const QString overLimit(NembrixErrorText::maxMessageLength + 1, u'a');
    EXPECT_EQ(texts.of(http(409, atLimit)), atLimit);
    EXPECT_EQ(texts.of(http(409, overLimit)), texts.conflict());
    EXPECT_EQ(texts.of(http(418, overLimit)), texts.unknown());

    // Characters are counted, not UTF-16 units: 300 emoji are 600 units.
    QString emoji;
    for (int i = 0; i < NembrixErrorText::maxMessageLength; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(texts.of(http(400, emoji)), emoji);
    EXPECT_EQ(texts.of(http(400, emoji + u'!')), texts.unknown());
}

TEST_F(ErrorText, ValidationFieldErrorsComeFirstOneLineEach)
{
    NembrixApiException e = http(422, QStringLiteral("Please fix the form."));
    e.errors.insert(QStringLiteral("email"), {QStringLiteral("  "), QStringLiteral("Taken")});
    e.errors.insert(QStringLiteral("name"), {QStringLiteral("Too short ")});
    // Kept as the service wrote them (not trimmed), blank ones left out.
    EXPECT_EQ(textOf(e), "Taken\nToo short ");

    // In the order the service sent the fields, not sorted by name.
    NembrixApiException ordered = http(422);
    ordered.errors.insert(QStringLiteral("zip"), {QStringLiteral("Zip first")});
    ordered.errors.insert(QStringLiteral("city"), {QStringLiteral("City second")});
    ordered.errors.insert(QStringLiteral("zip"), {QStringLiteral("Zip still first")});
    EXPECT_EQ(textOf(ordered), "Zip still first\nCity second");

    NembrixApiException blank = http(422, QStringLiteral("Please fix the form."));
    blank.errors.insert(QStringLiteral("email"), {QStringLiteral(" "), QString()});
    blank.errors.insert(QStringLiteral("name"), {});
    EXPECT_EQ(textOf(blank), "Please fix the form.");
    blank.message = QStringLiteral("the given data was invalid.");
    EXPECT_EQ(texts.of(blank), texts.validation());

    // Field errors of another status are not shown.
    NembrixApiException conflict = http(409);
    conflict.errors.insert(QStringLiteral("email"), {QStringLiteral("Taken")});
    EXPECT_EQ(texts.of(conflict), texts.conflict());
}

TEST_F(ErrorText, AnyOtherErrorIsUnknown)
{
    EXPECT_EQ(texts.of(std::runtime_error("socket closed")), texts.unknown());
    EXPECT_EQ(texts.of(std::make_exception_ptr(std::logic_error("bug"))), texts.unknown());
    EXPECT_EQ(texts.of(std::make_exception_ptr(42)), texts.unknown());
    EXPECT_EQ(texts.of(std::exception_ptr()), texts.unknown());

    // An API failure reached through its base type or a caught pointer is still read.
    const NembrixApiException offline = failure(NembrixApiFailure::offline);
    const std::exception &base = offline;
    EXPECT_EQ(texts.of(base), texts.offline());
    EXPECT_EQ(texts.of(std::make_exception_ptr(http(404))), texts.notFound());
    try {
        throw http(422, QStringLiteral("Name too short"));
    } catch (...) {
        EXPECT_EQ(texts.of(std::current_exception()).toStdString(), "Name too short");
    }
}

} // namespace
