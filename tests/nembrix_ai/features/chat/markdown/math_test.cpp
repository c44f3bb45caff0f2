// Formulas in answers: the source shows until the picture is ready and for good when
// the TeX does not parse; pictures are kept by TeX, display, colour, size and pixel
// ratio; MathJax itself typesets real TeX and refuses what it cannot parse.
#include "document_dump.h"

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/assistant_markdown.h"
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "toolkit/js_worker.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QPromise>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

// A typesetter whose answers the test hands out: a square picture, or a failure for
// TeX that contains "bad".
struct FakeMath {
    QList<std::pair<QString, std::shared_ptr<QPromise<TypesetFormula>>>> asked;
    MathTypesetter typesetter{MathTypesetterOptions{nullptr, std::chrono::seconds(1), 4000, 1 << 20,
                                                    [this](const QString &tex, bool) {
                                                        auto p = std::make_shared<QPromise<TypesetFormula>>();
                                                        p->start();
                                                        asked.append({tex, p});
                                                        return p->future();
                                                    }}};
    // Answers the formulas asked for so far, or those that contain `only`.
    void answerAll(double widthEx = 2, double heightEx = 2, const QString &only = {}) {
        for (auto &[tex, promise] : std::exchange(asked, {})) {
            if (!tex.contains(only)) {
                asked.append({tex, promise});
                continue;
            }
            if (tex.contains(QLatin1String("bad"))) {
                promise->setException(std::make_exception_ptr(MathError(QStringLiteral("Undefined control sequence"))));
            } else {
                const QByteArray svg = QByteArrayLiteral(
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" "
                    "fill=\"currentColor\"/></svg>");
                promise->addResult(TypesetFormula{svg, widthEx, heightEx, 0.5});
            }
            promise->finish();
        }
    }
};

int objectsIn(const AnswerDocument &doc) {
    return int(dump::document(doc).count(QStringLiteral("' math ")));
}

TEST(AnswerMath, SourceShowsUntilThePictureIsReadyAndWhenTheTexFails) {
    FakeMath math;
    AnswerDocument doc;
    doc.setMathTypesetter(&math.typesetter);
    doc.setMarkdown(QStringLiteral("Inline $x^2$ and $\\bad$ here.\n\n$$\\int_0^1 x\\,dx$$"));
    EXPECT_EQ(math.asked.size(), 3);
    EXPECT_EQ(objectsIn(doc), 0);
    EXPECT_TRUE(dump::document(doc).contains(QStringLiteral("'Inline $x^2$ and $\\bad$ here.'")));

    int changes = 0;
    QObject::connect(&doc, &AnswerDocument::changed, [&] { ++changes; });
    math.answerAll();
    ASSERT_TRUE(testutil::waitUntil([&] { return objectsIn(doc) == 2; }));
    EXPECT_GE(changes, 2);
    const QString d = dump::document(doc);
    EXPECT_TRUE(d.contains(QStringLiteral("$\\bad$"))) << d.toStdString(); // stays as written
    EXPECT_FALSE(d.contains(QStringLiteral("$x^2$")));
    // Copying gives the formulas as written.
    EXPECT_EQ(doc.plainText(0, 1000), QStringLiteral("Inline $x^2$ and $\\bad$ here.\n$$\\int_0^1 x\\,dx$$"));

    // The same formulas again come from the cache at once; the failure is not asked again.
    AnswerDocument again;
    again.setMathTypesetter(&math.typesetter);
    again.setMarkdown(QStringLiteral("Inline $x^2$ and $\\bad$ here."));
    EXPECT_TRUE(math.asked.isEmpty());
    EXPECT_EQ(objectsIn(again), 1);
    EXPECT_EQ(math.typesetter.typesetsStarted(), 3);
}

// Formulas whose pictures are kept take their place as soon as they are written, which
// makes the text shorter: streaming goes on from the right places, without a warning, and
// ends as a build of the same text.
TEST(AnswerMath, KeptPicturesShownWhileStreamingLeaveTheRestInPlace) {
    FakeMath math;
    QString text;
    for (int i = 1; i <= 12; ++i)
        text += QStringLiteral("Line %1 has $x^%1$ and $y_%1$ in it.\n***\n| a | $a^%1$ |\n|---|---|\n| $b_%1$ | %1 |\n\n").arg(i);
    {
        AnswerDocument first; // the pictures are made once
        first.setMathTypesetter(&math.typesetter);
        first.setMarkdown(text);
        math.answerAll();
        testutil::waitUntil([&] { return objectsIn(first) == 48; });
        ASSERT_EQ(objectsIn(first), 48) << math.asked.size() << dump::document(first).toStdString();
    }
    for (const int step : {7, 40}) {
        SCOPED_TRACE(step);
        AnswerDocument streamed;
        streamed.setMathTypesetter(&math.typesetter);
        const QStringList warnings = [&] {
            QStringList caught;
            static QStringList *sink;
            sink = &caught;
            const QtMessageHandler previous = qInstallMessageHandler(
                [](QtMsgType type, const QMessageLogContext &, const QString &m) { if (type != QtDebugMsg) sink->append(m); });
            for (qsizetype to = step; to < text.size(); to += step) streamed.setMarkdown(text.left(to), true);
            streamed.setMarkdown(text);
            qInstallMessageHandler(previous);
            return caught;
        }();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        AnswerDocument built;
        built.setMathTypesetter(&math.typesetter);
        built.setMarkdown(text);
        EXPECT_EQ(objectsIn(built), 48);
        EXPECT_EQ(dump::document(streamed), dump::document(built));
    }
    EXPECT_TRUE(math.asked.isEmpty());
}

// The same TeX in several places at once (in one answer, in two answers, asked while it is
// typeset) is typeset once and each place gets its picture, also when it fails.
TEST(AnswerMath, TheSameFormulaInSeveralPlacesGetsItsPictureInEach) {
    const struct {
        const char *name;
        QString first, second; // the second answer is written while the first one's formulas are typeset
        int pictures;          // in both together
        int typeset;
    } cases[] = {
        {"three times in one answer", QStringLiteral("$x^2$, $x^2$ and $x^2$."), {}, 3, 1},
        {"inline and display", QStringLiteral("$x^2$ is\n\n$$x^2$$\n\nand $$x^2$$ or $x^2$"), {}, 4, 2},
        {"in two answers", QStringLiteral("Here $a+b$."), QStringLiteral("There $a+b$ and $a+b$."), 3, 1},
        {"failing twice", QStringLiteral("$\\bad$ and $\\bad$ and $y$"), QStringLiteral("$\\bad$"), 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeMath math;
        AnswerDocument first, second;
        first.setMathTypesetter(&math.typesetter);
        second.setMathTypesetter(&math.typesetter);
        first.setMarkdown(c.first);
        if (!c.second.isEmpty()) second.setMarkdown(c.second);
        EXPECT_EQ(math.typesetter.typesetsStarted(), c.typeset);
        math.answerAll();
        EXPECT_TRUE(testutil::waitUntil([&] { return objectsIn(first) + objectsIn(second) == c.pictures; }))
            << objectsIn(first) << " + " << objectsIn(second);
        testutil::pump(std::chrono::milliseconds(20));
        EXPECT_EQ(objectsIn(first) + objectsIn(second), c.pictures);
    }
}

// Pictures that arrive while the answer streams take the place of their source; the blocks
// after them that became final meanwhile start after the picture, so that writing the end
// again (the final text differs from the streamed one) leaves the pictures before it.
TEST(AnswerMath, PicturesShownWhileStreamingStayWhenTheEndIsWrittenAgain) {
    const QString shapes[] = {
        QStringLiteral("Before $k$.\n\n$$k^2$$\n\nThat is all."),
        QStringLiteral("A paragraph that ends with $x$\n\nand the next one."),
        QStringLiteral("$y$ starts it\n\n$y$ starts this one too\n\n- an item $z$\n- another $z$\n\nEnd."),
        QStringLiteral("| a | $c$ |\n|---|---|\n| $d$ | 1 |\n\nAfter the table $d$"),
    };
    for (const QString &shape : shapes) {
        for (const QString &last : {shape, shape + QStringLiteral(" more")}) {
            SCOPED_TRACE(last.toStdString());
            FakeMath math;
            AnswerDocument streamed;
            streamed.setMathTypesetter(&math.typesetter);
            QString sent;
            for (const QString &word : shape.split(u' ')) { // the service's tokens end with a space
                sent += word + u' ';
                streamed.setMarkdown(sent, true);
                math.answerAll();
                testutil::pump(std::chrono::milliseconds(5));
            }
            streamed.setMarkdown(last);
            math.answerAll();
            testutil::pump(std::chrono::milliseconds(20));
            AnswerDocument built;
            built.setMathTypesetter(&math.typesetter);
            built.setMarkdown(last);
            EXPECT_EQ(dump::document(streamed), dump::document(built));
        }
    }
}

TEST(AnswerMath, PicturesAreKeptPerColourSizeAndPixelRatio) {
    FakeMath math;
    MathKey key{QStringLiteral("a"), false, qRgb(10, 20, 30), 8, 1};
    QFuture<FormulaPicture> first = math.typesetter.picture(key);
    math.answerAll();
    const FormulaPicture p = testutil::run([](QFuture<FormulaPicture> f) -> QCoro::Task<FormulaPicture> {
        co_return co_await f;
    }(first));
    EXPECT_EQ(p.size, QSizeF(16, 16)); // 2 ex by 2 ex at 8 pixels an ex
    EXPECT_DOUBLE_EQ(p.depth, 4);
    EXPECT_EQ(p.image.pixelColor(5, 5), QColor(10, 20, 30));
    EXPECT_TRUE(math.typesetter.cached(key).has_value());

    MathKey other = key;
    other.pixelRatio = 2;
    EXPECT_FALSE(math.typesetter.cached(other).has_value());
    QFuture<FormulaPicture> sharper = math.typesetter.picture(other);
    EXPECT_TRUE(math.asked.isEmpty()); // typeset once; only drawn again
    const FormulaPicture p2 = testutil::run([](QFuture<FormulaPicture> f) -> QCoro::Task<FormulaPicture> {
        co_return co_await f;
    }(sharper));
    EXPECT_EQ(p2.image.width(), 2 * p.image.width() - 1);
}

TEST(AnswerMath, WideDisplayFormulasScrollSideways) {
    FakeMath math;
    AnswerDocument doc;
    doc.setWidth(200);
    doc.setMathTypesetter(&math.typesetter);
    doc.setMarkdown(QStringLiteral("$$a+b+c$$"));
    math.answerAll(60); // 60 ex: far wider than 200 pixels
    ASSERT_TRUE(testutil::waitUntil([&] { return objectsIn(doc) == 1; }));
    const QList<AnswerDocument::WideFormula> wide = doc.wideFormulasIn(QRectF(0, 0, 200, 1000));
    ASSERT_EQ(wide.size(), 1);
    EXPECT_LE(wide[0].viewport.width(), 200);
    EXPECT_GT(wide[0].contentWidth, 400);
    doc.setFormulaScroll(wide[0].id, 1e6);
    EXPECT_DOUBLE_EQ(doc.wideFormulasIn(QRectF(0, 0, 200, 1000))[0].scroll, wide[0].contentWidth - wide[0].viewport.width());
}

TEST(AnswerMath, TheAnswerViewGivesWideFormulasAScrollBar) {
    FakeMath math;
    AssistantMarkdown view;
    view.document()->setMathTypesetter(&math.typesetter);
    view.resize(300, 100);
    view.show();
    view.setMarkdown(QStringLiteral("Before\n\n$$a+b+c$$\n\nafter $x$"));
    math.answerAll(60);
    ASSERT_TRUE(testutil::waitUntil([&] { return objectsIn(*view.document()) == 2; }));
    const QList<QScrollBar *> bars = view.findChildren<QScrollBar *>(QStringLiteral("formula-scroll"));
    ASSERT_EQ(bars.size(), 1); // the inline formula wraps with its line instead
    const AnswerDocument::WideFormula wide = view.document()->wideFormulasIn(QRectF(0, 0, 300, 1000)).value(0);
    EXPECT_EQ(bars[0]->geometry(), wide.scrollBar.toAlignedRect());
    EXPECT_GE(bars[0]->geometry().top(), int(wide.viewport.bottom()));
    bars[0]->setValue(bars[0]->maximum());
    EXPECT_NEAR(view.document()->wideFormulasIn(QRectF(0, 0, 300, 1000)).value(0).scroll,
                wide.contentWidth - wide.viewport.width(), 1);

    view.resize(2000, 100); // room enough: no scroll bar
    EXPECT_TRUE(view.findChildren<QScrollBar *>(QStringLiteral("formula-scroll")).isEmpty());
}

TEST(AnswerMath, FormulasOfRewrittenTrailingBlocksAreDropped) {
    FakeMath math;
    AnswerDocument doc;
    doc.setMathTypesetter(&math.typesetter);
    doc.setMarkdown(QStringLiteral("Text $a$ more"), true);
    doc.setMarkdown(QStringLiteral("Text $a$ more and"), true); // the block is written again
    math.answerAll();
    ASSERT_TRUE(testutil::waitUntil([&] { return objectsIn(doc) == 1; }));
    EXPECT_TRUE(dump::document(doc).contains(QStringLiteral("' more and'")));
}

TEST(AnswerMath, PicturesBeyondTheSizeLimitsAreNotDrawnAndTheSourceShows) {
    // 8 pixels an ex; the limits are 8192 pixels a side and 32 MB an image.
    struct Case {
        double widthEx, heightEx, pixelRatio;
        bool drawn;
    };
    for (const Case &c : {Case{2, 2, 1, true}, Case{1000, 4, 2, true}, Case{3000, 3000, 1, false},
                          Case{1100, 2, 1, false}, Case{2, 1100, 1, false}, Case{700, 700, 1, false},
                          Case{400, 400, 2, false}, Case{400, 300, 1, true}, Case{qQNaN(), 2, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.widthEx << " x " << c.heightEx << " ex at " << c.pixelRatio);
        FakeMath math;
        const MathKey key{QStringLiteral("\\rule{1500em}{1500em}"), false, qRgb(0, 0, 0), 8, c.pixelRatio};
        const auto picture = [&] {
            QFuture<FormulaPicture> asked = math.typesetter.picture(key);
            math.answerAll(c.widthEx, c.heightEx);
            return testutil::run([](QFuture<FormulaPicture> f) -> QCoro::Task<FormulaPicture> { co_return co_await f; }(
                asked));
        };
        if (c.drawn) EXPECT_LE(picture().image.sizeInBytes(), 32 << 20);
        else EXPECT_THROW(picture(), MathError);
        // Known now: refused again at once, without typesetting it again.
        if (!c.drawn) {
            EXPECT_TRUE(math.typesetter.picture(key).isFinished());
        }
        EXPECT_EQ(math.typesetter.typesetsStarted(), 1);
    }

    // In an answer: the source, as written, in place of a picture of gigabytes.
    FakeMath math;
    AnswerDocument doc;
    doc.setMathTypesetter(&math.typesetter);
    doc.setMarkdown(QStringLiteral("Big $\\rule{1500em}{1500em}$ and small $x$"));
    math.answerAll(3000, 3000, QStringLiteral("rule"));
    math.answerAll(2, 2);
    ASSERT_TRUE(testutil::waitUntil([&] { return objectsIn(doc) == 1; }));
    testutil::pump(std::chrono::milliseconds(30));
    EXPECT_EQ(objectsIn(doc), 1);
    EXPECT_TRUE(dump::document(doc).contains(QStringLiteral("$\\rule{1500em}{1500em}$")));
}

// A stand-in for MathJax on a worker of its own: "slow" never ends, anything else is a
// small picture.
struct ScriptedMath {
    QTemporaryDir dir;
    std::unique_ptr<toolkit::JsWorker> worker;
    std::unique_ptr<MathTypesetter> typesetter;
    ScriptedMath() {
        QFile script(dir.filePath(QStringLiteral("mathjax.js")));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(R"(function loomTypeset(tex, display) {
            if (tex === 'slow') for (;;) {}
            return JSON.stringify({svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>', width: 1, height: 1, depth: 0});
        })");
        script.close();
        worker = std::make_unique<toolkit::JsWorker>(toolkit::JsWorkerOptions{{dir.path()}, std::chrono::seconds(5)});
        MathTypesetterOptions options;
        options.worker = worker.get();
        options.timeLimit = std::chrono::milliseconds(150);
        typesetter = std::make_unique<MathTypesetter>(options);
    }
    FormulaPicture picture(const QString &tex) {
        return testutil::run([](QFuture<FormulaPicture> f) -> QCoro::Task<FormulaPicture> { co_return co_await f; }(
            typesetter->picture(MathKey{tex, false, qRgb(0, 0, 0), 8, 1})));
    }
};

TEST(AnswerMath, AFormulaThatRunsOutOfTimeIsRememberedLikeOneThatDoesNotParse) {
    ScriptedMath math;
    EXPECT_THROW(math.picture(QStringLiteral("slow")), MathError);
    EXPECT_TRUE(math.typesetter->isKnownToFail(QStringLiteral("slow"), false));
    // Reopening the answer, a new theme or the next tick ask again: the source shows at once.
    AnswerDocument doc;
    doc.setMathTypesetter(math.typesetter.get());
    doc.setMarkdown(QStringLiteral("a $slow$ one and $x$"));
    EXPECT_THROW(math.picture(QStringLiteral("slow")), MathError);
    ASSERT_TRUE(testutil::waitUntil([&] { return objectsIn(doc) == 1; }));
    EXPECT_TRUE(dump::document(doc).contains(QStringLiteral("$slow$")));
    EXPECT_EQ(math.typesetter->typesetsStarted(), 2); // "slow" once, "x" once
}

// Typeset formulas are kept up to a size, the oldest going first; a released typesetter keeps none.
TEST(AnswerMath, KeptFormulasAreBoundedAndGoOnRelease) {
    const QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">") +
                           QByteArray(1000, ' ') + QByteArrayLiteral("<rect width=\"10\" height=\"10\"/></svg>");
    MathTypesetterOptions options;
    options.typeset = [svg](const QString &, bool) { return QtFuture::makeReadyFuture(TypesetFormula{svg, 2, 2, 0.5}); };
    options.formulaCacheBytes = 2 * svg.size() + svg.size() / 2; // two formulas, not three
    MathTypesetter typesetter(options);
    const auto draw = [&](const QString &tex, QRgb color) {
        return testutil::run([](QFuture<FormulaPicture> f) -> QCoro::Task<FormulaPicture> { co_return co_await f; }(
            typesetter.picture(MathKey{tex, false, color, 8, 1})));
    };
    for (const QString &tex : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) draw(tex, 0xff000000);
    EXPECT_EQ(typesetter.typesetsStarted(), 3);
    // Another colour needs the formula again: the latest two are kept, the first is typeset anew.
    draw(QStringLiteral("c"), 0xff0000ff);
    draw(QStringLiteral("b"), 0xff0000ff);
    EXPECT_EQ(typesetter.typesetsStarted(), 3);
    draw(QStringLiteral("a"), 0xff0000ff);
    EXPECT_EQ(typesetter.typesetsStarted(), 4);

    typesetter.release();
    EXPECT_FALSE(typesetter.cached(MathKey{QStringLiteral("a"), false, 0xff0000ff, 8, 1}).has_value());
    draw(QStringLiteral("a"), 0xff0000ff);
    EXPECT_EQ(typesetter.typesetsStarted(), 5);
}

TEST(AnswerMath, FormulasAreTypesetApartFromCodeColouring) {
    // The application's typesetter does not queue its formulas behind code blocks, nor
    // code blocks behind a formula that takes its whole time limit.
    EXPECT_NE(&MathTypesetter::shared().worker(), &toolkit::JsWorker::shared());
    ScriptedMath math;
    EXPECT_EQ(&math.typesetter->worker(), math.worker.get());
}

TEST(MathJax, TypesetsTexAndRefusesWhatItCannotParse) {
    const MathTypesetter typesetter;
    const auto picture = [&](const QString &tex) {
        return testutil::run([](QFuture<FormulaPicture> f) -> QCoro::Task<FormulaPicture> { co_return co_await f; }(
            typesetter.picture(MathKey{tex, true, qRgb(0, 0, 0), 8, 1})));
    };
    const FormulaPicture fraction = picture(QStringLiteral("\\frac{1}{2} + \\sqrt{x}"));
    EXPECT_GT(fraction.size.width(), 20);
    EXPECT_GT(fraction.size.height(), 16);
    for (const char *bad : {"\\frac{1}{", "\\undefinedmacro x", "\\href{https://x.example}{x}", "\\style{color:red}{x}"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(picture(QString::fromUtf8(bad)), MathError);
        EXPECT_TRUE(typesetter.isKnownToFail(QString::fromUtf8(bad), true));
    }
}

} // namespace
