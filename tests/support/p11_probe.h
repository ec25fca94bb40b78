// Loads a PKCS#11 module straight, for fixture tests that check what the
// module in the test process sees.
#pragma once

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstring>
#include <string>

namespace p11probe {

// How many objects labelled `object` the module finds on the token labelled
// `token`, logged in with `pin`; -1 with a reason in *why when a step fails.
inline int CountLabelled(const char *module, const std::string &token, const std::string &pin,
                         const std::string &object, std::string *why) {
    void *lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        *why = dlerror();
        return -1;
    }
    int count = -1;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    CK_FUNCTION_LIST *f = nullptr;
    if (get == nullptr || get(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
        *why = "C_GetFunctionList or C_Initialize";
        dlclose(lib);
        return -1;
    }
    CK_SLOT_ID slots[8];
    CK_ULONG n = 8;
    CK_SESSION_HANDLE s = 0;
    if (f->C_GetSlotList(CK_TRUE, slots, &n) == CKR_OK) {
        for (CK_ULONG i = 0; i < n && !s; ++i) {
            CK_TOKEN_INFO info{};
            std::string label(32, ' ');
            if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
            std::memcpy(label.data(), info.label, 32);
            if (label.substr(0, label.find_last_not_of(' ') + 1) == token)
                f->C_OpenSession(slots[i], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &s);
        }
    }
    std::string pinCopy = pin, name = object;
    if (s == 0) {
        *why = "no session on " + token;
    } else if (f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR *>(pinCopy.data()), pinCopy.size()) != CKR_OK) {
        *why = "C_Login";
    } else {
        CK_ATTRIBUTE t = {CKA_LABEL, name.data(), name.size()};
        CK_OBJECT_HANDLE found[8];
        CK_ULONG k = 0;
        if (f->C_FindObjectsInit(s, &t, 1) == CKR_OK && f->C_FindObjects(s, found, 8, &k) == CKR_OK)
            count = static_cast<int>(k);
        else
            *why = "C_FindObjects";
        f->C_FindObjectsFinal(s);
    }
    f->C_Finalize(nullptr);
    dlclose(lib);
    return count;
}

}  // namespace p11probe
