// A PKCS#11 module that stands in front of another (FAILP11_MODULE, a path)
// and passes every call on, but for the N-th C_CreateObject, C_DestroyObject
// or C_Sign of the process, which it fails or holds:
//
//   FAILP11_FAIL="C_CreateObject:4"            the 4th create answers CKR_DEVICE_MEMORY
//   FAILP11_FAIL="C_Sign:1:0x6,C_DestroyObject:2"   several, each with its answer
//   FAILP11_BLOCK="C_CreateObject:3" FAILP11_READY=FILE
//       before passing the 3rd create on, writes FILE and waits until the
//       process has handled a signal (SIGINT, SIGTERM or SIGHUP): a test
//       waits for FILE, signals, and the call then goes on.
//
// Without FAILP11_MODULE, or when it does not load, C_GetFunctionList answers
// CKR_GENERAL_ERROR.
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum Call { kCreate, kDestroy, kSign, kCalls };
constexpr const char *kNames[kCalls] = {"C_CreateObject", "C_DestroyObject", "C_Sign"};
constexpr CK_RV kDefaultRv[kCalls] = {CKR_DEVICE_MEMORY, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED};

struct Plan {
    unsigned long failAt[kCalls] = {};  // 0: never
    CK_RV failRv[kCalls] = {};
    unsigned long blockAt[kCalls] = {};
    unsigned long seen[kCalls] = {};
};

Plan g_plan;
CK_FUNCTION_LIST g_list;
CK_FUNCTION_LIST_PTR g_real = nullptr;

// "NAME:N[:RV],..." into at (and rv when given).
void Parse(const char *text, unsigned long *at, CK_RV *rv) {
    if (text == nullptr) return;
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = item.substr(0, colon);
        for (int c = 0; c < kCalls; ++c) {
            if (name != kNames[c]) continue;
            char *rest = nullptr;
            at[c] = std::strtoul(item.c_str() + colon + 1, &rest, 10);
            if (rv != nullptr)
                rv[c] = rest != nullptr && *rest == ':' ? std::strtoul(rest + 1, nullptr, 0) : kDefaultRv[c];
        }
    }
}

// Writes the ready file, then waits for a handled signal: blocked before the
// file is written, so that none comes between the file and the wait.
void Hold() {
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &old);
    if (const char *ready = std::getenv("FAILP11_READY")) {
        const int fd = open(ready, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            if (write(fd, "held\n", 5) < 0) {
            }
            close(fd);
        }
    }
    sigset_t wait = old;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait, s);
    sigsuspend(&wait);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Whether this call of c is to fail (its answer in *rv); holds it first when asked.
bool Intercept(Call c, CK_RV *rv) {
    const unsigned long n = ++g_plan.seen[c];
    if (g_plan.blockAt[c] == n) Hold();
    if (g_plan.failAt[c] != n) return false;
    *rv = g_plan.failRv[c];
    return true;
}

CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    CK_RV rv = CKR_OK;
    if (Intercept(kCreate, &rv)) return rv;
    return g_real->C_CreateObject(session, tmpl, count, object);
}

CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_RV rv = CKR_OK;
    if (Intercept(kDestroy, &rv)) return rv;
    return g_real->C_DestroyObject(session, object);
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
    // A length query is no signature: it is not counted.
    if (signature != nullptr) {
        CK_RV rv = CKR_OK;
        if (Intercept(kSign, &rv)) return rv;
    }
    return g_real->C_Sign(session, data, length, signature, signatureLength);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    if (g_real == nullptr) {
        const char *path = std::getenv("FAILP11_MODULE");
        void *module = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto get = module != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                                     : nullptr;
        CK_FUNCTION_LIST_PTR real = nullptr;
        if (get == nullptr || get(&real) != CKR_OK || real == nullptr) return CKR_GENERAL_ERROR;
        g_real = real;
        g_list = *real;
        g_list.C_CreateObject = CreateObject;
        g_list.C_DestroyObject = DestroyObject;
        g_list.C_Sign = Sign;
        Parse(std::getenv("FAILP11_FAIL"), g_plan.failAt, g_plan.failRv);
        Parse(std::getenv("FAILP11_BLOCK"), g_plan.blockAt, nullptr);
    }
    *list = &g_list;
    return CKR_OK;
}
