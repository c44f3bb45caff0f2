#include "nembrix_ai/features/conversations/fold_for_search.h"

#include <unicode/ustring.h>

#include <array>
#include <numeric>
#include <string_view>
#include <vector>

namespace {

constexpr char16_t firstKey = 0x00DF;
constexpr char16_t lastKey = 0x017E;

// The folded letters by lower-case character; every key lies between ß and ž.
constexpr auto foldTable = [] {
    std::array<const char *, lastKey - firstKey + 1> table{};
    const auto put = [&table](const char *to, std::initializer_list<char16_t> keys) {
        for (const char16_t key : keys) table[key - firstKey] = to;
    };
    put("a", {0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x0101});
    put("c", {0x00E7, 0x010D, 0x0107});
    put("e", {0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0113, 0x0119});
    put("g", {0x011F, 0x0123});
    put("i", {0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0131, 0x012B});
    put("k", {0x0137});
    put("l", {0x013C, 0x0142});
    put("n", {0x00F1, 0x0144, 0x0146});
    put("o", {0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F8, 0x014D});
    put("s", {0x015F, 0x0161, 0x015B});
    put("ss", {0x00DF});
    put("u", {0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x016B, 0x016F});
    put("y", {0x00FD, 0x00FF});
    put("z", {0x017E, 0x017A, 0x017C});
    return table;
}();

constexpr char16_t combiningDotAbove = 0x0307;

// Most titles are plain ASCII: lower-cased by hand, nothing else applies to them.
bool foldAscii(const QString &text, QString &out) {
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i)
        if (in[i] >= 0x80) return false;
    out.resize(n);
    char16_t *w = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i) w[i] = in[i] >= u'A' && in[i] <= u'Z' ? char16_t(in[i] + 32) : in[i];
    return true;
}

QString lowerCaseRoot(const QString &text) {
    // Lower-casing grows a text by at most three times (İ gives two code units, some give three).
    QString lower(text.size() * 3, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(reinterpret_cast<UChar *>(lower.data()), int32_t(lower.size()),
                                        reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()),
                                        "", &status);
    if (U_FAILURE(status)) return text.toLower(); // not reached for valid sizes; Qt's mapping is a fair fallback
    lower.truncate(length);
    return lower;
}

} // namespace

QString foldForSearch(const QString &text) {
    QString out;
    if (foldAscii(text, out)) return out;

    const QString lower = lowerCaseRoot(text);
    out = QString(lower.size() * 2, Qt::Uninitialized); // "ß" is the only key that grows, to two
    char16_t *w = reinterpret_cast<char16_t *>(out.data());
    qsizetype n = 0;
    // Every key is a single BMP character, so surrogates (paired or not) pass unchanged.
    for (const QChar qc : lower) {
        const char16_t c = qc.unicode();
        if (c == combiningDotAbove) continue;
        if (c >= firstKey && c <= lastKey) {
            if (const char *to = foldTable[c - firstKey]) {
                for (const char *p = to; *p; ++p) w[n++] = char16_t(*p);
                continue;
            }
        }
        w[n++] = c;
    }
    out.truncate(n);
    return out;
}

QString FoldCache::fold(const QString &text) {
    const auto found = folded_.constFind(text);
    if (found != folded_.cend()) return found.value();
    if (folded_.size() >= capacity_) folded_.clear();
    QString folded = foldForSearch(text);
    folded_.insert(text, folded);
    return folded;
}

bool matchesSearch(const QString &query, const QString &displayTitle) {
    const QString folded = foldForSearch(query.trimmed());
    return folded.isEmpty() || foldForSearch(displayTitle).contains(folded);
}

void FoldCache::clear() {
    folded_.clear();
    list_ = {};
    titles_.clear();
    lastQuery_.clear();
    lastMatches_.clear();
}

const std::vector<QString> &FoldCache::titlesOf(const QList<ConversationSummary> &rows,
                                                const ConversationTitleOf &titleOf) {
    if (rows.constData() == list_.constData() && rows.size() == list_.size() && qsizetype(titles_.size()) == rows.size())
        return titles_;
    list_ = rows;
    lastQuery_.clear();
    lastMatches_.clear();
    titles_.clear();
    titles_.reserve(size_t(rows.size()));
    for (const ConversationSummary &row : rows) titles_.push_back(fold(titleOf(row)));
    return titles_;
}

std::vector<qsizetype> searchPositions(const QList<ConversationSummary> &conversations, const QString &query,
                                       const ConversationTitleOf &titleOf, FoldCache &folds) {
    const QString folded = foldForSearch(query.trimmed());
    std::vector<qsizetype> matching;
    if (folded.isEmpty()) {
        matching.resize(size_t(conversations.size()));
        std::iota(matching.begin(), matching.end(), qsizetype(0));
        return matching;
    }
    const std::vector<QString> &titles = folds.titlesOf(conversations, titleOf);
    // Titles are short: a plain search beats the set-up of Qt's for longer needles.
    const std::u16string_view needle(reinterpret_cast<const char16_t *>(folded.constData()), size_t(folded.size()));
    const auto holds = [&needle](const QString &title) {
        return std::u16string_view(reinterpret_cast<const char16_t *>(title.constData()), size_t(title.size()))
                   .find(needle) != std::u16string_view::npos;
    };
    // A title that holds the longer query holds the shorter one too: only the previous matches
    // can match now.
    if (!folds.lastQuery_.isEmpty() && folded.contains(folds.lastQuery_)) {
        for (const qsizetype i : folds.lastMatches_)
            if (holds(titles[size_t(i)])) matching.push_back(i);
    } else {
        for (qsizetype i = 0; i < conversations.size(); ++i)
            if (holds(titles[size_t(i)])) matching.push_back(i);
    }
    folds.lastQuery_ = folded;
    folds.lastMatches_ = matching;
    return matching;
}

QList<ConversationSummary> searchConversations(const QList<ConversationSummary> &conversations, const QString &query,
                                               const ConversationTitleOf &titleOf, FoldCache &folds) {
    if (foldForSearch(query.trimmed()).isEmpty()) return conversations;
    QList<ConversationSummary> found;
    const std::vector<qsizetype> matching = searchPositions(conversations, query, titleOf, folds);
    found.reserve(qsizetype(matching.size()));
    for (const qsizetype i : matching) found.append(conversations[i]);
    return found;
}
