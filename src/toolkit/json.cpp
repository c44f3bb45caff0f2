#include "toolkit/json.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace toolkit::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape (backslash, "u", four hex digits) at `at`, or -1.
int escapedUnit(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hexDigit(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of the number literal at `at` by the strict grammar, or 0 when there is none.
size_t numberLength(std::string_view text, size_t at) {
    const size_t n = text.size();
    size_t i = at;
    const auto digits = [&] {
        const size_t start = i;
        while (i < n && isDigit(text[i])) ++i;
        return i - start;
    };
    if (i < n && text[i] == '-') ++i;
    if (i < n && text[i] == '0') ++i;
    else if (i >= n || !isDigit(text[i]) || digits() == 0) return 0;
    if (i < n && text[i] == '.') {
        ++i;
        if (digits() == 0) return 0;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    return i - at;
}

// For a literal out of the range of a double: whether it is too large rather than too small.
bool isHuge(std::string_view literal) {
    const size_t e = literal.find_first_of("eE");
    const std::string_view mantissa = literal.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        const char *first = literal.data() + e + 1;
        const char *last = literal.data() + literal.size();
        const bool negative = *first == '-';
        if (*first == '+' || *first == '-') ++first;
        const auto [end, ec] = std::from_chars(first, last, exponent);
        if (ec == std::errc::result_out_of_range) return !negative;
        if (negative) exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    const size_t intEnd = point == std::string_view::npos ? mantissa.size() : point;
    for (size_t k = 0; k < mantissa.size(); ++k) {
        if (mantissa[k] < '1' || mantissa[k] > '9') continue;
        const long long power = k < intEnd ? static_cast<long long>(intEnd - 1 - k)
                                           : -static_cast<long long>(k - intEnd);
        return power + exponent > 0;
    }
    return false; // only zeros
}

bool overflowsDouble(std::string_view literal) {
    // Without an exponent, a literal shorter than the largest double's 309 digits always fits.
    if (literal.size() < 300 && literal.find_first_of("eE") == std::string_view::npos) return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    return ec == std::errc::result_out_of_range && isHuge(literal);
}

// One pass over the text before the strict parser reads it: refuses nesting deeper than
// maxDepth, and rewrites escaped lone surrogates and numbers too large for a double,
// which would otherwise fail the whole text. `rewritten` is filled only when something
// was rewritten.
bool prepare(std::string_view text, std::optional<std::string> &rewritten) {
    const size_t n = text.size();
    size_t copied = 0; // text before this index is already in `rewritten`
    const auto replace = [&](size_t at, size_t length, std::string_view with) {
        if (!rewritten) rewritten.emplace().reserve(n + 16);
        rewritten->append(text.substr(copied, at - copied));
        rewritten->append(with);
        copied = at + length;
    };
    int depth = 0;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n;) {
                const char s = text[i];
                if (s == '"') {
                    ++i;
                    break;
                }
                if (s != '\\') {
                    ++i;
                    continue;
                }
                const int unit = escapedUnit(text, i);
                if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, i + 6))) {
                    i += 12;
                } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                    replace(i, 6, "\\uFFFD");
                    i += 6;
                } else {
                    i += 2; // any other escape; a malformed one is left to the parser to refuse
                }
            }
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
            ++i;
        } else if (c == ']' || c == '}') {
            --depth;
            ++i;
        } else if (c == '-' || isDigit(c)) {
            const size_t length = numberLength(text, i);
            if (length == 0) {
                ++i;
                continue;
            }
            if (overflowsDouble(text.substr(i, length)))
                replace(i, length, c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308");
            i += length;
        } else {
            ++i;
        }
    }
    if (rewritten) rewritten->append(text.substr(std::min(copied, n)));
    return true;
}

// Builds the value as the library's own reader does, except that a member is appended to its
// object without the library's search for a member of the same name, which makes an object of
// n members cost n² (a second for 30,000); a name seen before is found through an index made once
// an object grows past a few members. A repeated name keeps its first place and its last value.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return put(Json(value)); }
    bool string(string_t &value) { return put(Json(std::move(value))); }
    bool binary(binary_t &value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool key(string_t &name) {
        Frame &frame = frames_.back();
        Members &members = frame.value->get_ref<Json::object_t &>();
        if (const std::optional<size_t> at = frame.find(members, name)) {
            frame.slot = &members[*at].second;
            return true;
        }
        if (frame.index) frame.index->emplace(name, members.size());
        members.emplace_back(std::move(name), nullptr);
        frame.slot = &members.back().second;
        if (!frame.index && members.size() > kIndexedFrom) frame.makeIndex(members);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    using Members = Json::object_t::Container;
    static constexpr size_t kIndexedFrom = 16;

    struct Frame {
        Json *value;
        Json *slot = nullptr; // where the value after an object's key goes
        std::optional<std::unordered_map<std::string, size_t>> index{};

        std::optional<size_t> find(const Members &members, const std::string &name) const {
            if (index) {
                const auto it = index->find(name);
                return it == index->end() ? std::nullopt : std::optional<size_t>(it->second);
            }
            for (size_t i = 0; i < members.size(); ++i)
                if (members[i].first == name) return i;
            return std::nullopt;
        }
        void makeIndex(const Members &members) {
            index.emplace();
            for (size_t i = 0; i < members.size(); ++i) index->emplace(members[i].first, i);
        }
    };

    // Places a value where the innermost container takes its next one (no container: the root).
    // Pointers into a container stay valid: only the innermost one grows.
    Json *place(Json &&value) {
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame &frame = frames_.back();
        if (frame.value->is_array()) {
            Json::array_t &items = frame.value->get_ref<Json::array_t &>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *frame.slot = std::move(value);
        return frame.slot;
    }
    bool put(Json &&value) {
        place(std::move(value));
        return true;
    }
    bool open(Json &&container) {
        frames_.push_back(Frame{place(std::move(container))});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    std::vector<Frame> frames_;
};

} // namespace

std::optional<Json> parse(std::string_view text) {
    std::optional<std::string> rewritten;
    if (!prepare(text, rewritten)) return std::nullopt;
    const std::string_view input = rewritten ? std::string_view(*rewritten) : text;
    Builder builder;
    if (!Json::sax_parse(input.begin(), input.end(), &builder)) return std::nullopt;
    return std::move(builder.root);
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

std::optional<QString> trimmedString(const Json *value) {
    if (!value) return std::nullopt;
    std::optional<QString> text = string(*value);
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QString> trimmedStringMember(const Json &value, std::string_view key) {
    return trimmedString(member(value, key));
}

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(dump(value));
}

} // namespace toolkit::json
