#pragma once
// TeX formulas as pictures: MathJax (bundled into the assets) typesets them to SVG on
// a script worker of their own (a slow formula never holds up code colouring), and the
// SVG is drawn into an image off the UI thread, so the UI thread never waits. Typeset
// formulas are kept by (TeX, display), pictures by (TeX, display, colour, size, pixel
// ratio). TeX that does not parse, or that runs past the time limit, fails once: the
// failure is kept too. A picture beyond the size limits is not drawn: its source shows.

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace toolkit {
class JsWorker;
}

// MathJax's answer for one formula: the picture in currentColor, sized in ex.
struct TypesetFormula {
    QByteArray svg;
    double width = 0, height = 0, depth = 0; // ex; depth is the part below the baseline
};

// The TeX did not parse (or typesetting failed); `what()` is MathJax's message.
class MathError : public std::runtime_error {
public:
    explicit MathError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// A formula drawn for one colour, size and pixel ratio.
struct FormulaPicture {
    QImage image;      // its devicePixelRatio set
    QSizeF size;       // logical pixels
    double depth = 0;  // logical pixels below the baseline
};

struct MathKey {
    QString tex;
    bool display = false;
    QRgb color = 0;
    double exHeight = 8;    // the surrounding text's x-height in logical pixels
    double pixelRatio = 1;
};

struct MathTypesetterOptions {
    toolkit::JsWorker *worker = nullptr; // nullptr: the formulas' own worker
    std::chrono::milliseconds timeLimit{std::chrono::seconds(10)};
    qsizetype maxLength = 4000;          // longer TeX is not typeset: its source shows
    qsizetype pictureCacheBytes = 16 << 20;
    // Replaces MathJax (tests): typesets a formula, or fails with MathError.
    std::function<QFuture<TypesetFormula>(const QString &tex, bool display)> typeset;
    // A picture wider or taller than this (logical pixels), or whose image would take
    // more bytes, is not drawn: its source shows.
    double maxPictureSide = 8192;
    qsizetype maxPictureBytes = 32 << 20;
    qsizetype formulaCacheBytes = 4 << 20; // typeset formulas' SVG kept
};

class MathTypesetter {
public:
    using Options = MathTypesetterOptions;

    explicit MathTypesetter(Options options = {});
    // The one the application uses; its engine starts with the first formula.
    static MathTypesetter &shared();

    // The picture for `key`: ready at once when it is known, else drawn off the UI
    // thread. Fails with MathError when the TeX does not parse.
    QFuture<FormulaPicture> picture(const MathKey &key) const;
    // The picture when it is known without work, else none.
    std::optional<FormulaPicture> cached(const MathKey &key) const;
    // Whether the TeX is known not to parse.
    bool isKnownToFail(const QString &tex, bool display) const;
    // Formulas handed to MathJax so far.
    int typesetsStarted() const;
    // The worker that typesets formulas: the one given, else the formulas' own.
    toolkit::JsWorker &worker() const;
    // Forgets every formula and picture and drops the worker's engine (a session ended); what is
    // typesetting still finishes.
    void release() const;

    // A picture of `formula` (SVG with currentColor) for `key`.
    static FormulaPicture draw(const TypesetFormula &formula, const MathKey &key);

private:
    QFuture<TypesetFormula> typeset(const QString &tex, bool display) const;

    struct State;
    Options options_;
    std::shared_ptr<State> state_;
};
