/*
 * Turns text keys into user interface text in one of nine languages. The constant tables are
 * copied into hashes one language at a time, on first request, and those hashes are shared by the
 * AppStrings objects that point at them. An AppStrings object pairs a language code with a hash,
 * and t() does the real work: it looks up the key, falls back to English, picks plural forms and
 * fills placeholders. The named methods choose a key and pass it to t() with their values. One
 * application-wide object can be installed with setCurrent(); of() and current() then return it
 * ahead of a widget's locale or the English default.
 */
#include "nembrix_ai/l10n/app_strings.h"

#include "nembrix_ai/l10n/app_string_tables.h"
#include "nembrix_kit/format/nembrix_plural.h"

#include <QWidget>

#include <atomic>
#include <mutex>

namespace {

using app_strings_detail::kAppStringLanguages;

// The version of the Blender add-on that the setup steps name, and the port
// the SketchUp extension must listen on.
constexpr auto kBlenderAddonVersion = "2.3.4";
// Kept as an int, so t() handles it as a whole number: the text goes through plural selection, and
// the port is written as plain digits, "9877", with no thousands separator.
constexpr int kSketchupPort = 9877;

// The nine tables as hashes, each built once when its language is first asked for (a program
// shows one or two of them).
class Tables {
public:
    // The function-local static is created on the first call, and C++ guarantees that this happens
    // once even when several threads arrive together. Creating it fills no hash; that work waits
    // for of(). The object is handed out as const, which is why the members filled later are
    // mutable.
    static const Tables& instance() {
        static const Tables tables;
        return tables;
    }

    // nullptr for a code without a table.
    const AppStrings::Table* of(const QString& code) const {
        // The index found here is used for three arrays at once: the language list, the hashes and
        // the once flags. The match is exact and case sensitive, so "de" is found while "DE" and
        // "de_AT" are not; forLocale() reduces a locale to its bare language code before it asks.
        for (std::size_t i = 0; i < kAppStringLanguages.size(); ++i) {
            if (code != QLatin1String(kAppStringLanguages[i].code)) continue;
            // The flag belongs to one language, so two threads that ask for the same language wait
            // for a single build, while requests for different languages do not hold each other
            // up. If the build throws, the flag stays unset and the next request runs it again.
            std::call_once(built_[i], [&] {
                AppStrings::Table& table = tables_[i];
                // Room for all 375 entries is made up front, so the hash does not have to grow and
                // rehash while it is filled.
                table.reserve(int(app_strings_detail::kAppStringCount));
                // Keys are ASCII, so Latin-1 decoding gives them unchanged, while texts need UTF-8
                // for letters outside ASCII. insert() replaces an existing entry, so if a key
                // stood twice in a table the later text would win.
                for (const auto& entry : *kAppStringLanguages[i].table) {
                    table.insert(QString::fromLatin1(entry.key), QString::fromUtf8(entry.text));
                }
                // Counted after the fill and inside the once block, so a language adds one to the
                // count however often it is asked for, and a table still being filled is not
                // counted yet.
                ++built_count_;
            });
            // The address points into an array owned by the static object, so it does not move and
            // stays valid until static objects are destroyed at program exit. AppStrings objects
            // rely on this, as they keep the bare pointer.
            return &tables_[i];
        }
        // Callers use this result to choose English: the constructor swaps in the English hash,
        // and forLocale() swaps the whole language.
        return nullptr;
    }
    // The result of of() is dereferenced without a check, which holds because "en" is in
    // kAppStringLanguages. The English entry must stay in that list, since the constructor and t()
    // both use this as their fallback.
    const AppStrings::Table& english() const { return *of(QStringLiteral("en")); }
    // Reads the counter without touching the once flags, so asking for the count does not cause a
    // build.
    std::size_t built() const { return built_count_.load(); }

private:
    // Position i belongs to the language at position i of kAppStringLanguages; the array sizes are
    // taken from that list, so a new language gets its slot and flag automatically. The hashes
    // start empty and are filled from the const method of().
    mutable std::array<AppStrings::Table, kAppStringLanguages.size()> tables_;
    mutable std::array<std::once_flag, kAppStringLanguages.size()> built_;
    // Atomic because different languages may be built on different threads at the same time, each
    // under its own flag, and both then add to this one number.
    mutable std::atomic<std::size_t> built_count_{0};
};

// Answers the same question as Tables::of() but without building a hash. t() uses it to decide
// whether a language code may be used for plural rules.
bool hasTable(const QString& code) {
    for (const auto& language : kAppStringLanguages)
        if (code == QLatin1String(language.code)) return true;
    return false;
}

// Decides which parameters of t() count as quantities and so go through plural selection. Only the
// stored type matters, not the content: the int 1 qualifies, while the string "1", a double and a
// bool do not. A caller that wants plural forms must therefore pass an integer, not a number
// already turned into text.
bool isWholeNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Writes a parameter value the way it appears in the text. Integers become plain digits without
// grouping, so 12500 gives "12500" in each language; a caller that wants separators must format
// the number and pass a string.
QString textOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    // Unsigned types have their own branch because a 64-bit unsigned value can be larger than a
    // signed one can hold; going through toLongLong() would not keep such a value.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    default:
        // Strings come back unchanged. An invalid QVariant, or a type that has no conversion to a
        // string, gives an empty string, so its placeholder simply disappears from the text.
        return value.toString();
    }
}

// Holds the application-wide strings and is empty until setCurrent() is called. It returns a
// reference, so setCurrent(), clearCurrent(), of() and current() all work on the same optional. As
// a function-local static it exists by the time of the first use, whatever the order in which
// other static objects start.
std::optional<AppStrings>& installed() {
    static std::optional<AppStrings> strings;
    return strings;
}

}  // namespace

// Gives 0 until some language has been asked for, as creating the Tables object builds nothing.
// Note that a language without its own text still leads to the English table being built.
std::size_t app_strings_detail::builtTableCount() { return Tables::instance().built(); }

// Keeps the code exactly as given, even when it has no table. With "ja", for example,
// languageCode_ stays "ja" while the texts come from the English hash; t() notices that "ja" has
// no table and uses the English plural rules for them. Both members are initialized from the
// parameter, so the order in which they are declared does not matter.
AppStrings::AppStrings(const QString& languageCode)
    : languageCode_(languageCode), table_(Tables::instance().of(languageCode)) {
    // The English hash is built here only if nothing has asked for it before; a language that has
    // its own table does not need it until a key is missing there.
    if (table_ == nullptr) table_ = &Tables::instance().english();
}

// Uses a table supplied by the caller in place of the built one. Only its address is kept, so the
// table must outlive this object and also its copies, including one installed with setCurrent().
// Keys missing from it are still looked up in the built-in English table.
AppStrings::AppStrings(const QString& languageCode, const Table& table)
    : languageCode_(languageCode), table_(&table) {}

// Picks the language for a locale. German as used in Austria gives "de" and so the German table;
// Japanese gives "ja", which has no table, and ends in English.
AppStrings AppStrings::forLocale(const QLocale& locale) {
    // languageToCode gives the current code of the language, so deprecated
    // codes, the country and the script do not matter.
    const QString code = QLocale::languageToCode(locale.language());
    // Asking of() rather than hasTable() already builds the hash, which the constructor then finds
    // ready.
    if (Tables::instance().of(code) != nullptr) return AppStrings(code);
    // Here the code itself becomes "en", unlike in the constructor, which would keep an unknown
    // code. The returned object is therefore English in its code as well as in its texts.
    return AppStrings(QStringLiteral("en"));
}

// Finds the strings for a widget in a fixed order: the installed object first, then the widget's
// own locale, then English. An installed language thus overrides the locales of all widgets. The
// result is returned by value, so a caller that keeps it does not see a later setCurrent().
AppStrings AppStrings::of(const QWidget* widget) {
    if (installed()) return *installed();
    // The null check lets code without a widget at hand call this too. QWidget::locale() follows
    // the parent widget unless a locale was set on the widget itself.
    if (widget != nullptr) return forLocale(widget->locale());
    return AppStrings(QStringLiteral("en"));
}

// For code that has no widget. Without an installed object this gives English and does not consult
// the system locale, so it can differ from of() with a widget whose locale is, say, French.
AppStrings AppStrings::current() {
    return installed() ? *installed() : AppStrings(QStringLiteral("en"));
}

// Stores a copy and replaces any earlier one. Texts fetched before are finished strings and do not
// change, so whatever shows them has to ask again after a language switch.
void AppStrings::setCurrent(const AppStrings& strings) { installed() = strings; }

// Undoes setCurrent(): of() goes back to the widget's locale and current() to English. Calling it
// when nothing is installed does no harm, since resetting an empty optional changes nothing.
void AppStrings::clearCurrent() { installed().reset(); }

// Builds the list anew on each call from the language codes alone, in the order of
// kAppStringLanguages, without building a hash. The locales are made from bare codes such as "pl",
// so the country in them is the one Qt picks for that language, not a choice made here.
QList<QLocale> AppStrings::supportedLocales() {
    QList<QLocale> locales;
    for (const auto& language : kAppStringLanguages) {
        locales.append(QLocale(QString::fromLatin1(language.code)));
    }
    return locales;
}

// Arabic is the one language in the table list that is written from right to left. The comparison
// is exact, so a code with a country such as "ar_EG" gives false. Adding another such language,
// Hebrew for instance, needs a change here as well as a new table.
bool AppStrings::isRightToLeftLanguage(const QString& languageCode) {
    return languageCode == u"ar";
}

// Translates the yes or no of isRightToLeft() into the enum that Qt takes for widget and
// application layout.
Qt::LayoutDirection AppStrings::layoutDirection() const {
    return isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

// Looks up a key and fills in its parameters. The search goes from this object's table to the
// built-in English one and ends with the key itself, so an unknown key such as "noSuchKey" appears
// as that word on screen instead of as an empty label. Parameters are worked in afterwards,
// whichever of the three the text came from.
QString AppStrings::t(const QString& key, const Params& params) const {
    auto found = table_->constFind(key);
    QString text;
    // Counts take the plural rules of the language the text is written in.
    QString language = QStringLiteral("en");
    if (found != table_->constEnd()) {
        // The copy shares its data with the table until it is changed; the replacements below then
        // detach it, so the stored text stays as it was for the next call.
        text = *found;
        // A text found here may still be English, when the language code has no table and the
        // constructor chose the English hash. The code is therefore used for plurals only if it
        // has a table of its own; otherwise "en" stays in place.
        if (hasTable(languageCode_)) language = languageCode_;
    } else {
        // This object's table lacks the key. The variable language keeps the value "en", so a
        // German object that has to show an English text also picks the plural form by English
        // rules, which is what the text was written for.
        const Table& english = Tables::instance().english();
        auto fallback = english.constFind(key);
        // With no English text either, the key is used as the text, and the parameters are still
        // applied to it.
        text = fallback != english.constEnd() ? *fallback : key;
    }
    // Parameters are worked in one after another, each on the result of the one before. With an
    // empty list the text is returned as it was found.
    for (const auto& [name, value] : params) {
        // A count picks its form in the language's plural rules first.
        if (isWholeNumber(value)) text = NembrixPlural::select(text, name, value.toLongLong(), language);
        // Replaces all occurrences of the name in braces: with the name "count" and the value 12,
        // "{count}" becomes "12". The name must match the placeholder exactly, including case. A
        // parameter the text does not mention changes nothing here, and a placeholder without a
        // parameter stays visible, braces included.
        text.replace(u'{' + name + u'}', textOf(value));
    }
    return text;
}

// Raises only the first character and leaves the rest alone, so "write" gives "Write".
// QString::toUpper() does not depend on the user's locale, which matters because suggestGroup()
// and suggestTask() build keys with this: Turkish rules would turn a leading "i" into a dotted
// capital and the key would not be found.
QString AppStrings::capital(const QString& text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Texts with placeholders.

QString AppStrings::showAllLines(int count) const {
    // The count is passed as an int, not as text, so that t() can choose a plural form for it
    // before it writes the digits.
    return t(QStringLiteral("showAllLines"), {{QStringLiteral("count"), count}});
}
QString AppStrings::sourcesMore(int n) const {
    return t(QStringLiteral("sourcesMore"), {{QStringLiteral("n"), n}});
}
// The number of steps picks between two keys. One step has its own text, and 0, 2 and higher
// numbers share receiptSteps.
QString AppStrings::receiptSteps(int n) const {
    if (n == 1) return t(QStringLiteral("receiptStep"));
    // The plural step in t() is still needed for the remaining numbers, since languages such as
    // Polish use different forms for 2 and for 5.
    return t(QStringLiteral("receiptSteps"), {{QStringLiteral("n"), n}});
}
QString AppStrings::receiptTier(const QString& tier) const {
    return t(QStringLiteral("receiptTier"), {{QStringLiteral("tier"), tier}});
}
// The percentage arrives as finished text and is put in as it is; nothing here rounds it or adds a
// sign. Being a string, it also skips plural selection.
QString AppStrings::receiptSaved(const QString& pct) const {
    return t(QStringLiteral("receiptSaved"), {{QStringLiteral("pct"), pct}});
}
// Both values are finished strings, so the caller decides on currency, decimals and separators.
// The placeholders are matched by name, which lets a translation put the amount before or after
// the other value.
QString AppStrings::receiptPrice(const QString& api, const QString& amount) const {
    return t(QStringLiteral("receiptPrice"),
             {{QStringLiteral("api"), api}, {QStringLiteral("amount"), amount}});
}
QString AppStrings::receiptFreeAllowance(const QString& amount) const {
    return t(QStringLiteral("receiptFreeAllowance"), {{QStringLiteral("amount"), amount}});
}
// The duration comes in already written out, as it does for workingElapsed() and
// approvalExpires(). No time is measured or formatted here, so a running display has to call again
// with a new string.
QString AppStrings::workedFor(const QString& time) const {
    return t(QStringLiteral("workedFor"), {{QStringLiteral("time"), time}});
}
QString AppStrings::workingElapsed(const QString& time) const {
    return t(QStringLiteral("workingElapsed"), {{QStringLiteral("time"), time}});
}
QString AppStrings::approvalExpires(const QString& time) const {
    return t(QStringLiteral("approvalExpires"), {{QStringLiteral("time"), time}});
}
QString AppStrings::removeAttachment(const QString& name) const {
    return t(QStringLiteral("removeAttachment"), {{QStringLiteral("name"), name}});
}
// The name is a QVariant, here and in the three connectResult methods, so the caller can hand over
// a value without converting it first. An invalid one leaves an empty space in the sentence where
// the name would be, while an integer would be treated as a count.
QString AppStrings::disconnectConfirm(const QVariant& name) const {
    return t(QStringLiteral("disconnectConfirm"), {{QStringLiteral("name"), name}});
}
QString AppStrings::connectResultConnected(const QVariant& name) const {
    return t(QStringLiteral("connectResultConnected"), {{QStringLiteral("name"), name}});
}
QString AppStrings::connectResultDenied(const QVariant& name) const {
    return t(QStringLiteral("connectResultDenied"), {{QStringLiteral("name"), name}});
}
QString AppStrings::connectResultFailed(const QVariant& name) const {
    return t(QStringLiteral("connectResultFailed"), {{QStringLiteral("name"), name}});
}
QString AppStrings::welcomeBalance(const QString& amount) const {
    return t(QStringLiteral("welcomeBalance"), {{QStringLiteral("amount"), amount}});
}
// The date must already be formatted for the reader. Passing a string keeps t() from having to
// know about dates, but it also means that the language of the date is up to the caller.
QString AppStrings::planPeriodEnd(const QString& date) const {
    return t(QStringLiteral("planPeriodEnd"), {{QStringLiteral("date"), date}});
}
QString AppStrings::bridgePairedAs(const QString& name) const {
    return t(QStringLiteral("bridgePairedAs"), {{QStringLiteral("name"), name}});
}
// The error is put into the sentence as its string form and is not translated, so its language is
// whatever the source of the error used.
QString AppStrings::bridgeServerFailed(const QVariant& error) const {
    return t(QStringLiteral("bridgeServerFailed"), {{QStringLiteral("error"), error}});
}
// The number is an int and takes part in plural selection, so 1 and 4 can lead to different
// wording.
QString AppStrings::bridgeServerRunning(int n) const {
    return t(QStringLiteral("bridgeServerRunning"), {{QStringLiteral("n"), n}});
}
// The version comes from the caller, in contrast to bridgeStep1(), which fills in the fixed
// kBlenderAddonVersion.
QString AppStrings::bridgeBlenderBody(const QString& version) const {
    return t(QStringLiteral("bridgeBlenderBody"), {{QStringLiteral("version"), version}});
}
QString AppStrings::bridgeRhinoBody(const QString& version) const {
    return t(QStringLiteral("bridgeRhinoBody"), {{QStringLiteral("version"), version}});
}
QString AppStrings::bridgeSketchupBody(const QString& version) const {
    return t(QStringLiteral("bridgeSketchupBody"), {{QStringLiteral("version"), version}});
}
QString AppStrings::bridgeAppReachable(const QString& app) const {
    return t(QStringLiteral("bridgeAppReachable"), {{QStringLiteral("app"), app}});
}
// Takes the tools as a single string, so a caller with several names has to join them first.
QString AppStrings::bridgeAllowCodeTools(const QString& tools) const {
    return t(QStringLiteral("bridgeAllowCodeTools"), {{QStringLiteral("tools"), tools}});
}
// The caller passes nothing, because the version is the constant at the top of the file. Changing
// that constant changes this step in all languages whose text holds the {version} placeholder.
QString AppStrings::bridgeStep1() const {
    return t(QStringLiteral("bridgeStep1"),
             {{QStringLiteral("version"), QString::fromLatin1(kBlenderAddonVersion)}});
}
// Uses the same constant as bridgeSketchupUnreachable(), so the setup step and the error text name
// the same port, 9877.
QString AppStrings::bridgeSketchupStep3() const {
    return t(QStringLiteral("bridgeSketchupStep3"), {{QStringLiteral("port"), kSketchupPort}});
}
QString AppStrings::bridgeSketchupUnreachable() const {
    return t(QStringLiteral("bridgeSketchupUnreachable"), {{QStringLiteral("port"), kSketchupPort}});
}
// Versions are passed as strings and so are shown exactly as given: "1.10" stays "1.10", where a
// number would lose its last zero.
QString AppStrings::updateReady(const QString& version) const {
    return t(QStringLiteral("updateReady"), {{QStringLiteral("version"), version}});
}
QString AppStrings::updateDownloading(const QString& version) const {
    return t(QStringLiteral("updateDownloading"), {{QStringLiteral("version"), version}});
}
QString AppStrings::updateUpToDate(const QString& version) const {
    return t(QStringLiteral("updateUpToDate"), {{QStringLiteral("version"), version}});
}
QString AppStrings::quickAskShortcutBody(const QString& shortcut) const {
    return t(QStringLiteral("quickAskShortcutBody"), {{QStringLiteral("shortcut"), shortcut}});
}
// Fills two placeholders by name: the shortcut that was tried and the error text, which is shown
// untranslated as it was received.
QString AppStrings::quickAskShortcutFailed(const QString& shortcut, const QString& error) const {
    return t(QStringLiteral("quickAskShortcutFailed"),
             {{QStringLiteral("shortcut"), shortcut}, {QStringLiteral("error"), error}});
}

// Texts chosen by a service word or a state.

QString AppStrings::freeLimit(const QString& scope) const {
    // The scope is compared exactly. A word other than these two, an empty one included, gets the
    // general text, so a new scope from the service still produces a sensible message.
    if (scope == u"monthly") return t(QStringLiteral("freeLimitMonthly"));
    if (scope == u"stronger") return t(QStringLiteral("freeLimitStronger"));
    return t(QStringLiteral("freeLimitReached"));
}

// Maps the plan code to its display name. The comparison is case sensitive, so "Pro" is not taken
// for "pro" and goes to the general text at the end.
QString AppStrings::planName(const QString& code) const {
    if (code == u"free") return t(QStringLiteral("planFree"));
    if (code == u"plus") return t(QStringLiteral("planPlus"));
    if (code == u"pro") return t(QStringLiteral("planPro"));
    // An unknown plan keeps its code visible: for "team" the word goes into the {code} placeholder
    // of the planOther text.
    return t(QStringLiteral("planOther"), {{QStringLiteral("code"), code}});
}

// An empty result means that there is nothing to tell the user, either because no status is known
// or because the plan is active. The caller should leave the line out in that case and not show an
// empty one.
std::optional<QString> AppStrings::planStatus(const std::optional<QString>& status) const {
    // The test for a missing status must stay first, as reading an empty optional is undefined
    // behavior; the || stops before the comparison when there is no value.
    if (!status || *status == u"active") return std::nullopt;
    if (*status == u"past_due") return t(QStringLiteral("planPastDue"));
    // Spelled with one "l" here, whereas taskStatus() expects "cancelled" with two. The words are
    // compared exactly, so the two spellings are not interchangeable.
    if (*status == u"canceled") return t(QStringLiteral("planCanceled"));
    if (*status == u"incomplete") return t(QStringLiteral("planIncomplete"));
    // A status without a text of its own is returned as the raw word, so it is at least visible to
    // the user.
    return *status;
}

QString AppStrings::taskStatus(const QString& status) const {
    // The map is created once, on the first call, and holds keys rather than finished texts. That
    // way t() runs on each call, and objects of different languages can share the map.
    static const QHash<QString, QString> keys{
        {QStringLiteral("reserved"), QStringLiteral("taskReserved")},
        {QStringLiteral("running"), QStringLiteral("taskRunning")},
        {QStringLiteral("awaiting_approval"), QStringLiteral("taskAwaitingApproval")},
        {QStringLiteral("awaiting_device"), QStringLiteral("taskAwaitingDevice")},
        {QStringLiteral("succeeded"), QStringLiteral("taskSucceeded")},
        {QStringLiteral("failed"), QStringLiteral("taskFailed")},
        {QStringLiteral("cancelled"), QStringLiteral("taskCancelled")},
    };
    auto found = keys.constFind(status);
    // A status that is not in the map is shown as the raw word it came with. The lookup result is
    // itself a key, so it takes a second lookup, in t(), to reach the text.
    return found != keys.constEnd() ? t(*found) : status;
}

QString AppStrings::stepStatus(StepStatus status) const {
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // StepStatus that has no case here.
    switch (status) {
    case StepStatus::ok: return t(QStringLiteral("stepOk"));
    case StepStatus::error: return t(QStringLiteral("stepError"));
    case StepStatus::pending: return t(QStringLiteral("stepPending"));
    case StepStatus::invalid: return t(QStringLiteral("stepInvalid"));
    case StepStatus::unknown: break;
    }
    // Reached for StepStatus::unknown, and also for a number cast to the enum that matches none of
    // the cases, so the method returns a text in either situation.
    return t(QStringLiteral("stepUnknown"));
}

// Only maxSteps is tested, and any other reason gets the budget text. A further StopReason would
// need its own branch, or it would be described as a budget stop.
QString AppStrings::stopReason(StopReason reason) const {
    return t(reason == StopReason::maxSteps ? QStringLiteral("stopMaxSteps")
                                            : QStringLiteral("stopBudget"));
}

// Only write gets the milder wording; any other value is described as destructive. A newly added
// risk level would therefore be shown as the more serious one until it has a branch here.
QString AppStrings::risk(ApprovalRisk risk) const {
    return t(risk == ApprovalRisk::write ? QStringLiteral("riskWrite")
                                         : QStringLiteral("riskDestructive"));
}

// Builds the key from the id: "write" becomes "suggestGroupWrite". If the tables have no such key,
// t() returns the built key itself, so a wrong id shows up as that word on screen.
QString AppStrings::suggestGroup(const QString& id) const {
    return t(QStringLiteral("suggestGroup") + capital(id));
}

// Builds the key from id and number: "write" and 1 give "suggestWrite1". The fixed methods further
// down use the numbers 1 to 5 for each group, starting at 1 and not at 0. The number is not
// checked here; one without a text comes back as the bare key.
QString AppStrings::suggestTask(const QString& id, int number) const {
    return t(QStringLiteral("suggest") + capital(id) + QString::number(number));
}

// Texts without placeholders.

QString AppStrings::appTitle() const { return t(QStringLiteral("appTitle")); }
// These methods tie a key to a name the compiler checks, so a typing mistake in a caller fails to
// build, while a mistake in the key string would only show at run time as the key on screen. A new
// method needs its key in the tables; if only the English one has it, the other languages show the
// English text.
QString AppStrings::conversations() const { return t(QStringLiteral("conversations")); }
QString AppStrings::newConversation() const { return t(QStringLiteral("newConversation")); }
QString AppStrings::untitled() const { return t(QStringLiteral("untitled")); }
QString AppStrings::noConversations() const { return t(QStringLiteral("noConversations")); }
QString AppStrings::loadMore() const { return t(QStringLiteral("loadMore")); }
QString AppStrings::deleteConversation() const { return t(QStringLiteral("deleteConversation")); }
QString AppStrings::deleteConversationConfirm() const { return t(QStringLiteral("deleteConversationConfirm")); }
// The trailing underscore is needed because delete is a reserved word in C++. The key has no
// underscore.
QString AppStrings::delete_() const { return t(QStringLiteral("delete")); }
QString AppStrings::cancel() const { return t(QStringLiteral("cancel")); }
QString AppStrings::close() const { return t(QStringLiteral("close")); }
QString AppStrings::back() const { return t(QStringLiteral("back")); }
QString AppStrings::retry() const { return t(QStringLiteral("retry")); }
QString AppStrings::selectConversation() const { return t(QStringLiteral("selectConversation")); }
QString AppStrings::messageHint() const { return t(QStringLiteral("messageHint")); }
QString AppStrings::send() const { return t(QStringLiteral("send")); }
QString AppStrings::attach() const { return t(QStringLiteral("attach")); }
QString AppStrings::dropHere() const { return t(QStringLiteral("dropHere")); }
QString AppStrings::uploading() const { return t(QStringLiteral("uploading")); }
QString AppStrings::working() const { return t(QStringLiteral("working")); }
QString AppStrings::messageFailed() const { return t(QStringLiteral("messageFailed")); }
QString AppStrings::tryStronger() const { return t(QStringLiteral("tryStronger")); }
QString AppStrings::regenerate() const { return t(QStringLiteral("regenerate")); }
// The same text that receiptSteps() returns for exactly one step; it has no number to fill in.
QString AppStrings::receiptStep() const { return t(QStringLiteral("receiptStep")); }
QString AppStrings::freeRetry() const { return t(QStringLiteral("freeRetry")); }
QString AppStrings::steps() const { return t(QStringLiteral("steps")); }
QString AppStrings::stepModel() const { return t(QStringLiteral("stepModel")); }
QString AppStrings::approvalTitle() const { return t(QStringLiteral("approvalTitle")); }
QString AppStrings::approvalServer() const { return t(QStringLiteral("approvalServer")); }
QString AppStrings::approvalTool() const { return t(QStringLiteral("approvalTool")); }
QString AppStrings::approvalRisk() const { return t(QStringLiteral("approvalRisk")); }
QString AppStrings::approvalArguments() const { return t(QStringLiteral("approvalArguments")); }
QString AppStrings::approve() const { return t(QStringLiteral("approve")); }
QString AppStrings::reject() const { return t(QStringLiteral("reject")); }
// This key and the six after it are the ones taskStatus() chooses from. Renaming one in the tables
// means changing it in both places, as that map holds the keys as plain strings.
QString AppStrings::taskReserved() const { return t(QStringLiteral("taskReserved")); }
QString AppStrings::taskRunning() const { return t(QStringLiteral("taskRunning")); }
QString AppStrings::taskAwaitingApproval() const { return t(QStringLiteral("taskAwaitingApproval")); }
QString AppStrings::taskAwaitingDevice() const { return t(QStringLiteral("taskAwaitingDevice")); }
QString AppStrings::taskSucceeded() const { return t(QStringLiteral("taskSucceeded")); }
QString AppStrings::taskFailed() const { return t(QStringLiteral("taskFailed")); }
QString AppStrings::taskCancelled() const { return t(QStringLiteral("taskCancelled")); }
QString AppStrings::balance() const { return t(QStringLiteral("balance")); }
QString AppStrings::available() const { return t(QStringLiteral("available")); }
// Not the text for a task with the status "reserved": taskStatus() maps that word to the key
// taskReserved, so the two can be worded differently.
QString AppStrings::reserved() const { return t(QStringLiteral("reserved")); }
QString AppStrings::balanceTooLow() const { return t(QStringLiteral("balanceTooLow")); }
QString AppStrings::connections() const { return t(QStringLiteral("connections")); }
QString AppStrings::connect() const { return t(QStringLiteral("connect")); }
QString AppStrings::reconnect() const { return t(QStringLiteral("reconnect")); }
QString AppStrings::disconnect() const { return t(QStringLiteral("disconnect")); }
QString AppStrings::noConnections() const { return t(QStringLiteral("noConnections")); }
QString AppStrings::connectOpened() const { return t(QStringLiteral("connectOpened")); }
QString AppStrings::recipes() const { return t(QStringLiteral("recipes")); }
QString AppStrings::noRecipes() const { return t(QStringLiteral("noRecipes")); }
QString AppStrings::run() const { return t(QStringLiteral("run")); }
QString AppStrings::recipeText() const { return t(QStringLiteral("recipeText")); }
QString AppStrings::required() const { return t(QStringLiteral("required")); }
QString AppStrings::settings() const { return t(QStringLiteral("settings")); }
QString AppStrings::account() const { return t(QStringLiteral("account")); }
QString AppStrings::settingsAssistant() const { return t(QStringLiteral("settingsAssistant")); }
QString AppStrings::settingsAppearance() const { return t(QStringLiteral("settingsAppearance")); }
QString AppStrings::signOut() const { return t(QStringLiteral("signOut")); }
QString AppStrings::setPassword() const { return t(QStringLiteral("setPassword")); }
QString AppStrings::deleteAccount() const { return t(QStringLiteral("deleteAccount")); }
QString AppStrings::deleteAccountHint() const { return t(QStringLiteral("deleteAccountHint")); }
QString AppStrings::attachNotImage() const { return t(QStringLiteral("attachNotImage")); }
QString AppStrings::attachTooLarge() const { return t(QStringLiteral("attachTooLarge")); }
QString AppStrings::attachUnreadable() const { return t(QStringLiteral("attachUnreadable")); }
// The five step texts are also reached through stepStatus(), which picks among the same keys by
// enum value.
QString AppStrings::stepOk() const { return t(QStringLiteral("stepOk")); }
QString AppStrings::stepError() const { return t(QStringLiteral("stepError")); }
QString AppStrings::stepPending() const { return t(QStringLiteral("stepPending")); }
QString AppStrings::stepInvalid() const { return t(QStringLiteral("stepInvalid")); }
QString AppStrings::stepUnknown() const { return t(QStringLiteral("stepUnknown")); }
QString AppStrings::stopMaxSteps() const { return t(QStringLiteral("stopMaxSteps")); }
QString AppStrings::stopBudget() const { return t(QStringLiteral("stopBudget")); }
QString AppStrings::riskWrite() const { return t(QStringLiteral("riskWrite")); }
QString AppStrings::riskDestructive() const { return t(QStringLiteral("riskDestructive")); }
QString AppStrings::approvalExpired() const { return t(QStringLiteral("approvalExpired")); }
QString AppStrings::connectionActive() const { return t(QStringLiteral("connectionActive")); }
QString AppStrings::connectionNeedsReauth() const { return t(QStringLiteral("connectionNeedsReauth")); }
QString AppStrings::connectionRevoked() const { return t(QStringLiteral("connectionRevoked")); }
QString AppStrings::connectionNotConnected() const { return t(QStringLiteral("connectionNotConnected")); }
QString AppStrings::invalidNumber() const { return t(QStringLiteral("invalidNumber")); }
QString AppStrings::approvalClosed() const { return t(QStringLiteral("approvalClosed")); }
QString AppStrings::authInviteOnly() const { return t(QStringLiteral("authInviteOnly")); }
QString AppStrings::authTwoFactor() const { return t(QStringLiteral("authTwoFactor")); }
QString AppStrings::authNotAllowed() const { return t(QStringLiteral("authNotAllowed")); }
QString AppStrings::termsChangedTitle() const { return t(QStringLiteral("termsChangedTitle")); }
QString AppStrings::termsChangedBody() const { return t(QStringLiteral("termsChangedBody")); }
QString AppStrings::authCommerceOff() const { return t(QStringLiteral("authCommerceOff")); }
QString AppStrings::authRegistrationClosed() const { return t(QStringLiteral("authRegistrationClosed")); }
QString AppStrings::welcomeTitle() const { return t(QStringLiteral("welcomeTitle")); }
QString AppStrings::welcomeConnect() const { return t(QStringLiteral("welcomeConnect")); }
QString AppStrings::welcomeConnectButton() const { return t(QStringLiteral("welcomeConnectButton")); }
QString AppStrings::welcomeStart() const { return t(QStringLiteral("welcomeStart")); }
QString AppStrings::noNembrixAccount() const { return t(QStringLiteral("noNembrixAccount")); }
QString AppStrings::modelLabel() const { return t(QStringLiteral("modelLabel")); }
QString AppStrings::modelAuto() const { return t(QStringLiteral("modelAuto")); }
QString AppStrings::modelAutoHint() const { return t(QStringLiteral("modelAutoHint")); }
QString AppStrings::modelVision() const { return t(QStringLiteral("modelVision")); }
QString AppStrings::modelNoTools() const { return t(QStringLiteral("modelNoTools")); }
QString AppStrings::receiptToolsUnavailable() const { return t(QStringLiteral("receiptToolsUnavailable")); }
// Doubles as the general answer of freeLimit() when the scope is neither "monthly" nor "stronger",
// so its wording has to suit a limit of an unknown kind.
QString AppStrings::freeLimitReached() const { return t(QStringLiteral("freeLimitReached")); }
QString AppStrings::freeLimitMonthly() const { return t(QStringLiteral("freeLimitMonthly")); }
QString AppStrings::freeLimitStronger() const { return t(QStringLiteral("freeLimitStronger")); }
QString AppStrings::balanceFree() const { return t(QStringLiteral("balanceFree")); }
QString AppStrings::balanceFreeToday() const { return t(QStringLiteral("balanceFreeToday")); }
QString AppStrings::balancePlan() const { return t(QStringLiteral("balancePlan")); }
QString AppStrings::balanceTopup() const { return t(QStringLiteral("balanceTopup")); }
QString AppStrings::planFree() const { return t(QStringLiteral("planFree")); }
QString AppStrings::planPlus() const { return t(QStringLiteral("planPlus")); }
QString AppStrings::planPro() const { return t(QStringLiteral("planPro")); }
// This text and the next two are what planStatus() gives for "past_due", "canceled" and
// "incomplete".
QString AppStrings::planPastDue() const { return t(QStringLiteral("planPastDue")); }
QString AppStrings::planCanceled() const { return t(QStringLiteral("planCanceled")); }
QString AppStrings::planIncomplete() const { return t(QStringLiteral("planIncomplete")); }
QString AppStrings::euOnly() const { return t(QStringLiteral("euOnly")); }
QString AppStrings::euOnlyBody() const { return t(QStringLiteral("euOnlyBody")); }
QString AppStrings::contentLearning() const { return t(QStringLiteral("contentLearning")); }
QString AppStrings::contentLearningBody() const { return t(QStringLiteral("contentLearningBody")); }
QString AppStrings::copyCode() const { return t(QStringLiteral("copyCode")); }
QString AppStrings::copied() const { return t(QStringLiteral("copied")); }
QString AppStrings::copyReply() const { return t(QStringLiteral("copyReply")); }
QString AppStrings::stop() const { return t(QStringLiteral("stop")); }
QString AppStrings::scrollToBottom() const { return t(QStringLiteral("scrollToBottom")); }
QString AppStrings::theme() const { return t(QStringLiteral("theme")); }
QString AppStrings::themeSystem() const { return t(QStringLiteral("themeSystem")); }
QString AppStrings::themeLight() const { return t(QStringLiteral("themeLight")); }
QString AppStrings::themeDark() const { return t(QStringLiteral("themeDark")); }
QString AppStrings::desktopBridge() const { return t(QStringLiteral("desktopBridge")); }
QString AppStrings::desktopBridgeHint() const { return t(QStringLiteral("desktopBridgeHint")); }
QString AppStrings::bridgeIntro() const { return t(QStringLiteral("bridgeIntro")); }
QString AppStrings::bridgePair() const { return t(QStringLiteral("bridgePair")); }
QString AppStrings::bridgeUnpair() const { return t(QStringLiteral("bridgeUnpair")); }
QString AppStrings::bridgeNotPaired() const { return t(QStringLiteral("bridgeNotPaired")); }
QString AppStrings::bridgePlanRequired() const { return t(QStringLiteral("bridgePlanRequired")); }
QString AppStrings::bridgeConnected() const { return t(QStringLiteral("bridgeConnected")); }
QString AppStrings::bridgeDisconnected() const { return t(QStringLiteral("bridgeDisconnected")); }
QString AppStrings::bridgeConnecting() const { return t(QStringLiteral("bridgeConnecting")); }
QString AppStrings::bridgeIdle() const { return t(QStringLiteral("bridgeIdle")); }
QString AppStrings::bridgeAllowCode() const { return t(QStringLiteral("bridgeAllowCode")); }
QString AppStrings::bridgeAllowCodeBody() const { return t(QStringLiteral("bridgeAllowCodeBody")); }
QString AppStrings::bridgeAllowCodeTitle() const { return t(QStringLiteral("bridgeAllowCodeTitle")); }
QString AppStrings::bridgeAllowCodeWarning() const { return t(QStringLiteral("bridgeAllowCodeWarning")); }
QString AppStrings::bridgeAllow() const { return t(QStringLiteral("bridgeAllow")); }
QString AppStrings::bridgeServerStarting() const { return t(QStringLiteral("bridgeServerStarting")); }
// Has no parameter, in contrast to bridgeAppReachable(), which puts the name of the application
// into its text.
QString AppStrings::bridgeBlenderReachable() const { return t(QStringLiteral("bridgeBlenderReachable")); }
QString AppStrings::bridgeBlenderUnreachable() const { return t(QStringLiteral("bridgeBlenderUnreachable")); }
QString AppStrings::bridgeCheckAgain() const { return t(QStringLiteral("bridgeCheckAgain")); }
QString AppStrings::bridgeLocalFiles() const { return t(QStringLiteral("bridgeLocalFiles")); }
QString AppStrings::bridgeLocalFilesBody() const { return t(QStringLiteral("bridgeLocalFilesBody")); }
QString AppStrings::bridgeWorkspaces() const { return t(QStringLiteral("bridgeWorkspaces")); }
QString AppStrings::bridgeNoWorkspaces() const { return t(QStringLiteral("bridgeNoWorkspaces")); }
QString AppStrings::bridgeAddFolder() const { return t(QStringLiteral("bridgeAddFolder")); }
QString AppStrings::bridgeRemoveFolder() const { return t(QStringLiteral("bridgeRemoveFolder")); }
QString AppStrings::allowOnce() const { return t(QStringLiteral("allowOnce")); }
QString AppStrings::deny() const { return t(QStringLiteral("deny")); }
QString AppStrings::localCommand() const { return t(QStringLiteral("localCommand")); }
QString AppStrings::localFolder() const { return t(QStringLiteral("localFolder")); }
QString AppStrings::localFile() const { return t(QStringLiteral("localFile")); }
QString AppStrings::localNewFile() const { return t(QStringLiteral("localNewFile")); }
QString AppStrings::localChanges() const { return t(QStringLiteral("localChanges")); }
QString AppStrings::localNoChanges() const { return t(QStringLiteral("localNoChanges")); }
QString AppStrings::localOtherDevice() const { return t(QStringLiteral("localOtherDevice")); }
QString AppStrings::localOutside() const { return t(QStringLiteral("localOutside")); }
QString AppStrings::localUnreadable() const { return t(QStringLiteral("localUnreadable")); }
QString AppStrings::localMissing() const { return t(QStringLiteral("localMissing")); }
QString AppStrings::localEditFails() const { return t(QStringLiteral("localEditFails")); }
QString AppStrings::updateTitle() const { return t(QStringLiteral("updateTitle")); }
QString AppStrings::updateChecking() const { return t(QStringLiteral("updateChecking")); }
QString AppStrings::updateRestart() const { return t(QStringLiteral("updateRestart")); }
QString AppStrings::updateOpenInstaller() const { return t(QStringLiteral("updateOpenInstaller")); }
// Takes no error detail, unlike bridgeServerFailed(), so a caller that wants to show the cause has
// to do so separately.
QString AppStrings::updateFailed() const { return t(QStringLiteral("updateFailed")); }
QString AppStrings::updateCheck() const { return t(QStringLiteral("updateCheck")); }
QString AppStrings::desktopTitle() const { return t(QStringLiteral("desktopTitle")); }
QString AppStrings::closeToTray() const { return t(QStringLiteral("closeToTray")); }
QString AppStrings::closeToTrayBody() const { return t(QStringLiteral("closeToTrayBody")); }
QString AppStrings::quickAskShortcut() const { return t(QStringLiteral("quickAskShortcut")); }
QString AppStrings::quickAskHint() const { return t(QStringLiteral("quickAskHint")); }
QString AppStrings::trayOpen() const { return t(QStringLiteral("trayOpen")); }
QString AppStrings::trayNewChat() const { return t(QStringLiteral("trayNewChat")); }
QString AppStrings::trayQuit() const { return t(QStringLiteral("trayQuit")); }
QString AppStrings::notifyWhenDone() const { return t(QStringLiteral("notifyWhenDone")); }
QString AppStrings::notifyWhenDoneBody() const { return t(QStringLiteral("notifyWhenDoneBody")); }
QString AppStrings::notifyAnswerReady() const { return t(QStringLiteral("notifyAnswerReady")); }
QString AppStrings::notifyTaskFinished() const { return t(QStringLiteral("notifyTaskFinished")); }
QString AppStrings::notifyTaskFailed() const { return t(QStringLiteral("notifyTaskFailed")); }
QString AppStrings::bridgeSetupTitle() const { return t(QStringLiteral("bridgeSetupTitle")); }
// The second and third steps go without parameters; bridgeStep1() stands with the placeholder
// texts above because it fills in the add-on version.
QString AppStrings::bridgeStep2() const { return t(QStringLiteral("bridgeStep2")); }
QString AppStrings::bridgeStep3() const { return t(QStringLiteral("bridgeStep3")); }
QString AppStrings::bridgeOpenAddon() const { return t(QStringLiteral("bridgeOpenAddon")); }
QString AppStrings::bridgeRhinoUnreachable() const { return t(QStringLiteral("bridgeRhinoUnreachable")); }
QString AppStrings::bridgeRhinoAllowCodeBody() const { return t(QStringLiteral("bridgeRhinoAllowCodeBody")); }
QString AppStrings::bridgeRhinoAllowCodeWarning() const { return t(QStringLiteral("bridgeRhinoAllowCodeWarning")); }
QString AppStrings::bridgeSketchupAllowCodeBody() const { return t(QStringLiteral("bridgeSketchupAllowCodeBody")); }
QString AppStrings::bridgeSketchupAllowCodeWarning() const { return t(QStringLiteral("bridgeSketchupAllowCodeWarning")); }
QString AppStrings::bridgeRhinoSetupTitle() const { return t(QStringLiteral("bridgeRhinoSetupTitle")); }
QString AppStrings::bridgeRhinoStep1() const { return t(QStringLiteral("bridgeRhinoStep1")); }
QString AppStrings::bridgeRhinoStep2() const { return t(QStringLiteral("bridgeRhinoStep2")); }
QString AppStrings::bridgeRhinoOpenPlugin() const { return t(QStringLiteral("bridgeRhinoOpenPlugin")); }
QString AppStrings::bridgeSketchupSetupTitle() const { return t(QStringLiteral("bridgeSketchupSetupTitle")); }
// The first two SketchUp steps are plain texts. The third, bridgeSketchupStep3(), is defined above
// because it names the port.
QString AppStrings::bridgeSketchupStep1() const { return t(QStringLiteral("bridgeSketchupStep1")); }
QString AppStrings::bridgeSketchupStep2() const { return t(QStringLiteral("bridgeSketchupStep2")); }
QString AppStrings::bridgeSketchupOpenPlugin() const { return t(QStringLiteral("bridgeSketchupOpenPlugin")); }
QString AppStrings::emptyGreeting() const { return t(QStringLiteral("emptyGreeting")); }
// The suggestion texts from here to suggestPlan5() can also be reached through suggestGroup() and
// suggestTask(), which put the same keys together from an id. The keys must keep their pattern of
// "suggest", capitalized id and number, because a renamed key would still work here but not there.
QString AppStrings::suggestGroupWrite() const { return t(QStringLiteral("suggestGroupWrite")); }
QString AppStrings::suggestWrite1() const { return t(QStringLiteral("suggestWrite1")); }
QString AppStrings::suggestWrite2() const { return t(QStringLiteral("suggestWrite2")); }
QString AppStrings::suggestWrite3() const { return t(QStringLiteral("suggestWrite3")); }
QString AppStrings::suggestWrite4() const { return t(QStringLiteral("suggestWrite4")); }
QString AppStrings::suggestWrite5() const { return t(QStringLiteral("suggestWrite5")); }
QString AppStrings::suggestGroupCode() const { return t(QStringLiteral("suggestGroupCode")); }
QString AppStrings::suggestCode1() const { return t(QStringLiteral("suggestCode1")); }
QString AppStrings::suggestCode2() const { return t(QStringLiteral("suggestCode2")); }
QString AppStrings::suggestCode3() const { return t(QStringLiteral("suggestCode3")); }
QString AppStrings::suggestCode4() const { return t(QStringLiteral("suggestCode4")); }
QString AppStrings::suggestCode5() const { return t(QStringLiteral("suggestCode5")); }
QString AppStrings::suggestGroupFiles() const { return t(QStringLiteral("suggestGroupFiles")); }
QString AppStrings::suggestFiles1() const { return t(QStringLiteral("suggestFiles1")); }
QString AppStrings::suggestFiles2() const { return t(QStringLiteral("suggestFiles2")); }
QString AppStrings::suggestFiles3() const { return t(QStringLiteral("suggestFiles3")); }
QString AppStrings::suggestFiles4() const { return t(QStringLiteral("suggestFiles4")); }
QString AppStrings::suggestFiles5() const { return t(QStringLiteral("suggestFiles5")); }
QString AppStrings::suggestGroupBlender() const { return t(QStringLiteral("suggestGroupBlender")); }
QString AppStrings::suggestBlender1() const { return t(QStringLiteral("suggestBlender1")); }
QString AppStrings::suggestBlender2() const { return t(QStringLiteral("suggestBlender2")); }
QString AppStrings::suggestBlender3() const { return t(QStringLiteral("suggestBlender3")); }
QString AppStrings::suggestBlender4() const { return t(QStringLiteral("suggestBlender4")); }
QString AppStrings::suggestBlender5() const { return t(QStringLiteral("suggestBlender5")); }
QString AppStrings::suggestGroupProducts() const { return t(QStringLiteral("suggestGroupProducts")); }
QString AppStrings::suggestProducts1() const { return t(QStringLiteral("suggestProducts1")); }
QString AppStrings::suggestProducts2() const { return t(QStringLiteral("suggestProducts2")); }
QString AppStrings::suggestProducts3() const { return t(QStringLiteral("suggestProducts3")); }
QString AppStrings::suggestProducts4() const { return t(QStringLiteral("suggestProducts4")); }
QString AppStrings::suggestProducts5() const { return t(QStringLiteral("suggestProducts5")); }
QString AppStrings::suggestGroupPlan() const { return t(QStringLiteral("suggestGroupPlan")); }
QString AppStrings::suggestPlan1() const { return t(QStringLiteral("suggestPlan1")); }
QString AppStrings::suggestPlan2() const { return t(QStringLiteral("suggestPlan2")); }
QString AppStrings::suggestPlan3() const { return t(QStringLiteral("suggestPlan3")); }
QString AppStrings::suggestPlan4() const { return t(QStringLiteral("suggestPlan4")); }
QString AppStrings::suggestPlan5() const { return t(QStringLiteral("suggestPlan5")); }
QString AppStrings::searchConversations() const { return t(QStringLiteral("searchConversations")); }
QString AppStrings::noSearchResults() const { return t(QStringLiteral("noSearchResults")); }
QString AppStrings::groupToday() const { return t(QStringLiteral("groupToday")); }
QString AppStrings::groupYesterday() const { return t(QStringLiteral("groupYesterday")); }
QString AppStrings::groupPrevious7() const { return t(QStringLiteral("groupPrevious7")); }
QString AppStrings::groupOlder() const { return t(QStringLiteral("groupOlder")); }
QString AppStrings::conversationDeleted() const { return t(QStringLiteral("conversationDeleted")); }
QString AppStrings::undo() const { return t(QStringLiteral("undo")); }
QString AppStrings::toggleSidebar() const { return t(QStringLiteral("toggleSidebar")); }
QString AppStrings::showSteps() const { return t(QStringLiteral("showSteps")); }
QString AppStrings::hideSteps() const { return t(QStringLiteral("hideSteps")); }
QString AppStrings::stepApproval() const { return t(QStringLiteral("stepApproval")); }
QString AppStrings::stepDevice() const { return t(QStringLiteral("stepDevice")); }
QString AppStrings::copy() const { return t(QStringLiteral("copy")); }
QString AppStrings::copyLastAnswer() const { return t(QStringLiteral("copyLastAnswer")); }
QString AppStrings::pasteImage() const { return t(QStringLiteral("pasteImage")); }
QString AppStrings::preview() const { return t(QStringLiteral("preview")); }
QString AppStrings::wrapLines() const { return t(QStringLiteral("wrapLines")); }
// The counterpart of showAllLines(), but without a count, so it is the same text for a block of
// any length.
QString AppStrings::showFewerLines() const { return t(QStringLiteral("showFewerLines")); }
QString AppStrings::answerCut() const { return t(QStringLiteral("answerCut")); }
QString AppStrings::thinkingLive() const { return t(QStringLiteral("thinkingLive")); }
QString AppStrings::thoughtProcess() const { return t(QStringLiteral("thoughtProcess")); }
QString AppStrings::saveAsImage() const { return t(QStringLiteral("saveAsImage")); }
QString AppStrings::imageSaved() const { return t(QStringLiteral("imageSaved")); }
QString AppStrings::imageSavedSmaller() const { return t(QStringLiteral("imageSavedSmaller")); }
QString AppStrings::renameConversation() const { return t(QStringLiteral("renameConversation")); }
QString AppStrings::pinConversation() const { return t(QStringLiteral("pinConversation")); }
QString AppStrings::unpinConversation() const { return t(QStringLiteral("unpinConversation")); }
QString AppStrings::groupPinned() const { return t(QStringLiteral("groupPinned")); }
QString AppStrings::editMessage() const { return t(QStringLiteral("editMessage")); }
QString AppStrings::conversationBusy() const { return t(QStringLiteral("conversationBusy")); }
QString AppStrings::archiveConversation() const { return t(QStringLiteral("archiveConversation")); }
QString AppStrings::conversationArchived() const { return t(QStringLiteral("conversationArchived")); }
QString AppStrings::archivedConversations() const { return t(QStringLiteral("archivedConversations")); }
QString AppStrings::restoreConversation() const { return t(QStringLiteral("restoreConversation")); }
QString AppStrings::noArchivedConversations() const { return t(QStringLiteral("noArchivedConversations")); }
QString AppStrings::forkConversation() const { return t(QStringLiteral("forkConversation")); }
QString AppStrings::undoLastTurn() const { return t(QStringLiteral("undoLastTurn")); }
QString AppStrings::nothingToUndo() const { return t(QStringLiteral("nothingToUndo")); }
QString AppStrings::attachedImage() const { return t(QStringLiteral("attachedImage")); }
QString AppStrings::imageExpired() const { return t(QStringLiteral("imageExpired")); }
QString AppStrings::imageLoadFailed() const { return t(QStringLiteral("imageLoadFailed")); }
QString AppStrings::saveImage() const { return t(QStringLiteral("saveImage")); }
QString AppStrings::groupAll() const { return t(QStringLiteral("groupAll")); }
QString AppStrings::sortConversations() const { return t(QStringLiteral("sortConversations")); }
QString AppStrings::sortLastActivity() const { return t(QStringLiteral("sortLastActivity")); }
QString AppStrings::sortCreated() const { return t(QStringLiteral("sortCreated")); }
QString AppStrings::sortTitle() const { return t(QStringLiteral("sortTitle")); }
QString AppStrings::readAloud() const { return t(QStringLiteral("readAloud")); }
QString AppStrings::stopReading() const { return t(QStringLiteral("stopReading")); }
QString AppStrings::save() const { return t(QStringLiteral("save")); }
QString AppStrings::projects() const { return t(QStringLiteral("projects")); }
QString AppStrings::newProject() const { return t(QStringLiteral("newProject")); }
QString AppStrings::projectName() const { return t(QStringLiteral("projectName")); }
QString AppStrings::renameProject() const { return t(QStringLiteral("renameProject")); }
QString AppStrings::deleteProject() const { return t(QStringLiteral("deleteProject")); }
QString AppStrings::deleteProjectTitle() const { return t(QStringLiteral("deleteProjectTitle")); }
QString AppStrings::deleteProjectBody() const { return t(QStringLiteral("deleteProjectBody")); }
QString AppStrings::projectInstructions() const { return t(QStringLiteral("projectInstructions")); }
QString AppStrings::projectInstructionsHint() const { return t(QStringLiteral("projectInstructionsHint")); }
QString AppStrings::instructionsSaved() const { return t(QStringLiteral("instructionsSaved")); }
QString AppStrings::projectFiles() const { return t(QStringLiteral("projectFiles")); }
QString AppStrings::uploadFile() const { return t(QStringLiteral("uploadFile")); }
QString AppStrings::projectFilesHint() const { return t(QStringLiteral("projectFilesHint")); }
QString AppStrings::fileTruncated() const { return t(QStringLiteral("fileTruncated")); }
QString AppStrings::deleteFile() const { return t(QStringLiteral("deleteFile")); }
QString AppStrings::newChatInProject() const { return t(QStringLiteral("newChatInProject")); }
QString AppStrings::projectConversations() const { return t(QStringLiteral("projectConversations")); }
QString AppStrings::noProjectConversations() const { return t(QStringLiteral("noProjectConversations")); }
QString AppStrings::noProjects() const { return t(QStringLiteral("noProjects")); }
QString AppStrings::moveToProject() const { return t(QStringLiteral("moveToProject")); }
QString AppStrings::noProject() const { return t(QStringLiteral("noProject")); }
QString AppStrings::memory() const { return t(QStringLiteral("memory")); }
QString AppStrings::memoryBody() const { return t(QStringLiteral("memoryBody")); }
QString AppStrings::memoryAddHint() const { return t(QStringLiteral("memoryAddHint")); }
QString AppStrings::addMemory() const { return t(QStringLiteral("addMemory")); }
QString AppStrings::noMemories() const { return t(QStringLiteral("noMemories")); }
QString AppStrings::memoryFull() const { return t(QStringLiteral("memoryFull")); }
QString AppStrings::memoryDeleted() const { return t(QStringLiteral("memoryDeleted")); }
QString AppStrings::editMemory() const { return t(QStringLiteral("editMemory")); }
QString AppStrings::deleteMemory() const { return t(QStringLiteral("deleteMemory")); }
QString AppStrings::openInPanel() const { return t(QStringLiteral("openInPanel")); }
QString AppStrings::code() const { return t(QStringLiteral("code")); }
QString AppStrings::saveAsFile() const { return t(QStringLiteral("saveAsFile")); }
QString AppStrings::fileSaved() const { return t(QStringLiteral("fileSaved")); }
QString AppStrings::openInBrowser() const { return t(QStringLiteral("openInBrowser")); }
QString AppStrings::previewNeedsWebView2() const { return t(QStringLiteral("previewNeedsWebView2")); }
QString AppStrings::voiceInputDesktop() const { return t(QStringLiteral("voiceInputDesktop")); }
QString AppStrings::voiceInputHold() const { return t(QStringLiteral("voiceInputHold")); }
QString AppStrings::stopRecording() const { return t(QStringLiteral("stopRecording")); }
QString AppStrings::voiceUnavailable() const { return t(QStringLiteral("voiceUnavailable")); }
QString AppStrings::micPermissionDenied() const { return t(QStringLiteral("micPermissionDenied")); }
QString AppStrings::moreActions() const { return t(QStringLiteral("moreActions")); }
QString AppStrings::receiptDetails() const { return t(QStringLiteral("receiptDetails")); }
QString AppStrings::selectText() const { return t(QStringLiteral("selectText")); }
QString AppStrings::selectAll() const { return t(QStringLiteral("selectAll")); }
// The counterpart of sourcesMore(), which does take a number and goes through plural selection.
QString AppStrings::sourcesLess() const { return t(QStringLiteral("sourcesLess")); }
// The key label is looked up like any other text because keyboards differ: German ones, for
// example, mark this key "Strg".
QString AppStrings::keyCtrl() const { return t(QStringLiteral("keyCtrl")); }
