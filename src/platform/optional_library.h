// Entry points of a shared library that only some calls need (p11-kit's
// registry, libassuan for pinentry). They are loaded at first use, so that a
// program that never shows a desktop dialog or lists p11-kit's modules does
// not pay for loading them (and what they load) at start-up.
#pragma once

#include <type_traits>

#include "platform/module_loader.h"

class PLT_OptionalLibrary {
public:
    explicit PLT_OptionalLibrary(const char *file) : module_(PLT_LoadLibrary(file)) {}
    PLT_OptionalLibrary(const PLT_OptionalLibrary &) = delete;
    PLT_OptionalLibrary &operator=(const PLT_OptionalLibrary &) = delete;

    // Sets fn to the entry point name; a missing one makes the library unusable.
    template <typename Fn>
    void Bind(Fn &fn, const char *name) {
        static_assert(std::is_pointer_v<Fn>);
        fn = reinterpret_cast<Fn>(PLT_GetProcAddress(module_, name));
        complete_ = complete_ && fn != nullptr;
    }
    // The library loaded and every bound entry point was found. It stays
    // loaded for the life of the process.
    bool usable() const { return module_ != nullptr && complete_; }

private:
    PLT_MODULE module_;
    bool complete_ = true;
};
