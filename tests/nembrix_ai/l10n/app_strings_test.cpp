/*
 * Checks how a key becomes the text on screen. A language code selects a table, a key missing
 * there is looked up in English and then returned as it is, and after that plural forms and
 * placeholders are filled in; the named methods and the service-word methods are tested on top of
 * that path. Later tests cover how a locale or a list of preferred languages leads to a code, and
 * how the installed texts, which are shared by the whole process, take precedence over a widget's
 * locale. The tests that install texts clear them again afterwards, and the last test runs in a
 * child process because it counts the tables built so far.
 */
#include "nembrix_ai/l10n/app_string_tables.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_ai/l10n/app_strings_delegate.h"

#include <QLocale>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

// Readable failures.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The order matters: the supported locales are compared with this list element by element, so a
// new language has to be added at the same position in both.
const QStringList kLanguages{"ar", "de", "en", "es", "et", "fi", "fr", "pl", "tr"};

AppStrings english() { return AppStrings(QStringLiteral("en")); }

}  // namespace

TEST(AppStrings, LookupFallsBackToEnglishThenToTheKey) {
    // A table passed in takes the place of the built-in one for that language. That is why "retry"
    // comes back as the English "Try again" and not as a German text.
    const AppStrings::Table partialGerman{{"cancel", "Abbrechen"}};
    const AppStrings german(QStringLiteral("de"), partialGerman);
    EXPECT_EQ(german.t("cancel"), "Abbrechen");
    EXPECT_EQ(german.t("retry"), "Try again");
    EXPECT_EQ(german.t("noSuchKey"), "noSuchKey");
    EXPECT_EQ(german.languageCode(), "de");

    for (const QString& code : kLanguages) {
        EXPECT_EQ(AppStrings(code).t("noSuchKey"), "noSuchKey") << code.toStdString();
    }
}

TEST(AppStrings, LanguageWithoutTableGetsEnglishButKeepsItsCode) {
    // The code is kept exactly as given, even in capitals or empty, although the texts are
    // English. Callers therefore can't tell from languageCode() which language the texts are
    // really in.
    for (const QString& code : {QStringLiteral("pt"), QStringLiteral("EN"), QString()}) {
        const AppStrings strings(code);
        EXPECT_EQ(strings.languageCode(), code);
        EXPECT_EQ(strings.cancel(), "Cancel");
    }
    EXPECT_EQ(AppStrings(QStringLiteral("de")).cancel(), "Abbrechen");
}

TEST(AppStrings, PlaceholdersAreFilledInOrder) {
    // A value replaces each occurrence of its placeholder, so {n} of {n} with 3 gives "3 of 3".
    // The order of the values counts as well: in "chain", {a} first becomes {b}, and only because
    // b follows a is that then turned into "done".
    const AppStrings::Table table{{"twice", "{n} of {n}"}, {"chain", "{a}"}, {"mixed", "{x} and {y}"}};
    const AppStrings strings(QStringLiteral("en"), table);
    EXPECT_EQ(strings.t("twice", {{"n", 3}}), "3 of 3");
    // Each value is put into the text left by the one before.
    EXPECT_EQ(strings.t("chain", {{"a", "{b}"}, {"b", "done"}}), "done");
    // A value without a placeholder is ignored, and a placeholder without a value stays visible in
    // the text; neither is an error.
    EXPECT_EQ(strings.t("mixed", {{"x", 1.5}, {"unused", "z"}}), "1.5 and {y}");
    // The number is too large for 32 bits, so this would show a wrong figure if values were
    // narrowed to int on the way.
    EXPECT_EQ(strings.t("mixed", {{"x", qint64(-12345678901)}, {"y", true}}), "-12345678901 and true");

    const AppStrings en = english();
    // Called without values, t() returns the raw text with its placeholder still in it.
    EXPECT_EQ(en.t("removeAttachment"), "Remove {name}");
    // Counts are written without a thousands separator: 1000, not 1,000.
    EXPECT_EQ(en.t("recipeRuns", {{"n", 1000}}), "1000 runs");
    EXPECT_EQ(en.t("modelPrice", {{"in", "€1"}, {"out", "€2"}}), "€1 in · €2 out per 1M tokens");
    EXPECT_EQ(en.t("lastRun", {{"date", "3 May"}}), "Last run 3 May");
}

TEST(AppStrings, MethodsFillTheirPlaceholders) {
    const AppStrings en = english();
    // Each method has to pass its arguments under the placeholder names its text uses; a wrong
    // name would leave the braces in the result. Methods without arguments, such as bridgeStep1()
    // and bridgeSketchupStep3(), must still show a version or port, so those values can't come
    // from the caller.
    const std::pair<QString, QString> cases[] = {
        {en.showAllLines(42), "Show all 42 lines"},
        {en.sourcesMore(3), "+3 more"},
        {en.receiptSteps(1), "1 step"},
        {en.receiptSteps(0), "0 steps"},
        {en.receiptSteps(2), "2 steps"},
        {en.receiptTier("B"), "Tier: B"},
        {en.receiptSaved("37"), "est. 37% less than the strongest model"},
        {en.receiptPrice("€0.10", "€0.05"), "API price €0.10 → you pay €0.05"},
        {en.receiptFreeAllowance("€0.02"), "€0.02 from your free allowance, at API price"},
        {en.workedFor("1m 5s"), "Worked for 1m 5s"},
        {en.workingElapsed("12s"), "Working… 12s"},
        {en.approvalExpires("14:05"), "Expires 14:05"},
        {en.removeAttachment("a.png"), "Remove a.png"},
        {en.disconnectConfirm("Mail"), "Disconnect Mail?"},
        {en.connectResultConnected("Mail"), "Mail is connected."},
        {en.connectResultDenied("Mail"), "Access to Mail was not allowed."},
        {en.connectResultFailed(7), "Connecting 7 did not work. Please try again."},
        {en.welcomeBalance("€5.00"), "Your Loomdesk balance is €5.00. Tasks are paid from this balance, "
                                     "and every answer shows what it cost. This app shows your balance; "
                                     "it does not sell anything."},
        {en.planPeriodEnd("1 June"), "Current period ends 1 June"},
        {en.bridgePairedAs("Studio PC"), "Paired as Studio PC"},
        {en.bridgeServerFailed("exit 1"), "Could not start: exit 1"},
        {en.bridgeServerRunning(1), "Running · 1 tool"},
        {en.bridgeBlenderBody("1.2"), "Runs MCP for Blender 1.2 on this PC."},
        {en.bridgeRhinoBody("0.3"), "Runs RhinoMCP 0.3 on this PC."},
        {en.bridgeSketchupBody("2.0"), "Runs sketchup-mcp2 2.0 on this PC."},
        {en.bridgeAppReachable("Rhino"), "Rhino is reachable"},
        {en.bridgeAllowCodeTools("run_script"), "Allow code execution (run_script)"},
        {en.bridgeStep1(), "Download addon.py of MCP for Blender 2.3.4."},
        {en.bridgeSketchupStep3(), "Open Extensions → MCP Server → Settings, set Port to 9877, then choose "
                                   "Extensions → MCP Server → Start Server."},
        {en.bridgeSketchupUnreachable(), "SketchUp is not reachable. Open SketchUp and choose Extensions → "
                                         "MCP Server → Start Server (Port 9877)."},
        {en.updateReady("2.1"), "Version 2.1 is ready to install"},
        {en.updateDownloading("2.1"), "Downloading version 2.1…"},
        {en.updateUpToDate("2.0+7"), "Version 2.0+7 · up to date"},
        {en.quickAskShortcutBody("Alt+Space"), "Press Alt+Space anywhere to ask Loomdesk."},
        {en.quickAskShortcutFailed("Alt+Space", "taken"), "Could not register Alt+Space: taken"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// A count takes the form its language's plural rules give it: English and French differ on 0,
// Polish and Arabic have forms of their own, and an exact form wins over the rules.
TEST(AppStrings, CountsFollowTheirLanguagesPluralRules) {
    const AppStrings en = english(), fr(QStringLiteral("fr"));
    // # stands for the count inside a form, and {name} after the plural block must still be
    // filled. "broken" has no "other" form, which the plural syntax requires, so it must come back
    // unchanged.
    const AppStrings::Table counted{
        {"files", "{n, plural, =0 {no files} one {# file} two {a pair} few {# files (few)} many {# files (many)} "
                  "other {# files}} in {name}"},
        {"broken", "{n, plural, one {# file}}"}};
    // Polish uses "few" for counts ending in 2 to 4 except 12 to 14, so 22 is few and 12 is many;
    // 0 would be many too, but =0 is an exact match and wins. Arabic looks at the last two digits:
    // 103 ends in 03 and is few, while 100 ends in 00 and takes "other". French counts 0 as
    // singular, English as plural.
    const std::pair<QString, QString> cases[] = {
        {en.t("recipeRuns", {{"n", 0}}), "0 runs"},
        {en.t("recipeRuns", {{"n", 1}}), "1 run"},
        {en.t("recipeRuns", {{"n", 21}}), "21 runs"},
        {en.bridgeServerRunning(3), "Running · 3 tools"},
        {fr.receiptSteps(0), "0 étape"},
        {fr.receiptSteps(1), "1 étape"},
        {fr.receiptSteps(2), "2 étapes"},
        // English texts shown in a language without a table count in English.
        {AppStrings(QStringLiteral("pt")).t("recipeRuns", {{"n", 0}}), "0 runs"},
        {AppStrings(QStringLiteral("pl"), counted).t("files", {{"n", 0}, {"name", "A"}}), "no files in A"},
        {AppStrings(QStringLiteral("pl"), counted).t("files", {{"n", 1}, {"name", "A"}}), "1 file in A"},
        {AppStrings(QStringLiteral("pl"), counted).t("files", {{"n", 22}, {"name", "A"}}), "22 files (few) in A"},
        {AppStrings(QStringLiteral("pl"), counted).t("files", {{"n", 12}, {"name", "A"}}), "12 files (many) in A"},
        {AppStrings(QStringLiteral("ar"), counted).t("files", {{"n", 2}, {"name", "A"}}), "a pair in A"},
        {AppStrings(QStringLiteral("ar"), counted).t("files", {{"n", 103}, {"name", "A"}}), "103 files (few) in A"},
        {AppStrings(QStringLiteral("ar"), counted).t("files", {{"n", 100}, {"name", "A"}}), "100 files in A"},
        // Not a count, or forms without "other": the text stays as written.
        {AppStrings(QStringLiteral("en"), counted).t("files", {{"n", "many"}}), "{n, plural, =0 {no files} one {# file} "
                                                                                 "two {a pair} few {# files (few)} many {# files (many)} "
                                                                                 "other {# files}} in {name}"},
        {AppStrings(QStringLiteral("en"), counted).t("broken", {{"n", 1}}), "{n, plural, one {# file}}"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(AppStrings, FixedValuesAppearInEveryLanguage) {
    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        const AppStrings strings(code);
        EXPECT_TRUE(strings.bridgeSketchupStep3().contains("9877"));
        EXPECT_TRUE(strings.bridgeSketchupUnreachable().contains("9877"));
        EXPECT_TRUE(strings.bridgeStep1().contains("2.3.4"));
        // A brace left in the text would mean that the version's placeholder was not filled in
        // that language.
        EXPECT_FALSE(strings.bridgeStep1().contains('{'));
        // 7 falls under different plural forms, "few" in Arabic, "many" in Polish and "other" in
        // German, so this checks that the chosen form still shows the number. It must be the digit
        // 7 in Arabic as well.
        EXPECT_TRUE(strings.receiptSteps(7).contains('7'));
    }
}

TEST(AppStrings, ServiceWordsChooseTheirTexts) {
    const AppStrings en = english();
    EXPECT_EQ(en.freeLimit("monthly"), "This month's free allowance is used up.");
    EXPECT_EQ(en.freeLimit("stronger"), "You've used this month's stronger-model tries.");
    EXPECT_EQ(en.freeLimit("daily"), "Today's free allowance is used up.");
    // An empty word gets the daily text, so the user is still told that a limit was reached.
    EXPECT_EQ(en.freeLimit(QString()), "Today's free allowance is used up.");

    EXPECT_EQ(en.planName("free"), "Free plan");
    EXPECT_EQ(en.planName("plus"), "Plus plan");
    EXPECT_EQ(en.planName("pro"), "Pro plan");
    EXPECT_EQ(en.planName("team"), "Plan: team");
    // Plan ids are matched with their case. "Pro" is not "pro", so it is shown as an unknown plan
    // under its own name.
    EXPECT_EQ(en.planName("Pro"), "Plan: Pro");

    // No value means there is nothing to show, which holds for a missing status and for an active
    // plan. An unknown status is shown as the service sent it, and an empty one stays an empty
    // text, which is not the same as no value.
    EXPECT_EQ(en.planStatus(std::nullopt), std::nullopt);
    EXPECT_EQ(en.planStatus(QStringLiteral("active")), std::nullopt);
    EXPECT_EQ(en.planStatus(QStringLiteral("past_due")), "Payment not received; the plan continues for now.");
    EXPECT_EQ(en.planStatus(QStringLiteral("canceled")), "Canceled");
    EXPECT_EQ(en.planStatus(QStringLiteral("incomplete")), "Not completed");
    EXPECT_EQ(en.planStatus(QStringLiteral("trialing")), "trialing");
    EXPECT_EQ(en.planStatus(QString()), QString());

    // Tasks use "cancelled" with two l's, while the plan status above uses "canceled" with one;
    // each word has to match its own spelling. Words without a text, here "paused" and the empty
    // one, are returned unchanged.
    const std::pair<const char*, const char*> tasks[] = {
        {"reserved", "Queued"}, {"running", "Running"},
        {"awaiting_approval", "Waiting for your approval"},
        {"awaiting_device", "Running on your computer…"}, {"succeeded", "Done"},
        {"failed", "Failed"}, {"cancelled", "Cancelled"}, {"paused", "paused"}, {"", ""}};
    for (const auto& [word, text] : tasks) EXPECT_EQ(en.taskStatus(word), text) << word;

    // pending reads "Running", the same text as a running task, and unknown has a sentence of its
    // own rather than being shown as a failure.
    const std::pair<StepStatus, const char*> stepStates[] = {
        {StepStatus::ok, "Done"}, {StepStatus::error, "Failed"},
        {StepStatus::pending, "Running"}, {StepStatus::invalid, "Invalid call"},
        {StepStatus::unknown, "Result unknown"}};
    for (const auto& [status, text] : stepStates) EXPECT_EQ(en.stepStatus(status), text) << text;

    EXPECT_EQ(en.stopReason(StopReason::maxSteps), "Stopped at the step limit.");
    EXPECT_EQ(en.stopReason(StopReason::budget), "Stopped at the cost limit.");
    EXPECT_EQ(en.risk(ApprovalRisk::write), "Changes data");
    EXPECT_EQ(en.risk(ApprovalRisk::destructive), "Deletes or cannot be undone");
}

TEST(AppStrings, SuggestionKeysAreBuiltFromTheGroupId) {
    const AppStrings en = english();
    // The key is a prefix plus the id with its first letter in upper case: "write" gives
    // suggestGroupWrite, and "plan" with 5 gives suggestPlan5. Renaming an id therefore means
    // renaming its keys in the tables.
    EXPECT_EQ(en.suggestGroup("write"), "Write");
    EXPECT_EQ(en.suggestGroup("blender"), "3D and Blender");
    EXPECT_EQ(en.suggestTask("plan", 5), "List the pros and cons of ");
    EXPECT_EQ(en.suggestTask("write", 2), "Rewrite this text so it is shorter and clearer:\n\n");
    // These keys have no text, so the key itself comes back and shows how it was built. An empty
    // id adds nothing to the prefix, task 6 is one past the last, and ü must become Ü, which needs
    // Unicode upper-casing rather than ASCII.
    EXPECT_EQ(en.suggestGroup(""), "suggestGroup");
    EXPECT_EQ(en.suggestTask("plan", 6), "suggestPlan6");
    EXPECT_EQ(en.suggestGroup("über"), "suggestGroupÜber");

    // Every group and task that the suggestion panel offers has a text in every language.
    for (const QString& code : kLanguages) {
        const AppStrings strings(code);
        for (const char* id : {"write", "code", "files", "blender", "products", "plan"}) {
            // A missing text returns its key, and these keys begin with "suggest", so that prefix
            // gives away a lookup that found nothing.
            EXPECT_FALSE(strings.suggestGroup(id).startsWith("suggest")) << code.toStdString() << id;
            for (int n = 1; n <= 5; ++n) {
                EXPECT_FALSE(strings.suggestTask(id, n).startsWith("suggest")) << code.toStdString() << id << n;
            }
        }
    }
}

TEST(AppStrings, GettersReadTheirKeys) {
    const AppStrings en = english();
    EXPECT_EQ(en.delete_(), "Delete");
    EXPECT_EQ(en.cancel(), "Cancel");
    EXPECT_EQ(en.untitled(), "New conversation");
    EXPECT_EQ(en.noNembrixAccount(), "No Nembrix account yet? Create one at nembrix.com, then sign in here.");
    EXPECT_EQ(en.sourcesLess(), "Show less");
    EXPECT_EQ(en.bridgeBlenderUnreachable(),
              "Blender is not reachable. Open Blender and click \"Connect to Claude\" in the MCP for Blender tab.");
    EXPECT_EQ(AppStrings("fr").delete_(), "Supprimer");
    // The space before the colon is a no-break space, U+00A0, which keeps the colon on the same
    // line as the word. A plain space in the table would look the same but fail here.
    EXPECT_EQ(AppStrings("fr").receiptTier("A"), QString::fromUtf8("Niveau\u00A0: A"));
}

TEST(AppStrings, ForLocaleUsesTheLanguageOnly) {
    // Territory and script play no part: Canadian French is "fr" and Swiss German is "de". A
    // language without a table, such as Portuguese or Serbian, and the C locale all end in
    // English.
    const std::pair<QLocale, const char*> cases[] = {
        {QLocale(QLocale::Portuguese, QLocale::Brazil), "en"},
        {QLocale(QLocale::French, QLocale::Canada), "fr"},
        {QLocale(QLocale::Arabic, QLocale::Egypt), "ar"},
        {QLocale(QLocale::German, QLocale::Switzerland), "de"},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "es"},
        {QLocale(QLocale::Estonian), "et"},
        {QLocale(QLocale::Finnish), "fi"},
        {QLocale(QLocale::Polish), "pl"},
        {QLocale(QLocale::Turkish), "tr"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "en"},
        {QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia), "en"},
        {QLocale::c(), "en"},
    };
    for (const auto& [locale, code] : cases) {
        EXPECT_EQ(AppStrings::forLocale(locale).languageCode(), code) << locale.name().toStdString();
    }
    // Checks that the texts follow the code too, and not just the code itself.
    EXPECT_EQ(AppStrings::forLocale(QLocale(QLocale::French, QLocale::Canada)).cancel(), "Annuler");
}

TEST(AppStrings, SupportedLocalesAreTheNineLanguages) {
    QStringList codes;
    for (const QLocale& locale : AppStrings::supportedLocales()) {
        codes << QLocale::languageToCode(locale.language());
    }
    EXPECT_EQ(codes, kLanguages);
}

TEST(AppStrings, OnlyArabicIsRightToLeft) {
    for (const QString& code : kLanguages) {
        const AppStrings strings(code);
        // Other parts of the interface can rely on the two answers agreeing: right-to-left is true
        // exactly when the layout direction is Qt::RightToLeft.
        EXPECT_EQ(strings.isRightToLeft(), code == "ar") << code.toStdString();
        EXPECT_EQ(strings.layoutDirection(), code == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    }
}

// For tests that install texts. The installed texts outlive a test, so without the clearing in
// TearDown, which also runs after a failed check, the next test could see the language this one
// left behind.
class AppStringsCurrent : public ::testing::Test {
protected:
    void TearDown() override { AppStrings::clearCurrent(); }
};

TEST_F(AppStringsCurrent, WidgetsGetTheInstalledTextsElseTheirLocale) {
    // The first half needs a state with nothing installed, whatever ran before.
    AppStrings::clearCurrent();
    QWidget parent;
    parent.setLocale(QLocale(QLocale::Polish, QLocale::Poland));
    // The child sets no locale of its own and takes Polish from its parent, as Qt widgets do.
    // Being declared after the parent, it is also destroyed first, so the parent does not try to
    // delete an object on the stack.
    QWidget child(&parent);
    EXPECT_EQ(AppStrings::of(&child).languageCode(), "pl");
    EXPECT_EQ(AppStrings::of(nullptr).languageCode(), "en");
    EXPECT_EQ(AppStrings::current().languageCode(), "en");

    // Once texts are installed they win over the widget's Polish locale, so all windows show one
    // language.
    AppStrings::setCurrent(AppStrings("fi"));
    EXPECT_EQ(AppStrings::of(&child).languageCode(), "fi");
    EXPECT_EQ(AppStrings::of(nullptr).languageCode(), "fi");
    EXPECT_EQ(AppStrings::current().languageCode(), "fi");
}

TEST_F(AppStringsCurrent, DelegatePicksTheFirstPreferredLanguageWithTexts) {
    // The list is searched in order of preference, and the first language with texts wins: pt-BR
    // has none, so fr-CA is taken before de. en-GB counts as a match like any other and is not
    // passed over for de. When nothing matches, or the list is empty, the result is English.
    const std::pair<QStringList, const char*> cases[] = {
        {{"pt-BR", "fr-CA", "de"}, "fr"},
        {{"pt-BR"}, "en"},
        {{}, "en"},
        {{"en-GB", "de"}, "en"},
        {{"nl", "ar-SA"}, "ar"},
        {{"C"}, "en"},
    };
    for (const auto& [preferred, code] : cases) {
        EXPECT_EQ(AppStringsDelegate::resolve(preferred), code) << preferred.join(',').toStdString();
    }

    // install() both returns the texts and makes them current, so the two have to be checked
    // separately.
    const AppStrings arabic = AppStringsDelegate::install(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(arabic.languageCode(), "ar");
    EXPECT_EQ(arabic.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(AppStrings::current().languageCode(), "ar");

    // A language without texts must replace the Arabic installed above with English, not leave it
    // in place.
    EXPECT_EQ(AppStringsDelegate::install(QLocale(QLocale::Portuguese, QLocale::Brazil)).languageCode(), "en");
    EXPECT_EQ(AppStrings::current().languageCode(), "en");
    EXPECT_EQ(AppStringsDelegate::load(QLocale(QLocale::Turkish)).languageCode(), "tr");
}

// A program shows one language (and English for a text its table lacks): only the tables asked
// for are built. In a process of its own, where no earlier test has asked for others.
TEST(AppStringsDeathTest, OnlyTheLanguagesAskedForAreBuilt) {
    // In this style GoogleTest starts the test program again for the child and runs only this test
    // up to the statement. A plain fork would inherit the tables that earlier tests had already
    // built, and the count would be too high.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code. "cancel" needs only the German table, and the
    // missing key brings in the English one, so 2 is expected. A failed German lookup exits with
    // 100, which can't be mistaken for a count of nine tables or fewer.
    EXPECT_EXIT(
        {
            const AppStrings german = AppStrings::forLocale(QLocale(QStringLiteral("de")));
            const bool found = german.t(QStringLiteral("cancel")) == QStringLiteral("Abbrechen");
            (void)german.t(QStringLiteral("noSuchKey")); // looked up in English too
            std::exit(found ? int(app_strings_detail::builtTableCount()) : 100);
        },
        ::testing::ExitedWithCode(2), "");
}
