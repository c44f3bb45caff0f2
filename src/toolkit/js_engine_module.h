#pragma once
// The script engine (Qt Qml's QJSEngine) lives in a library of its own, AppScript, that the
// script worker loads with its first job: Qt Qml is not among the libraries mapped at start, for
// a session that may never highlight code nor typeset a formula.
//
// The library sits beside the application library and gives its module through the C function
// `loomJsEngineModule`. Its calls are made on the worker's thread, setInterrupted from any.

#include <QString>
#include <QVariantList>

#include <optional>

class QJSEngine;

namespace toolkit {

class JsEngineModule {
public:
    virtual ~JsEngineModule() = default;

    // A new engine with the console extension installed; destroy() deletes it.
    virtual QJSEngine *make() = 0;
    virtual void destroy(QJSEngine *engine) = 0;
    // Runs `source` (read from `path`, named in errors); the error's text when it throws.
    virtual std::optional<QString> evaluate(QJSEngine &engine, const QString &source, const QString &path) = 0;
    virtual void setInterrupted(QJSEngine &engine, bool interrupted) = 0;
    virtual bool isInterrupted(QJSEngine &engine) = 0;
    // What the global function `name` returns for `arguments` when it is a string, else none.
    // Throws JsError when there is no such function or it throws.
    virtual std::optional<QString> callForString(QJSEngine &engine, const QString &name,
                                                 const QVariantList &arguments) = 0;

    // The module, loaded by the first call and kept; null when the library cannot be loaded,
    // with the reason in `error`. Safe from any thread.
    static JsEngineModule *load(QString *error = nullptr);
    // Whether it has been loaded (by a first job).
    static bool isLoaded();
};

} // namespace toolkit
