#include "nembrix_kit/api/nembrix_http.h"

void NembrixHeaders::set(const QString &name, const QString &value) {
    for (auto &entry : entries_) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry = {name, value};
            return;
        }
    }
    entries_.append({name, value});
}

std::optional<QString> NembrixHeaders::value(const QString &name) const {
    for (const auto &entry : entries_)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return entry.second;
    return std::nullopt;
}

QString NembrixRequest::toString() const {
    return method + QLatin1Char(' ') + uri.toString(QUrl::FullyEncoded);
}

std::optional<QString> NembrixResponse::header(const QString &lowerName) const {
    for (const auto &entry : headers)
        if (entry.first.compare(lowerName, Qt::CaseInsensitive) == 0) return entry.second;
    return std::nullopt;
}

QString NembrixResponse::bodyText() const {
    return QString::fromUtf8(bodyBytes); // malformed sequences become U+FFFD
}

NembrixDecoded NembrixResponse::decoded() const {
    if (bodyBytes.isEmpty()) return std::monostate{};
    const QString text = bodyText();
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('{') || text.at(i) == QLatin1Char('['))) {
        if (auto value = toolkit::json::parse(text.toUtf8())) return std::move(*value);
    }
    return text;
}
