// What the tests need of the system that POSIX and Windows spell differently.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace portable {

// What the system puts between a folder and a file name in the paths it makes.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline void SetEnv(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char *name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes the variable
#else
    unsetenv(name);
#endif
}

// Local time from now on is Korea's (UTC+9, no summer time).
inline void UseSeoulTime() {
#ifdef _WIN32
    SetEnv("TZ", "KST-9");
    _tzset();
#else
    SetEnv("TZ", "Asia/Seoul");
    tzset();
#endif
}

// A new empty directory in the system's temporary folder, named prefix and a
// random tail.
inline std::string MakeTempDir(const std::string &prefix) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) return dir.string();
    }
    throw std::runtime_error("no temporary directory for " + prefix);
}

// The handle of the module already loaded from path, or null when none is;
// loads nothing and leaves the count as it was.
inline void *LoadedModule(const std::string &path) {
#ifdef _WIN32
    return GetModuleHandleA(path.c_str());
#else
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h;
#endif
}

}  // namespace portable
