/*
 * Turns TeX into pictures in two stages: a script worker typesets a formula to SVG, measured in
 * multiples of the ex height, then the SVG is painted for one colour, ex height and pixel ratio.
 * Each stage has its own cache, so a new colour or size repaints without typesetting again.
 * Requests for a formula in flight join the run under way, and failures that would repeat are
 * remembered. All this sits in one state behind one mutex; continuations share its ownership and
 * so may outlive the typesetter.
 */
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"

#include "toolkit/js_worker.h"

#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// The letter keeps both forms of the same TeX apart: "x" becomes "Dx" or "Ix".
QString formulaKey(const QString &tex, bool display) {
    return (display ? QStringLiteral("D") : QStringLiteral("I")) + tex;
}

QString pictureKey(const MathKey &k) {
    return formulaKey(k.tex, k.display) + QStringLiteral("\x1f%1\x1f%2\x1f%3")
                                              .arg(k.color, 8, 16, QLatin1Char('0'))
                                              .arg(k.exHeight, 0, 'f', 3)
                                              .arg(k.pixelRatio, 0, 'f', 3);
}

// An empty or malformed answer parses to an empty object and so ends as "no picture" too.
TypesetFormula parseAnswer(const QString &json) {
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    if (o.contains(QLatin1String("error")) || !o.contains(QLatin1String("svg")))
        throw MathError(o.value(QLatin1String("error")).toString(QStringLiteral("no picture")));
    TypesetFormula f;
    f.svg = o.value(QLatin1String("svg")).toString().toUtf8();
    f.width = o.value(QLatin1String("width")).toDouble();
    f.height = o.value(QLatin1String("height")).toDouble();
    f.depth = o.value(QLatin1String("depth")).toDouble();
    return f;
}

// Out here rather than static in worker(), so that release() can look whether it exists without
// making it.
toolkit::JsWorker *formulaWorker = nullptr;

// Whether the picture of `formula` for `key` is beyond the limits of `options`.
bool tooLarge(const TypesetFormula &formula, const MathKey &key, double maxSide, qsizetype maxBytes) {
    // Foretells the image of draw(), spare pixel included, at 4 bytes a pixel: 100 by 20 at ratio
    // 2 gives 201 * 41 * 4 = 32964 bytes.
    const double width = formula.width * key.exHeight, height = formula.height * key.exHeight;
    if (!(width <= maxSide && height <= maxSide)) return true; // NaN too
    const double pixels = (width * key.pixelRatio + 1) * (height * key.pixelRatio + 1);
    return pixels * 4 > double(maxBytes);
}

} // namespace

struct MathTypesetter::State {
    QMutex mutex;
    QCache<QString, std::shared_ptr<const TypesetFormula>> formulas; // typeset, by formula key
    QHash<QString, QString> failures;                                 // TeX that does not parse
    // Formulas in flight, and whom to tell: a future takes one continuation, so each
    // place asking for one has its own.
    QHash<QString, QList<std::shared_ptr<QPromise<TypesetFormula>>>> waiting;
    QCache<QString, FormulaPicture> pictures;
    // Counts typesetting runs, not requests: joining a run or finding a cached formula leaves it
    // as it is.
    int started = 0;
};

MathTypesetter::MathTypesetter(Options options) : options_(std::move(options)), state_(std::make_shared<State>()) {
    // Costs are bytes in both caches: image bytes for pictures, SVG bytes for formulas.
    state_->pictures.setMaxCost(qsizetype(options_.pictureCacheBytes));
    state_->formulas.setMaxCost(qsizetype(options_.formulaCacheBytes));
}

MathTypesetter &MathTypesetter::shared() {
    static MathTypesetter typesetter;
    return typesetter;
}

toolkit::JsWorker &MathTypesetter::worker() const {
    if (options_.worker) return *options_.worker;
    // Apart from the code highlighter's: a formula that takes its whole time limit
    // would otherwise keep every code block waiting for its colours.
    static std::once_flag once;
    std::call_once(once, [] {
        formulaWorker = new toolkit::JsWorker;
        // Runs when the application object is destroyed. Clearing the pointer keeps a later
        // release() from using the deleted worker.
        qAddPostRoutine([] {
            delete formulaWorker;
            formulaWorker = nullptr;
        });
    });
    return *formulaWorker;
}

void MathTypesetter::release() const {
    {
        QMutexLocker lock(&state_->mutex);
        // The waiting lists stay: their callers still expect an answer from the runs in flight.
        state_->formulas.clear();
        state_->failures.clear();
        state_->pictures.clear();
    }
    // Not made for this: a worker never used has nothing to drop.
    toolkit::JsWorker *own = options_.worker ? options_.worker : formulaWorker;
    if (own && own->isStarted()) own->release();
}

FormulaPicture MathTypesetter::draw(const TypesetFormula &formula, const MathKey &key) {
    QByteArray svg = formula.svg;
    // The renderer gets the colour written into the SVG. HexRgb drops the alpha, which the last
    // step of this method applies.
    svg.replace("currentColor", QColor::fromRgba(key.color).name(QColor::HexRgb).toLatin1());
    FormulaPicture p;
    p.size = QSizeF(formula.width * key.exHeight, formula.height * key.exHeight);
    p.depth = formula.depth * key.exHeight;
    // toSize() rounds to nearest, so 20.4 pixels would become 20 and lose an edge; the spare pixel
    // makes it 21.
    const QSize pixels((p.size * key.pixelRatio).toSize() + QSize(1, 1));
    p.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    p.image.fill(Qt::transparent);
    // Set before painting, so that the painters below work in the logical units of p.size.
    p.image.setDevicePixelRatio(key.pixelRatio);
    QSvgRenderer renderer(svg);
    // An SVG that does not load leaves a transparent picture of the right size.
    if (renderer.isValid()) {
        QPainter painter(&p.image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), p.size));
    }
    // SVG colours are opaque: a translucent colour's alpha is applied to the picture.
    const QColor c = QColor::fromRgba(key.color);
    if (c.alpha() < 255) {
        QPainter painter(&p.image);
        // DestinationIn scales what is already painted by the alpha of the fill: at 128 an opaque
        // stroke ends about half opaque.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(QRectF(QPointF(0, 0), p.size), QColor(0, 0, 0, c.alpha()));
    }
    return p;
}

// A throw while parsing makes the returned future fail, which is how a MathError reaches
// picture().
QFuture<TypesetFormula> MathTypesetter::typeset(const QString &tex, bool display) const {
    if (options_.typeset) return options_.typeset(tex, display);
    return worker()
        .run<QString>({QStringLiteral("mathjax.js")},
                      [tex, display](QJSEngine &js) {
                          return toolkit::JsWorker::callForString(js, QStringLiteral("loomTypeset"), {tex, display})
                              .value_or(QString());
                      },
                      options_.timeLimit)
        .then(QtFuture::Launch::Async, [](const QString &json) { return parseAnswer(json); });
}

std::optional<FormulaPicture> MathTypesetter::cached(const MathKey &key) const {
    QMutexLocker lock(&state_->mutex);
    // Copied under the lock, as a later insert may delete the cached object.
    if (const FormulaPicture *p = state_->pictures.object(pictureKey(key))) return *p;
    return std::nullopt;
}

bool MathTypesetter::isKnownToFail(const QString &tex, bool display) const {
    QMutexLocker lock(&state_->mutex);
    // Holds only after a run has failed; formulas refused for their length or size are not
    // recorded.
    return state_->failures.contains(formulaKey(tex, display));
}

int MathTypesetter::typesetsStarted() const {
    QMutexLocker lock(&state_->mutex);
    return state_->started;
}

QFuture<FormulaPicture> MathTypesetter::picture(const MathKey &key) const {
    const QString fk = formulaKey(key.tex, key.display), pk = pictureKey(key);
    std::shared_ptr<State> state = state_;
    QFuture<TypesetFormula> formula;
    {
        QMutexLocker lock(&state->mutex);
        if (const FormulaPicture *p = state->pictures.object(pk)) return QtFuture::makeReadyFuture(*p);
        if (state->failures.contains(fk))
            return QtFuture::makeExceptionalFuture<FormulaPicture>(std::make_exception_ptr(MathError(state->failures.value(fk))));
        // Not stored as a failure: the test is cheaper than a lookup.
        if (key.tex.size() > options_.maxLength)
            return QtFuture::makeExceptionalFuture<FormulaPicture>(std::make_exception_ptr(MathError(QStringLiteral("formula too long"))));
        if (const std::shared_ptr<const TypesetFormula> *cachedFormula = state->formulas.object(fk)) {
            const std::shared_ptr<const TypesetFormula> known = *cachedFormula;
            if (tooLarge(*known, key, options_.maxPictureSide, options_.maxPictureBytes))
                return QtFuture::makeExceptionalFuture<FormulaPicture>(
                    std::make_exception_ptr(MathError(QStringLiteral("formula too large to show"))));
            formula = QtFuture::makeReadyFuture(*known);
        } else {
            auto waiter = std::make_shared<QPromise<TypesetFormula>>();
            waiter->start();
            formula = waiter->future();
            // Asked before the append, because operator[] creates the entry. Only the first waiter
            // starts a run.
            const bool first = !state->waiting.contains(fk);
            state->waiting[fk].append(std::move(waiter));
            if (first) {
                ++state->started;
                // The continuation below takes this mutex and, if the future is already finished,
                // runs right here: holding the lock would deadlock.
                lock.unlock();
                typeset(key.tex, key.display)
                    .then(QtFuture::Launch::Sync,
                          [state, fk](QFuture<TypesetFormula> done) {
                              QMutexLocker l(&state->mutex);
                              // Taken under the same lock that stores the result, so a request
                              // arriving meanwhile finds either the run or its outcome and does
                              // not start a second one.
                              const auto waiters = state->waiting.take(fk);
                              std::exception_ptr failed;
                              try {
                                  done.waitForFinished(); // throws what it failed with
                                  if (done.resultCount() < 1) return; // cancelled: so are the waiters, dropped
                                  const TypesetFormula f = done.result();
                                  // The cache owns the new object and may drop it at once if it
                                  // costs too much, so the waiters get their own copy, f.
                                  state->formulas.insert(
                                      fk, new std::shared_ptr<const TypesetFormula>(std::make_shared<const TypesetFormula>(f)),
                                      std::max<qsizetype>(1, f.svg.size()));
                                  // Finishing a promise sets off continuations, which may want
                                  // this mutex.
                                  l.unlock();
                                  for (const auto &w : waiters) {
                                      w->addResult(f);
                                      w->finish();
                                  }
                                  return;
                              } catch (const MathError &e) {
                                  state->failures.insert(fk, QString::fromUtf8(e.what()));
                                  failed = std::current_exception();
                              } catch (const toolkit::JsInterrupted &) {
                                  // It would take as long again: its source shows from now on.
                                  const QString why = QStringLiteral("typesetting took too long");
                                  state->failures.insert(fk, why);
                                  failed = std::make_exception_ptr(MathError(why));
                              } catch (...) {
                                  // Not remembered, unlike the two above: the next request tries
                                  // again.
                                  failed = std::current_exception();
                              }
                              l.unlock();
                              for (const auto &w : waiters) {
                                  w->setException(failed);
                                  w->finish();
                              }
                          })
                    .onCanceled([state, fk] {
                        // Dropped unfinished, the waiters' futures are cancelled.
                        QMutexLocker l(&state->mutex);
                        state->waiting.remove(fk);
                    });
            }
        }
    }
    // Painting runs in the thread pool. The limits are captured by value instead of through this,
    // which may be gone by then.
    return formula.then(QtFuture::Launch::Async, [state, key, pk, maxSide = options_.maxPictureSide,
                                                  maxBytes = options_.maxPictureBytes](const TypesetFormula &f) {
        // The size of a newly typeset formula is known only here. It is no lasting failure, since
        // the same formula may fit at a smaller ex height.
        if (tooLarge(f, key, maxSide, maxBytes)) throw MathError(QStringLiteral("formula too large to show"));
        FormulaPicture p = draw(f, key);
        QMutexLocker lock(&state->mutex);
        // The cache gets its own copy, which it may evict immediately. Two requests for one key
        // may both paint; the later insert then replaces the earlier.
        state->pictures.insert(pk, new FormulaPicture(p), int(std::min<qsizetype>(p.image.sizeInBytes(), INT_MAX)));
        return p;
    });
}
