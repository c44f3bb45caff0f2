#include "toolkit/json.h"

namespace toolkit::json {

std::optional<Json> parse(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> parse(const QByteArray &text) {
    return parse(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

std::string dump(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QByteArray dumpBytes(const Json &value) {
    const std::string s = dump(value);
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

const Json *member(const Json &value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end()) return nullptr;
    return &*it;
}

bool isNullMember(const Json &value, std::string_view key) {
    const Json *m = member(value, key);
    return m && m->is_null();
}

std::optional<QString> string(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}

std::optional<QString> stringMember(const Json &value, std::string_view key) {
    const Json *m = member(value, key);
    if (!m) return std::nullopt;
    return string(*m);
}

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(dump(value));
}

} // namespace toolkit::json
