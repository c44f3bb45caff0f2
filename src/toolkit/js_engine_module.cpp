/*
 * Loads the script module under a lock and publishes it through an atomic pointer, so calls after
 * the first success take no lock.
 */
#include "toolkit/js_engine_module.h"

#include "toolkit/module_library.h"

#include <atomic>
#include <mutex>

namespace toolkit {

namespace {

std::mutex loading;
std::atomic<JsEngineModule *> loaded{nullptr};

} // namespace

JsEngineModule *JsEngineModule::load(QString *error) {
    if (JsEngineModule *module = loaded.load()) return module;
    std::lock_guard lock(loading);
    // Another thread may have finished loading while this one waited for the lock.
    if (JsEngineModule *module = loaded.load()) return module;
    using Make = JsEngineModule *(*)();
    const auto make = reinterpret_cast<Make>(loadModuleFunction(QStringLiteral("AppScript"), "loomJsEngineModule", error));
    // A failure is not remembered: the next call tries again.
    if (!make) return nullptr;
    loaded.store(make());
    return loaded.load();
}

bool JsEngineModule::isLoaded() {
    return loaded.load() != nullptr;
}

} // namespace toolkit
