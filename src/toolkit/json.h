#pragma once
// Tolerant access to service JSON. ordered_json keeps member order and exact
// 64-bit integers; nothing here throws on malformed data.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace toolkit::json {

// Deepest nesting of arrays and objects that parse() accepts. Copying, comparing and
// writing a value recurse once per level, so deeper text is refused before it is built.
inline constexpr int maxDepth = 512;

// Parses UTF-8 JSON text; nullopt when it is not valid JSON or nests deeper than maxDepth.
// Every text from outside (service replies, stream events, tool servers) is read here.
// Two things the strict grammar refuses are read instead of failing the whole text:
// an escaped lone surrogate becomes U+FFFD, and a number beyond the range of a double
// becomes the largest finite value of its sign.
std::optional<Json> parse(std::string_view text);
std::optional<Json> parse(const QByteArray &text);

// Compact JSON text (UTF-8); invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json &value);
QByteArray dumpBytes(const Json &value);

// The member `key` of an object, or nullptr when `value` is not an object or lacks it.
const Json *member(const Json &value, std::string_view key);

// True only when the member exists (it may hold null).
inline bool has(const Json &value, std::string_view key) { return member(value, key) != nullptr; }
// True when the member exists and holds null.
bool isNullMember(const Json &value, std::string_view key);

inline bool isInteger(const Json &v) { return v.is_number_integer(); } // signed or unsigned
inline bool isDouble(const Json &v) { return v.is_number_float(); }

// The text of a string value, else nullopt.
std::optional<QString> string(const Json &value);
std::optional<QString> stringMember(const Json &value, std::string_view key);
// The text of a string without surrounding white space; nullopt when absent, not a string or blank.
std::optional<QString> trimmedString(const Json *value);
std::optional<QString> trimmedStringMember(const Json &value, std::string_view key);

// The text form of any value: strings as they are, other values as compact JSON.
QString textOf(const Json &value);

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

} // namespace toolkit::json
