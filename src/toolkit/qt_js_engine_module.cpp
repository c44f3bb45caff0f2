// The script library: the script worker's engine over Qt Qml (see js_engine_module.h). Built apart
// from the application library and loaded with the first script job.
#include "toolkit/js_engine_module.h"
#include "toolkit/js_worker.h"

#include <QJSEngine>
#include <QJSValue>

namespace toolkit {

namespace {

// The one implementation behind the JsEngineModule interface here. It keeps no state of its own:
// every call after make() is handed the engine to work on.
class QtJsEngineModule : public JsEngineModule {
public:
    QJSEngine *make() override {
        auto *engine = new QJSEngine;
        engine->installExtensions(QJSEngine::ConsoleExtension);
        return engine;
    }
    // The engine is deleted by the same library that created it, so each one from make() has to
    // come back here.
    void destroy(QJSEngine *engine) override { delete engine; }
    std::optional<QString> evaluate(QJSEngine &engine, const QString &source, const QString &path) override {
        // `path` serves as the file name in error messages and stack traces; the source itself is
        // already in `source`.
        const QJSValue result = engine.evaluate(source, path);
        if (result.isError()) return result.toString();
        return std::nullopt;
    }
    void setInterrupted(QJSEngine &engine, bool interrupted) override { engine.setInterrupted(interrupted); }
    bool isInterrupted(QJSEngine &engine) override { return engine.isInterrupted(); }
    std::optional<QString> callForString(QJSEngine &engine, const QString &name, const QVariantList &arguments) override {
        // A name the script never defined reads as undefined, which is not callable, so it ends in
        // the same JsError as a property that is no function.
        const QJSValue function = engine.globalObject().property(name);
        if (!function.isCallable()) throw JsError(QStringLiteral("the script defines no function %1").arg(name));
        QJSValueList values;
        values.reserve(arguments.size());
        for (const QVariant &argument : arguments) {
            // Script numbers are doubles, so Int and Double share a branch. Types not listed
            // arrive as text: a qlonglong 5 reaches the script as "5".
            switch (argument.typeId()) {
            case QMetaType::Bool: values.append(QJSValue(argument.toBool())); break;
            case QMetaType::Int:
            case QMetaType::Double: values.append(QJSValue(argument.toDouble())); break;
            default: values.append(QJSValue(argument.toString())); break;
            }
        }
        // An error raised inside the function leaves as a JsError, so nullopt means only that the
        // call returned something other than a string.
        const QJSValue out = JsWorker::check(function.call(values));
        if (!out.isString()) return std::nullopt;
        return out.toString();
    }
};

} // namespace

// Defined here, not in the application library, which links no Qt Qml.
QJSValue JsWorker::check(const QJSValue &value) {
    if (value.isError()) throw JsError(value.toString());
    return value;
}

} // namespace toolkit

extern "C" Q_DECL_EXPORT toolkit::JsEngineModule *loomJsEngineModule() {
    // Made on the first call and owned by this library; callers must not delete it.
    static toolkit::QtJsEngineModule module;
    return &module;
}
