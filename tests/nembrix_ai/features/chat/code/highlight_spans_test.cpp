#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include "support/async_test_util.h"
#include "highlight_printers.h"
#include "support/qt_printers.h"
#include "toolkit/assets.h"
#include "toolkit/js_worker.h"

#include <QCoroFuture>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

template <typename T>
T awaitFuture(QFuture<T> future) {
    return testutil::run([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
}

QString joined(const HighlightSpans &spans) {
    QString all;
    for (const HighlightSpan &s : spans) all += s.text;
    return all;
}

// The colour of the first span whose text contains `piece`; invalid when uncoloured.
QColor colorOf(const HighlightSpans &spans, const QString &piece) {
    for (const HighlightSpan &s : spans)
        if (s.text.contains(piece)) return s.color;
    ADD_FAILURE() << "no span holds " << piece.toStdString();
    return {};
}

QString hex(const QColor &c) {
    return c.isValid() ? c.name(QColor::HexRgb).toUpper() : QStringLiteral("none");
}

// Each map, written out as the table it is specified by.
std::map<QString, QString> tableOf(std::initializer_list<std::pair<const char *, const char *>> rows) {
    std::map<QString, QString> table;
    for (const auto &[colour, classes] : rows)
        for (const QString &name : QString::fromLatin1(classes).split(u' ')) table[name] = QString::fromLatin1(colour);
    return table;
}

std::map<QString, QString> entriesOf(const HighlightColorMap &map) {
    std::map<QString, QString> table;
    for (auto it = map.entries().begin(); it != map.entries().end(); ++it) table[it.key()] = hex(it.value());
    return table;
}

TEST(HighlightColorMapTest, BothMapsHoldExactlyTheirTables) {
    EXPECT_EQ(entriesOf(HighlightColorMap::light()),
              tableOf({{"#24292E", "_base params"},
                       {"#6A737D", "comment quote meta"},
                       {"#D73A49", "keyword selector-tag type meta-keyword"},
                       {"#005CC5", "literal number variable template-variable attr attribute"},
                       {"#032F62", "string regexp doctag meta-string link"},
                       {"#6F42C1", "title section selector-id selector-class"},
                       {"#E36209", "built_in builtin-name symbol bullet"},
                       {"#22863A", "name tag addition"},
                       {"#B31D28", "deletion"}}));
    EXPECT_EQ(entriesOf(HighlightColorMap::dark()),
              tableOf({{"#ABB2BF", "_base"},
                       {"#5C6370", "comment quote"},
                       {"#C678DD", "keyword formula doctag"},
                       {"#E06C75", "selector-tag section name tag deletion subst"},
                       {"#56B6C2", "literal"},
                       {"#98C379", "string regexp addition attribute meta-string"},
                       {"#E6C07B", "built_in builtin-name class type"},
                       {"#D19A66", "attr variable template-variable selector-attr selector-pseudo number"},
                       {"#61AEEE", "symbol bullet link meta selector-id title"}}));
    for (const HighlightColorMap *map : {&HighlightColorMap::light(), &HighlightColorMap::dark()})
        for (const QColor &c : map->entries()) EXPECT_EQ(c.alpha(), 255);
    EXPECT_EQ(hex(HighlightColorMap::light().base()), "#24292E");
    EXPECT_EQ(hex(HighlightColorMap::dark().base()), "#ABB2BF");
}

// Through the bundled library on the application's shared worker.
class HighlightSpansTest : public ::testing::Test {
protected:
    HighlightSpans spans(const QString &code, const QString &language,
                         const HighlightColorMap &colors = HighlightColorMap::light()) {
        return awaitFuture(highlightSpans(code, language, colors));
    }
};

TEST_F(HighlightSpansTest, KnownLanguageIsColouredByTheMap) {
    const QString code = QStringLiteral("#include <vector>\n"
                                        "int main() {\n"
                                        "  return 42; // the answer\n"
                                        "  const char *s = \"hi\";\n"
                                        "}\n");
    const HighlightSpans light = spans(code, QStringLiteral("cpp"));
    EXPECT_EQ(joined(light), code);
    EXPECT_GT(light.size(), 5);
    struct Case {
        const char *piece, *light, *dark;
    };
    // A keyword or string inside a preprocessor line is what the maps call
    // meta-keyword and meta-string; the dark map has no meta-keyword, so the
    // line's meta colour shows there.
    const HighlightSpans dark = spans(code, QStringLiteral("cpp"), HighlightColorMap::dark());
    for (const Case &c : {Case{"return", "#D73A49", "#C678DD"}, Case{"42", "#005CC5", "#D19A66"},
                          Case{"// the answer", "#6A737D", "#5C6370"}, Case{"\"hi\"", "#032F62", "#98C379"},
                          Case{"main", "#6F42C1", "#61AEEE"}, Case{"include", "#D73A49", "#61AEEE"},
                          Case{"<vector>", "#032F62", "#98C379"}, Case{"{\n", "none", "none"}}) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(hex(colorOf(light, QString::fromUtf8(c.piece))), c.light);
        EXPECT_EQ(hex(colorOf(dark, QString::fromUtf8(c.piece))), c.dark);
    }
}

TEST_F(HighlightSpansTest, LanguageNamesAreMatchedInLowerCaseIncludingAliases) {
    const QString code = QStringLiteral("def größe(x):\n    return None\n");
    const HighlightSpans lower = spans(code, QStringLiteral("python"));
    EXPECT_EQ(hex(colorOf(lower, QStringLiteral("def"))), "#D73A49");
    // Identifiers beyond ASCII need the library's Unicode patterns.
    EXPECT_EQ(hex(colorOf(lower, QStringLiteral("größe"))), "#6F42C1");
    EXPECT_EQ(hex(colorOf(lower, QStringLiteral("None"))), "#005CC5");
    for (const char *name : {"Python", "PYTHON", "py", "Py"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(spans(code, QString::fromLatin1(name)), lower);
    }
    const QString page = QStringLiteral("<p class=\"x\">hi</p><script>let a = 1;</script>");
    const HighlightSpans html = spans(page, QStringLiteral("HTML"));
    EXPECT_EQ(hex(colorOf(html, QStringLiteral("class"))), "#005CC5");
    EXPECT_EQ(hex(colorOf(html, QStringLiteral("let"))), "#D73A49"); // the script's own language
}

TEST_F(HighlightSpansTest, NoOrUnknownLanguageGivesOnePlainSpan) {
    CodeHighlighter highlighter;
    const QString code = QStringLiteral("int x = 1; // not parsed\n");
    const auto light = [&](const QString &c, const char *language) {
        return awaitFuture(highlighter.highlight(c, QString::fromLatin1(language), HighlightColorMap::light()));
    };
    for (const char *language : {"", "no-such-language", "c+++"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(light(code, language), plainSpans(code));
    }
    EXPECT_EQ(light(QString(), "cpp"), plainSpans(QString()));
    // Without a language the library is not asked at all.
    EXPECT_EQ(highlighter.parsesStarted(), 3);
}

TEST_F(HighlightSpansTest, TheEngineParsesLikeNodeInEveryLanguage) {
    // The bundling parses sample code in Node, every language loaded, and stores the trees; this
    // engine has its own faults (patterns, sorting), and any left shows as a difference. Each
    // language is parsed in a new engine holding only the scripts it is said to need, so a
    // language that needs another one not loaded differs too.
    QString expectedPath;
    for (const QString &folder : toolkit::assetFolders(QStringLiteral("js")))
        if (QFile::exists(folder + QStringLiteral("/highlight-expected.json"))) {
            expectedPath = folder + QStringLiteral("/highlight-expected.json");
            break;
        }
    ASSERT_FALSE(expectedPath.isEmpty()) << "run scripts/fetch-assets";
    QFile file(expectedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray samples = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_GE(samples.size(), 150);
    std::map<QString, QJsonArray> byLanguage;
    for (const QJsonValue &sample : samples) byLanguage[sample[QLatin1String("language")].toString()].append(sample);

    toolkit::JsWorker worker;
    CodeHighlighterOptions options;
    options.worker = &worker;
    const CodeHighlighter highlighter(options);
    QStringList differ;
    for (const auto &[language, cases] : byLanguage) {
        awaitFuture(worker.release());
        const QString text = QString::fromUtf8(QJsonDocument(cases).toJson(QJsonDocument::Compact));
        const QString failed = awaitFuture(worker.run<QString>(
            highlighter.scriptsFor(language),
            [text](QJSEngine &js) {
                const QJSValue compare = toolkit::JsWorker::check(js.evaluate(QStringLiteral(
                    "(function (text) {"
                    "  return JSON.parse(text).some(function (s) {"
                    "    return loomHighlight(s.code, s.language) !== s.events;"
                    "  });"
                    "})")));
                return toolkit::JsWorker::check(compare.call({text})).toBool() ? QStringLiteral("differs")
                                                                                 : QString();
            },
            60s));
        if (!failed.isEmpty()) differ.append(language);
    }
    EXPECT_EQ(differ, QStringList());
}

// An engine holds the grammars of the languages it was asked to parse and of those they embed,
// not the library's every language; a new engine loads them again as they are asked for.
TEST_F(HighlightSpansTest, AnEngineLoadsOnlyTheLanguagesItParses) {
    toolkit::JsWorker worker;
    CodeHighlighterOptions options;
    options.worker = &worker;
    const CodeHighlighter highlighter(options);
    const auto loaded = [&worker] {
        return awaitFuture(worker.run<QStringList>({}, [](QJSEngine &js) {
            QStringList names = toolkit::JsWorker::check(js.evaluate(QStringLiteral("hljs.listLanguages()")))
                                    .toVariant()
                                    .toStringList();
            names.sort();
            return names;
        }));
    };
    const auto light = [&](const char *code, const char *language) {
        return awaitFuture(highlighter.highlight(QString::fromUtf8(code), QString::fromLatin1(language),
                                                 HighlightColorMap::light()));
    };

    const HighlightSpans page = light("<p class=\"x\">hi</p><style>p { color: red }</style>"
                                      "<script>let a = 1;</script>",
                                      "HTML");
    EXPECT_EQ(hex(colorOf(page, QStringLiteral("let"))), "#D73A49");   // the script's keyword
    EXPECT_EQ(hex(colorOf(page, QStringLiteral("color"))), "#005CC5"); // the style's property
    // xml's scripts may also be templates or queries: those grammars come with it, no other.
    EXPECT_EQ(loaded(), (QStringList{"css", "graphql", "handlebars", "javascript", "plaintext", "xml"}));

    light("def f():\n    return None\n", "py");
    EXPECT_EQ(loaded(), (QStringList{"css", "graphql", "handlebars", "javascript", "plaintext", "python", "xml"}));
    light("nothing to see", "no-such-language");
    EXPECT_EQ(loaded().size(), 7);

    awaitFuture(worker.release());
    EXPECT_EQ(light("int x = 1;", "C++"), light("int x = 1;", "cpp"));
    EXPECT_GT(light("int y = 1;", "C++").size(), 1);
    EXPECT_EQ(loaded(), (QStringList{"cpp", "plaintext"}));
}

TEST_F(HighlightSpansTest, ResultsAreKeptByLanguageCodeAndMap) {
    CodeHighlighter highlighter;
    const QString code = QStringLiteral("let kept = 'once';\n");
    const HighlightSpans first = awaitFuture(highlighter.highlight(code, "js", HighlightColorMap::light()));
    EXPECT_EQ(highlighter.parsesStarted(), 1);

    QFuture<HighlightSpans> again = highlighter.highlight(code, "JS", HighlightColorMap::light());
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(again.result(), first);
    EXPECT_EQ(highlighter.cached(code, "js", HighlightColorMap::light()), first);
    EXPECT_EQ(highlighter.parsesStarted(), 1);

    // Another map, language or code is another parse; two asks while one runs share it.
    EXPECT_FALSE(highlighter.cached(code, "js", HighlightColorMap::dark()).has_value());
    QFuture<HighlightSpans> a = highlighter.highlight(code, "js", HighlightColorMap::dark());
    QFuture<HighlightSpans> b = highlighter.highlight(code, "js", HighlightColorMap::dark());
    EXPECT_EQ(awaitFuture(a), awaitFuture(b));
    EXPECT_NE(awaitFuture(a), first);
    awaitFuture(highlighter.highlight(code, "typescript", HighlightColorMap::light()));
    awaitFuture(highlighter.highlight(code + " ", "js", HighlightColorMap::light()));
    EXPECT_EQ(highlighter.parsesStarted(), 4);
}

// Code coloured before its worker went idle and dropped the engine shows coloured at once after:
// no new engine is made for it, no parse runs again.
TEST_F(HighlightSpansTest, ResultsOutliveTheEngineThatMadeThem) {
    toolkit::JsWorkerOptions workerOptions;
    workerOptions.idleRelease = 50ms;
    toolkit::JsWorker worker(workerOptions);
    CodeHighlighterOptions options;
    options.worker = &worker;
    CodeHighlighter highlighter(options);
    const QString code = QStringLiteral("int kept = 1;\n");
    const HighlightSpans first = awaitFuture(highlighter.highlight(code, "cpp", HighlightColorMap::light()));
    ASSERT_GT(first.size(), 1);
    ASSERT_TRUE(testutil::waitUntil([&] { return !worker.hasEngine(); }));

    QFuture<HighlightSpans> again = highlighter.highlight(code, "cpp", HighlightColorMap::light());
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(again.result(), first);
    EXPECT_EQ(highlighter.parsesStarted(), 1);
    EXPECT_FALSE(worker.hasEngine());

    // Forgotten (a session ended), it is parsed again in a new engine, alike.
    highlighter.clear();
    EXPECT_FALSE(highlighter.cached(code, "cpp", HighlightColorMap::light()).has_value());
    EXPECT_EQ(awaitFuture(highlighter.highlight(code, "cpp", HighlightColorMap::light())), first);
    EXPECT_EQ(highlighter.parsesStarted(), 2);
}

// The cache is bounded by what its results take, spans included: finely coloured code costs more
// than its characters, and what exceeds the bound goes, oldest first.
TEST_F(HighlightSpansTest, KeptResultsAreBoundedByWhatTheyTake) {
    QString fine; // one span after the other
    for (int i = 0; i < 100; ++i) fine += QStringLiteral("x%1=\"s\";").arg(i % 10);
    CodeHighlighterOptions options;
    options.cacheBytes = 12 * fine.size(); // thrice the code's characters, not its hundreds of spans
    CodeHighlighter highlighter(options);
    const HighlightSpans spans = awaitFuture(highlighter.highlight(fine, "python", HighlightColorMap::light()));
    ASSERT_GT(spans.size(), 100);
    EXPECT_FALSE(highlighter.cached(fine, "python", HighlightColorMap::light()).has_value());

    const QStringList blocks{QStringLiteral("alpha beta x"), QStringLiteral("alpha beta y"), QStringLiteral("alpha beta z")};
    options.cacheBytes = 2 * (4 * blocks[0].size() + 96 + 64) + 100; // two such one-span blocks, not three
    CodeHighlighter small(options);
    for (const QString &block : blocks) awaitFuture(small.highlight(block, "python", HighlightColorMap::light()));
    EXPECT_FALSE(small.cached(blocks[0], "python", HighlightColorMap::light()).has_value());
    EXPECT_TRUE(small.cached(blocks[1], "python", HighlightColorMap::light()).has_value());
    EXPECT_TRUE(small.cached(blocks[2], "python", HighlightColorMap::light()).has_value());
}

TEST_F(HighlightSpansTest, VeryLargeBlocksStayPlainWithoutAParse) {
    CodeHighlighterOptions options;
    options.maxLength = 1000;
    CodeHighlighter highlighter(options);
    const QString large = QStringLiteral("int x = 1;\n").repeated(100);
    QFuture<HighlightSpans> future = highlighter.highlight(large, "cpp", HighlightColorMap::light());
    EXPECT_TRUE(future.isFinished());
    EXPECT_EQ(future.result(), plainSpans(large));
    EXPECT_EQ(highlighter.parsesStarted(), 0);
}

// Stand-ins for the library that misbehave, in a worker of the test's own.
TEST(HighlightFailureTest, AnyFailureOfTheHighlighterGivesPlainTextAndIsKept) {
    QTemporaryDir dir;
    const std::vector<std::pair<const char *, const char *>> scripts = {
        {"runaway.js", "function loomHighlight(code, language) { for (;;) {} }"},
        {"throws.js", "function loomHighlight(code, language) { throw new Error('bad grammar'); }"},
        {"no-tree.js", "function loomHighlight(code, language) { return null; }"},
        {"short.js", "function loomHighlight(code, language) { return JSON.stringify([1]); }"},
        {"long.js", "function loomHighlight(code, language) { return JSON.stringify([code.length + 1]); }"},
        {"garbage.js", "function loomHighlight(code, language) { return 'not json'; }"},
        {"missing.js", "var nothingHere = 1;"},
    };
    for (const auto &[name, text] : scripts) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    toolkit::JsWorkerOptions workerOptions;
    workerOptions.folders = {dir.path()};
    toolkit::JsWorker worker(workerOptions);
    const QString code = QStringLiteral("x = 1\ny = 2\n");
    for (const char *script : {"runaway.js", "throws.js", "no-tree.js", "short.js", "long.js", "garbage.js",
                               "missing.js", "absent.js"}) {
        SCOPED_TRACE(script);
        CodeHighlighterOptions options;
        options.worker = &worker;
        options.timeLimit = 100ms;
        options.script = QString::fromLatin1(script);
        CodeHighlighter highlighter(options);
        EXPECT_EQ(awaitFuture(highlighter.highlight(code, "python", HighlightColorMap::light())), plainSpans(code));
        // Kept: a runaway parse is not tried again on the next paint.
        EXPECT_EQ(highlighter.cached(code, "python", HighlightColorMap::light()), plainSpans(code));
        EXPECT_EQ(highlighter.parsesStarted(), 1);
    }
}

} // namespace
