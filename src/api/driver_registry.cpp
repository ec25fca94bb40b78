/*
 * Tries the registered module paths one at a time and records in g_driverTable those that load and
 * open. Each candidate is loaded, opened, described, closed and unloaded before the next, because
 * the library holds one driver at a time in shared state. Describe reads that state through
 * p_CKFunctionList, so it has to run before the close. The caller must start with no driver
 * loaded.
 */
#include "api/driver_registry.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "api/session.h"
#include "api/state.h"
#include "platform/module_registry.h"
#include "reviv.h"

namespace {

// A blank-padded Cryptoki text field without its padding.
std::string Unpad(const CK_UTF8CHAR *field, size_t size) {
    std::string s(reinterpret_cast<const char *>(field), size);
    // An all-blank field gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

bool Listed(const std::string &path, int count) {
    for (int i = 0; i < count; ++i)
        if (path == g_driverTable[i].path || PLT_SameFile(path, g_driverTable[i].path)) return true;
    return false;
}

// What the list shows for a module: its maker and its own description, like
// the known drivers' "model:version". Empty when the module does not tell.
std::string Describe() {
    CK_INFO info{};
    if (p_CKFunctionList == nullptr || p_CKFunctionList->C_GetInfo == nullptr ||
        p_CKFunctionList->C_GetInfo(&info) != CKR_OK)
        return {};
    std::string text = Unpad(info.manufacturerID, sizeof info.manufacturerID);
    const std::string library = Unpad(info.libraryDescription, sizeof info.libraryDescription);
    if (!text.empty() && !library.empty()) text += " ";
    text += library;
    char version[16];
    std::snprintf(version, sizeof version, ":%u.%u", info.libraryVersion.major, info.libraryVersion.minor);
    return text + version;
}

}  // namespace

int HSM_ProbeRegisteredDrivers(int count) {
    for (const std::string &path : PLT_RegisteredModules()) {
        if (count >= static_cast<int>(std::size(g_driverTable))) break;
        // The path and its NUL must fit the record, which bounds the memcpy below.
        if (path.size() >= sizeof g_driverTable[0].path || Listed(path, count)) continue;
        if (PXAPI_HSM_LoadHSM(path.c_str()) == 0 && PXAPI_HSM_Open() == 0) {
            const std::string description = Describe();
            PXAPI_HSM_Close();
            HSM_DRIVER_INFO &info = g_driverTable[count];
            std::memcpy(info.path, path.c_str(), path.size() + 1);
            std::snprintf(info.description, sizeof info.description, "%s", description.c_str());
            info.installed = 1;
            ++count;
        }
        // Also runs after a failed open: PXAPI_HSM_LoadHSM returns 0 while a driver is loaded, so
        // the next path would appear to load.
        HSM_UnloadDriver();
    }
    return count;
}
