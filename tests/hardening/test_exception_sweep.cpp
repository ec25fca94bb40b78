// Allocation failure inside the exports: this program's operator new throws
// std::bad_alloc at its Nth call while one export runs, for every N until the
// export completes without it; then the buffer services (PX_malloc, PX_calloc)
// return null at their Nth call the same way. Each failed call must return the
// export's failure (after a bad_alloc with its trace line), hold nothing,
// change nothing on the token, and leave the library able to serve the next
// call as usual. Exports written in C style allocate only through the buffer
// services: every sweep must meet at least one allocation of either kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>

#include "cert/cert_info.h"
#include "cert/dn.h"
#include "hardening/hardening.h"
#include "support/alloc_count.h"
#include "support/cert_state.h"
#include "support/hex.h"

namespace {

// Which allocation fails: operator new throws, a buffer service returns null.
enum class Kind { New, Buffer };

// The fault: armed around one export call; the fake module's own work is not
// counted (a real module is C and reports CKR_HOST_MEMORY instead).
struct Fault {
    Kind kind = Kind::New;
    bool armed = false;
    int paused = 0;
    unsigned long count = 0;
    unsigned long failAt = 0;
    bool fired = false;
} g_fault;

bool Refuse() {
    if (!g_fault.armed || g_fault.paused > 0) return false;
    if (++g_fault.count != g_fault.failAt) return false;
    g_fault.fired = true;
    return true;
}

void *Allocate(std::size_t size) {
    if (Refuse()) throw std::bad_alloc();
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void *AllocateNoThrow(std::size_t size) noexcept {
    if (Refuse()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

// Over-aligned blocks keep the malloc block just before the aligned address.
void *AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (Refuse()) throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(alignment);
    void *raw = std::malloc(size + align + sizeof(void *));
    if (raw == nullptr) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    void *aligned = reinterpret_cast<void *>((start + align - 1) & ~(std::uintptr_t(align) - 1));
    static_cast<void **>(aligned)[-1] = raw;
    return aligned;
}

void *AllocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return AllocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void ReleaseAligned(void *p) noexcept {
    if (p != nullptr) std::free(static_cast<void **>(p)[-1]);
}

}  // namespace

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return AllocateNoThrow(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return AllocateNoThrow(size); }
void *operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void *operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return AllocateAlignedNoThrow(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return AllocateAlignedNoThrow(size, a);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void *p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { ReleaseAligned(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { ReleaseAligned(p); }

namespace hardening {
namespace {

// The library reaches the fake module through a copy of its function list
// whose entries pause the fault while the module works.
CK_C_GetFunctionList g_moduleGetFunctionList = nullptr;
CK_FUNCTION_LIST g_moduleList, g_pausedList;

struct Pause {
    Pause() { ++g_fault.paused; }
    ~Pause() { --g_fault.paused; }
};

template <auto Entry>
struct Paused;
template <typename... Args, CK_RV (*CK_FUNCTION_LIST::*Entry)(Args...)>
struct Paused<Entry> {
    static CK_RV Call(Args... args) {
        const Pause pause;
        return (g_moduleList.*Entry)(args...);
    }
};

#define PAUSED_ENTRIES(X)  \
    X(C_Initialize)        \
    X(C_Finalize)          \
    X(C_GetSlotList)       \
    X(C_GetTokenInfo)      \
    X(C_OpenSession)       \
    X(C_CloseSession)      \
    X(C_Login)             \
    X(C_Logout)            \
    X(C_FindObjectsInit)   \
    X(C_FindObjects)       \
    X(C_FindObjectsFinal)  \
    X(C_GetAttributeValue) \
    X(C_SetAttributeValue) \
    X(C_CreateObject)      \
    X(C_DestroyObject)     \
    X(C_GenerateKeyPair)   \
    X(C_SignInit)          \
    X(C_Sign)              \
    X(C_VerifyInit)        \
    X(C_Verify)

CK_RV PausedGetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    const Pause pause;
    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV rv = g_moduleGetFunctionList(&list);
    if (rv != CKR_OK || list == nullptr) return rv;
    g_moduleList = g_pausedList = *list;
#define PAUSE_ENTRY(f) g_pausedList.f = &Paused<&CK_FUNCTION_LIST::f>::Call;
    PAUSED_ENTRIES(PAUSE_ENTRY)
#undef PAUSE_ENTRY
    *out = &g_pausedList;
    return CKR_OK;
}

// The export call itself, within a sweep's call: the fault is armed for it alone.
template <typename Call>
int Armed(Call &&call) {
    const bool buffers = g_fault.kind == Kind::Buffer && g_fault.failAt != 0;
    g_fault.armed = g_fault.kind == Kind::New && g_fault.failAt != 0;
    if (buffers) alloc_count::FailNth(g_fault.failAt);
    const int rc = call();
    if (buffers) {
        g_fault.fired = alloc_count::Allocations() >= g_fault.failAt;
        alloc_count::FailNth(0);
    }
    g_fault.armed = false;
    return rc;
}

// What one call with the fault set to the Nth allocation left (0: none fails).
struct Outcome {
    int rc;
    bool fired;
    std::string trace;
};

Outcome CallWithFault(Kind kind, unsigned long failAt, const std::function<int()> &call) {
    testing::internal::CaptureStderr();
    g_fault = Fault{kind, false, 0, 0, failAt, false};
    const int rc = call();
    g_fault.failAt = 0;
    return {rc, g_fault.fired, testing::internal::GetCapturedStderr()};
}

// One export under the sweep.
struct Sweep {
    const char *name;  // as its trace line names it
    int failure;
    // The call; its outputs are released before it returns.
    std::function<int()> call;
    int result;  // of a call that completes
};

class ExceptionSweep : public ::testing::Test {
protected:
    void SetUp() override {
        Fresh(fake);
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        g_moduleGetFunctionList = g_pfnGetFunctionList;
        g_pfnGetFunctionList = PausedGetFunctionList;
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        // An imported signing pair with its certificate: one name in the directory.
        ASSERT_EQ(Put(false, HSM_OBJ_SIGN_PRIVATE_KEY, PrivateKeyDer(FixedKey(0))), 0);
        ASSERT_EQ(Put(false, HSM_OBJ_SIGN_PUBLIC_KEY, cert), 0);
        ASSERT_EQ(Put(false, HSM_OBJ_SIGN_CERT, cert), 0);
        HSM_DN_LIST list = {};
        ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        ASSERT_EQ(list.count, 1);
        name = list.items[0].name;
        Bytes data = digest;
        PX_BIN in = store_test::Bin(data), sig = {0, nullptr};
        ASSERT_EQ(PXAPI_HSM_ComputeSign(name.c_str(), &in, &sig), 0);
        signature = store_test::Of(sig);
        PXAPI_BIN_Reset(&sig);
        for (CK_OBJECT_HANDLE h : fake.find({})) setUpObjects.insert(h);
    }
    void TearDown() override {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
    }

    int Put(bool fromSkid, unsigned kind, Bytes value) {
        Bytes id = kId;
        PX_BIN keyId = store_test::Bin(id), data = store_test::Bin(value);
        return Armed([&] {
            return fromSkid ? PXAPI_HSM_PutInfoFromSKID("cn=Lee", &keyId, &data, kind)
                            : PXAPI_HSM_PutInfo("cn=Lee", &keyId, &data, kind);
        });
    }

    void RemoveAddedObjects() {
        for (CK_OBJECT_HANDLE h : fake.find({}))
            if (setUpObjects.count(h) == 0) fake.destroy(h);
    }

    // Sweeps N from 1 until the call completes with the fault armed but
    // unfired, for each kind of allocation; checks every call on the way.
    // Returns the allocations swept, which must be some.
    unsigned long Run(
        const Sweep &s, const std::function<void()> &restore = [] {}) {
        unsigned long swept = 0;
        for (const Kind kind : {Kind::New, Kind::Buffer}) {
            const unsigned long n = RunKind(kind, s, restore);
            std::printf("%s: %lu %s allocations swept\n", s.name, n,
                        kind == Kind::New ? "operator new" : "buffer service");
            swept += n;
            if (HasFailure()) break;
        }
        EXPECT_GT(swept, 0u) << s.name << " was swept over no allocation";
        return swept;
    }

    unsigned long RunKind(Kind kind, const Sweep &s, const std::function<void()> &restore) {
        const long held = alloc_count::Outstanding();
        const Objects before = Picture(fake);
        unsigned long n = 1;
        for (;; ++n) {
            const Outcome armed = CallWithFault(kind, n, s.call);
            if (!armed.fired) {
                EXPECT_EQ(armed.rc, s.result) << s.name << " with " << n << " allocations";
                restore();
                break;
            }
            SCOPED_TRACE(std::string(s.name) + " failing at " + (kind == Kind::New ? "operator new " : "buffer ") +
                         std::to_string(n));
            if (kind == Kind::New) {
                EXPECT_EQ(armed.rc, s.failure) << armed.trace;
                EXPECT_NE(armed.trace.find(std::string(s.name) + ": exception: std::bad_alloc\n"), std::string::npos)
                    << armed.trace;
            } else if (armed.rc == s.result) {
                // A block the export can do without: the call completed in full
                // (the call checks its output), and holds nothing.
                restore();
                EXPECT_EQ(alloc_count::Outstanding(), held);
                if (HasFailure()) break;
                continue;
            }
            // Failed (with the export's own code for a missing buffer): nothing changed.
            EXPECT_EQ(alloc_count::Outstanding(), held);
            EXPECT_EQ(certstate::OpenSessions(), 0);
            EXPECT_EQ(certstate::TrackedBlocks(), 0);
            EXPECT_EQ(fake.active_search_count(), 0u);
            EXPECT_EQ(fake.active_operation_count(), 0u);
            EXPECT_EQ(Picture(fake), before);
            // The next call is served as usual.
            EXPECT_EQ(s.call(), s.result);
            restore();
            EXPECT_EQ(alloc_count::Outstanding(), held);
            if (HasFailure()) break;
        }
        return n - 1;
    }

    FakeToken fake;
    // Longer than a short string holds: recording the name allocates too.
    static constexpr char kSubject[] = "Lee Sun-sin of Smith & Co";
    const Bytes kId = store_test::Id(0x40);
    const Bytes cert = UserCertFor(FixedKey(0), kSubject, "digitalSignature", kId);
    const Bytes digest = [] {
        Bytes d = support::FromHex("3021300906052b0e03021a05000414");
        d.insert(d.end(), 20, 0x5A);
        return d;
    }();
    std::string name;
    Bytes signature;
    std::set<CK_OBJECT_HANDLE> setUpObjects;
};

TEST_F(ExceptionSweep, GetDnList) {
    const HSM_DN_TABLE table = g_dnTable;
    const auto call = [&] {
        HSM_DN_LIST list = {};
        const int rc = Armed([&] { return PXAPI_HSM_GetDnList(&list); });
        // A certificate whose value finds no buffer is left out, as an unreadable one is.
        if (rc == 0 && list.count == 0 && g_dnTable.count == 0) return 1;
        if (rc == 0 && (list.count != 1 || name != list.items[0].name)) return -2;
        // A listing cut short leaves no names behind, none half made.
        if (rc != 0 && (g_dnTable.count != 0 || list.count != 0)) return -3;
        return rc;
    };
    EXPECT_GT(Run({"PXAPI_HSM_GetDnList", -1, call, 0}), 0u);
    EXPECT_EQ(std::memcmp(&g_dnTable, &table, sizeof table), 0);
}

TEST_F(ExceptionSweep, ComputeSign) {
    const auto call = [&] {
        Bytes data = digest;
        PX_BIN in = store_test::Bin(data), sig = {0, nullptr};
        const int rc = Armed([&] { return PXAPI_HSM_ComputeSign(name.c_str(), &in, &sig); });
        const Bytes got = store_test::Of(sig);
        PXAPI_BIN_Reset(&sig);
        if (rc == 0 && got != signature) return -2;
        if (rc != 0 && !got.empty()) return -3;
        return rc;
    };
    EXPECT_GT(Run({"PXAPI_HSM_ComputeSign", -1, call, 0}), 0u);
}

TEST_F(ExceptionSweep, PutInfo) {
    EXPECT_GT(Run({"PXAPI_HSM_PutInfo", -1, [&] { return Put(false, HSM_OBJ_SIGN_PUBLIC_KEY, cert); }, 0},
                  [&] { RemoveAddedObjects(); }),
              0u);
}

TEST_F(ExceptionSweep, CertInfo) {
    ASN_CERT_INFO expected = {};
    const PX_BIN der = {static_cast<int>(cert.size()), const_cast<unsigned char *>(cert.data())};
    ASSERT_EQ(PXAPI_CSP_GetCertInfo(&expected, &der), 0);
    const auto call = [&] {
        ASN_CERT_INFO info = {};
        const int rc = Armed([&] { return PXAPI_CSP_GetCertInfo(&info, &der); });
        if (rc == 0 && std::memcmp(&info, &expected, sizeof info) != 0) return -2;
        return rc;
    };
    EXPECT_GT(Run({"PXAPI_CSP_GetCertInfo", -1, call, 0}), 0u);
}

TEST_F(ExceptionSweep, DnToDer) {
    PX_BIN expected = {0, nullptr};
    ASSERT_EQ(PXAPI_CSP_DnToDer(&expected, "cn=\xb1\xe8,ou=Signing,o=Smith & Co,c=KR"), 0);
    const Bytes want = store_test::Of(expected);
    PXAPI_BIN_Reset(&expected);
    const auto call = [&] {
        PX_BIN out = {0, nullptr};
        const int rc = Armed([&] { return PXAPI_CSP_DnToDer(&out, "cn=\xb1\xe8,ou=Signing,o=Smith & Co,c=KR"); });
        const Bytes got = store_test::Of(out);
        PXAPI_BIN_Reset(&out);
        if (rc == 0 && got != want) return -2;
        if (rc != 0 && !got.empty()) return -3;
        return rc;
    };
    EXPECT_GT(Run({"PXAPI_CSP_DnToDer", -1, call, 0}), 0u);
}

}  // namespace
}  // namespace hardening
