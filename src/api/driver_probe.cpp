#include "api/driver_probe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "api/session.h"

namespace {

// A blank-padded Cryptoki text field without its padding.
std::string Unpad(const CK_UTF8CHAR *field, size_t size) {
    std::string s(reinterpret_cast<const char *>(field), size);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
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

// The probed driver goes however the probe ends: a session on it would
// outlive the unload, and the next file must be tried by itself.
struct Unload {
    Unload() = default;
    Unload(const Unload &) = delete;
    Unload &operator=(const Unload &) = delete;
    ~Unload() { HSM_UnloadDriver(); }
};

}  // namespace

bool HSM_ProbeDriver(const char *path, const char *description, HSM_DRIVER_INFO &info) {
    const size_t length = std::strlen(path);
    if (length >= sizeof info.path) return false;
    const Unload unload;
    if (HSM_LoadDriver(path) != 0 || HSM_OpenSession() != 0) return false;
    const std::string described = description != nullptr ? std::string(description) : Describe();
    HSM_CloseSession();
    std::memcpy(info.path, path, length + 1);
    std::snprintf(info.description, sizeof info.description, "%s", described.c_str());
    info.installed = 1;
    return true;
}
