#include "nembrix_kit/session/nembrix_credential.h"

#include <QRegularExpression>

namespace {

// ISO-8601 date and time: a date, then optionally a time with seconds and a
// fraction of any length (kept to the millisecond), and an offset or "Z".
// Without an offset the time is local, as elsewhere in the app.
std::optional<QDateTime> parseIsoDateTime(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int msec = 0;
    if (!m.captured(7).isEmpty()) msec = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    bool nextDay = false;
    if (hour == 24 && minute == 0 && second == 0 && msec == 0) {
        hour = 0;
        nextDay = true;
    }
    const QTime time(hour, minute, second, msec);
    if (!time.isValid()) return std::nullopt;
    const QString zone = m.captured(8);
    QDateTime result;
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        result = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!result.isValid()) return std::nullopt;
    if (nextDay) result = result.addDays(1);
    return result.toUTC();
}

} // namespace

NembrixCredential::NembrixCredential(QString accessToken, std::optional<QString> accountId,
                                     std::optional<QString> refreshToken, std::optional<QDateTime> expiresAt)
    : accessToken(std::move(accessToken)), accountId(std::move(accountId)),
      refreshToken(std::move(refreshToken)), expiresAt(std::move(expiresAt)) {
    if (this->expiresAt) this->expiresAt = this->expiresAt->toUTC();
}

NembrixCredentialPtr NembrixCredential::make(QString accessToken, std::optional<QString> accountId,
                                             std::optional<QString> refreshToken,
                                             std::optional<QDateTime> expiresAt) {
    return std::make_shared<const NembrixCredential>(std::move(accessToken), std::move(accountId),
                                                     std::move(refreshToken), std::move(expiresAt));
}

Json NembrixCredential::toJson() const {
    Json json = Json::object();
    json["access_token"] = accessToken.toStdString();
    if (accountId) json["account_id"] = accountId->toStdString();
    if (refreshToken) json["refresh_token"] = refreshToken->toStdString();
    // QDateTime keeps milliseconds, so the microsecond digits are never needed.
    if (expiresAt && expiresAt->isValid())
        json["expires_at"] = expiresAt->toUTC().toString(Qt::ISODateWithMs).toStdString();
    return json;
}

NembrixCredentialPtr NembrixCredential::fromJson(const Json &value) {
    if (!value.is_object()) return nullptr;
    const auto accessToken = toolkit::json::stringMember(value, "access_token");
    if (!accessToken) return nullptr;

    // A text, or nothing (absent or null); any other type spoils the whole value.
    bool ok = true;
    auto optionalText = [&](std::string_view key) -> std::optional<QString> {
        const Json *member = toolkit::json::member(value, key);
        if (!member || member->is_null()) return std::nullopt;
        if (!member->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return toolkit::json::string(*member);
    };
    auto accountId = optionalText("account_id");
    auto refreshToken = optionalText("refresh_token");
    if (!ok) return nullptr;

    std::optional<QDateTime> expiresAt;
    if (const auto text = toolkit::json::stringMember(value, "expires_at")) expiresAt = parseIsoDateTime(*text);

    return make(*accessToken, std::move(accountId), std::move(refreshToken), std::move(expiresAt));
}

QString NembrixCredential::toString() const {
    return QStringLiteral("NembrixCredential(account: ") + (accountId ? *accountId : QStringLiteral("null"))
           + QLatin1Char(')');
}
