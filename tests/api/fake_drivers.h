// A system directory of the test's own, holding copies of the fake PKCS#11
// module under the names of the known drivers. Copies, not links: the loader
// loads each file as a module of its own, with its own token state.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakep11/fakep11_control.h"
#include "platform/module_loader.h"
#include "support/portable.h"

#ifndef FAKEP11_MODULE_PATH
#error "FAKEP11_MODULE_PATH is not defined: call reviv_use_fakep11(<test target>) in CMake"
#endif
#ifndef PLAIN_LIBRARY_PATH
#error "PLAIN_LIBRARY_PATH is not defined: a shared object that is no PKCS#11 module"
#endif

enum class FakeDriver {
    Missing,        // no file
    Usable,         // the default token: initialised, present
    NoToken,        // no slot at all
    Uninitialised,  // a token present that nobody initialised
    NotLoadable,    // a text file named like a driver
    NoEntryPoint,   // a shared object without C_GetFunctionList
#ifdef OTHER_ARCH_LIBRARY_PATH
    OtherArchitecture,  // a DLL built for the other processor (a 32-bit driver on 64-bit Windows)
#endif
};

class FakeDriverDir {
public:
    FakeDriverDir() { dir_ = portable::MakeTempDir("reviv-drivers-"); }
    ~FakeDriverDir() {
        for (PLT_MODULE h : held_) PLT_FreeLibrary(h);
        std::filesystem::remove_all(dir_);
    }
    FakeDriverDir(const FakeDriverDir &) = delete;
    FakeDriverDir &operator=(const FakeDriverDir &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &file) const { return dir_ + portable::kPathSeparator + file; }

    // Puts a driver file of the given kind under the name file; returns its path.
    std::string Add(const std::string &file, FakeDriver kind) {
        const std::string p = path(file);
        switch (kind) {
            case FakeDriver::Missing: return p;
            case FakeDriver::NotLoadable: std::ofstream(p) << "not a shared object\n"; return p;
            case FakeDriver::NoEntryPoint: std::filesystem::copy_file(PLAIN_LIBRARY_PATH, p); return p;
#ifdef OTHER_ARCH_LIBRARY_PATH
            case FakeDriver::OtherArchitecture: std::filesystem::copy_file(OTHER_ARCH_LIBRARY_PATH, p); return p;
#endif
            default: std::filesystem::copy_file(FAKEP11_MODULE_PATH, p);
        }
        if (kind == FakeDriver::NoToken || kind == FakeDriver::Uninitialised) {
            // The configuration lives in the loaded module: keep it loaded.
            void *h = Hold(p);
            Fn<decltype(&fake_clear_slots)>(h, "fake_clear_slots")();
            if (kind == FakeDriver::Uninitialised) {
                fake_slot_config cfg;
                Fn<decltype(&fake_default_slot_config)>(h, "fake_default_slot_config")(&cfg);
                cfg.token_initialized = 0;
                Fn<decltype(&fake_add_slot)>(h, "fake_add_slot")(&cfg);
            }
        }
        return p;
    }

    // Loads the module at p for the test's own use, until the directory goes.
    void *Hold(const std::string &p) {
        PLT_MODULE h = PLT_LoadLibrary(p.c_str());
        if (h == nullptr) throw std::runtime_error("does not load: " + p);
        held_.push_back(h);
        return h;
    }

    template <typename F>
    static F Fn(void *h, const char *name) {
        void *f = PLT_GetProcAddress(h, name);
        if (f == nullptr) throw std::runtime_error(std::string("fake module lacks ") + name);
        return reinterpret_cast<F>(f);
    }

    // The handle of the module loaded from p, or null when none is.
    static void *LoadedHandle(const std::string &p) { return portable::LoadedModule(p); }

    // The module at p, as a test sees it: finalised and without sessions?
    bool Idle(const std::string &p) {
        void *h = Hold(p);
        return Fn<decltype(&fake_is_initialized)>(h, "fake_is_initialized")() == 0 &&
               Fn<decltype(&fake_session_count)>(h, "fake_session_count")() == 0;
    }

private:
    std::string dir_;
    std::vector<PLT_MODULE> held_;
};
