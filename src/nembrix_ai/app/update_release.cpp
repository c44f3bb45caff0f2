#include "nembrix_ai/app/update_release.h"

#include <QRegularExpression>

#include <limits>

namespace tj = toolkit::json;

QString UpdateRelease::label() const {
    return version + QLatin1Char('+') + QString::number(build);
}

std::optional<UpdateRelease> UpdateRelease::parse(const Json &json, const QString &platform) {
    if (!json.is_object()) return std::nullopt;

    // The version names the installer file and is shown to the user, so only a
    // plain version text is taken: no separators, quotes, colons or spaces.
    // Anchored with \A and \z: "$" would let a trailing newline through.
    static const QRegularExpression versionRule(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z.+-]{1,64}")));
    const std::optional<QString> version = tj::stringMember(json, "version");
    if (!version || !versionRule.match(*version).hasMatch()) return std::nullopt;

    const Json *build = tj::member(json, "build");
    if (!build || !tj::isInteger(*build)) return std::nullopt;
    if (build->is_number_unsigned()
        && build->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return std::nullopt;

    const Json *entry = tj::member(json, tj::toStd(platform));
    if (!entry || !entry->is_object()) return std::nullopt;

    const Json *urlValue = tj::member(*entry, "url");
    const QUrl url(urlValue ? tj::textOf(*urlValue) : QString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;

    static const QRegularExpression digestRule(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    const Json *digestValue = tj::member(*entry, "sha256");
    const QString sha256 = (digestValue ? tj::textOf(*digestValue) : QString()).toLower();
    if (!digestRule.match(sha256).hasMatch()) return std::nullopt;

    UpdateRelease release;
    release.version = *version;
    release.build = build->get<qint64>();
    release.url = url;
    release.sha256 = sha256;
    return release;
}
