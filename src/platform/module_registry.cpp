/*
 * Lists the files of registered token drivers. PLT_RegisteredModules takes the names from
 * FromDirectory when the override is set and from FromP11Kit otherwise, then drops p11-kit's proxy
 * and repeated files, comparing real paths. The p11-kit library is bound at first use and shared
 * by FromP11Kit and ProxyModule, which both give an empty result without it.
 */
#include "platform/module_registry.h"

#include <dlfcn.h>
#include <p11-kit/p11-kit.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/optional_library.h"
#include "platform/path_override.h"
#include "platform/system_dir.h"

PLT_PATH_OVERRIDE g_moduleRegistryOverride;

namespace {

// Empty when the path does not resolve, for example because the file is missing; callers have to
// test for that before comparing.
std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// decltype only takes the types from the p11-kit header, so these members create no link-time need
// for the library.
struct P11Kit {
    decltype(&p11_kit_modules_load) modules_load;
    decltype(&p11_kit_module_get_filename) module_get_filename;
    decltype(&p11_kit_modules_release) modules_release;
};

// p11-kit, or null when it is not installed.
const P11Kit *P11KitLibrary() {
    // Runs once, so a failed load is remembered too; library and p are static because the returned
    // pointer outlives the call.
    static const P11Kit *api = []() -> const P11Kit * {
        static PLT_OptionalLibrary library("libp11-kit.so.0");
        static P11Kit p;
        library.Bind(p.modules_load, "p11_kit_modules_load");
        library.Bind(p.module_get_filename, "p11_kit_module_get_filename");
        library.Bind(p.modules_release, "p11_kit_modules_release");
        return library.usable() ? &p : nullptr;
    }();
    return api;
}

// p11-kit's proxy module is p11-kit itself: the library this one calls.
std::string ProxyModule() {
    const P11Kit *p11kit = P11KitLibrary();
    // dladdr names the file that holds the code of modules_load, so the proxy is found wherever
    // p11-kit is installed.
    Dl_info info{};
    if (p11kit == nullptr || dladdr(reinterpret_cast<void *>(p11kit->modules_load), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return RealPath(info.dli_fname);
}

std::vector<std::string> FromP11Kit() {
    std::vector<std::string> files;
    const P11Kit *p11kit = P11KitLibrary();
    if (p11kit == nullptr) return files;
    // Unmanaged: p11-kit only loads the modules here; nothing is initialised.
    CK_FUNCTION_LIST **modules = p11kit->modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (modules == nullptr) return files;
    for (CK_FUNCTION_LIST **m = modules; *m != nullptr; ++m) {
        if (char *file = p11kit->module_get_filename(*m)) {
            files.emplace_back(file);
            // The name is a malloc'd copy that belongs to the caller.
            std::free(file);
        }
    }
    p11kit->modules_release(modules);
    return files;
}

std::string Trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    // For " a.so" followed by a carriage return, b is 1 and the last kept index 4, which gives 4
    // characters.
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The "module:" line of each *.module file in dir, in file name order.
std::vector<std::string> FromDirectory(const std::string &dir) {
    std::vector<std::string> configs, files;
    std::error_code ec;
    // With ec a missing directory gives an empty range instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".module") configs.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(configs.begin(), configs.end());
    char systemDir[256] = {};
    const unsigned length = PLT_GetSystemDirectory(systemDir, sizeof systemDir);
    for (const std::string &config : configs) {
        std::ifstream in(config);
        std::string line;
        while (std::getline(in, line)) {
            // rfind at position 0 matches only a line that begins with "module:", whose 7
            // characters are cut below.
            if (line.rfind("module:", 0) != 0) continue;
            std::string module = Trim(line.substr(7));
            // A relative name is placed in the system directory; when that directory is unknown or
            // did not fit the buffer, the name stays as written.
            if (!module.empty() && module[0] != '/' && length > 0 && length < sizeof systemDir)
                module = std::string(systemDir) + "/" + module;
            if (!module.empty()) files.push_back(module);
            // Only the first such line of a file counts, even if its value is empty.
            break;
        }
    }
    return files;
}

}  // namespace

bool PLT_SameFile(const std::string &a, const std::string &b) {
    const std::string ra = RealPath(a);
    // Without the empty test, two missing files would compare as the same.
    return !ra.empty() && ra == RealPath(b);
}

std::vector<std::string> PLT_RegisteredModules() {
    const std::vector<std::string> registered = g_moduleRegistryOverride.set
                                                    ? FromDirectory(g_moduleRegistryOverride.path)
                                                    : FromP11Kit();
    const std::string proxy = ProxyModule();
    std::vector<std::string> files, seen;
    for (const std::string &file : registered) {
        // A file that is not there is still listed: the probe finds it does not load.
        const std::string real = RealPath(file);
        // A path that does not resolve is compared by its text. A driver and a link to it share
        // one key, so only the first is listed, under the name it was registered with.
        const std::string key = real.empty() ? file : real;
        if ((!proxy.empty() && key == proxy) || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        files.push_back(file);
    }
    return files;
}
