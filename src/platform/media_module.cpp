/*
 * Hands out one module for the whole process, finding its factory function in the library on first
 * use.
 */
#include "platform/media_module.h"

#include "toolkit/module_library.h"

namespace platform {

namespace {

MediaModule *loaded = nullptr;

} // namespace

MediaModule *MediaModule::load(QString *error) {
    if (loaded) return loaded;
    using Make = MediaModule *(*)();
    const auto make = reinterpret_cast<Make>(toolkit::loadModuleFunction(QStringLiteral("AppMedia"), "loomMediaModule", error));
    // Nothing is kept on failure, so the next call tries again.
    if (!make) return nullptr;
    loaded = make();
    return loaded;
}

bool MediaModule::isLoaded() {
    return loaded != nullptr;
}

} // namespace platform
