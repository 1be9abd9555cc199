/*
 * Turns a factory function exported by a loadable module into an Audio Component registered with
 * the running process. The path and symbol are resolved through dlopen and dlsym, and the
 * resulting pointer is registered under the caller's description, name and version.
 */
#include "qelt_testing/component.hpp"

#include "qelt_testing/fail.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>

#include <map>
#include <mutex>

namespace qelt_testing {

AudioComponentFactoryFunction load_factory(const std::string& path, const std::string& symbol,
                                           std::string* error) {
    static std::mutex mutex;
    static std::map<std::string, void*> modules;
    const std::lock_guard lock(mutex);
    // A new path gets a null entry that dlopen fills in place, so later symbols from that path
    // reuse the handle, and a failed load is retried on the next call. Handles are not closed
    // here, which keeps returned factories callable.
    void*& module = modules[path];
    if (module == nullptr) module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        if (error != nullptr) *error = dlerror();
        return nullptr;
    }
    auto* found = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(module, symbol.c_str()));
    if (found == nullptr && error != nullptr) *error = "no " + symbol + " in " + path;
    return found;
}

AudioComponent register_factory(const AudioComponentDescription& desc,
                                AudioComponentFactoryFunction factory, const char* name,
                                UInt32 version) {
    const CFStringRef text =
        name != nullptr ? CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8) : nullptr;
    const AudioComponent registered = AudioComponentRegister(&desc, text, version, factory);
    // Balances the create call above; CFRelease must not be given null, which text is when name is
    // null.
    if (text != nullptr) CFRelease(text);
    return registered;
}

AudioComponent register_module(const std::string& path, const std::string& symbol,
                               const AudioComponentDescription& desc, const char* name,
                               UInt32 version) {
    std::string error;
    const AudioComponentFactoryFunction factory = load_factory(path, symbol, &error);
    if (factory == nullptr) {
        fail(error);
        return nullptr;
    }
    return register_factory(desc, factory, name, version);
}

} // namespace qelt_testing
