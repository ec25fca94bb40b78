// Signing through the library against the bare module calls it makes, on a
// throwaway SoftHSM2 token with a 2048-bit key. Ends with "ratio <name> <value>"
// lines: library time over bare time, from alternating pairs of calls.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/state.h"
#include "reviv.h"

namespace {

const char *kModule = "/usr/lib/softhsm/libsofthsm2.so";

// DigestInfo of SHA-1 over "abc".
unsigned char kData[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                         0x00, 0x04, 0x14, 0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba,
                         0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

// A token directory of its own, removed at the end.
struct ThrowawayToken {
    std::string dir;
    bool ready = false;
    ThrowawayToken() {
        char tmpl[] = "/tmp/bench_sign.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        std::filesystem::create_directory(dir + "/tokens");
        const std::string conf = dir + "/softhsm2.conf";
        FILE *f = std::fopen(conf.c_str(), "w");
        if (f == nullptr) return;
        std::fprintf(f, "directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n",
                     dir.c_str());
        std::fclose(f);
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        ready = std::system("softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 "
                            ">/dev/null 2>&1") == 0;
    }
    ~ThrowawayToken() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

CK_RV BareSign(CK_OBJECT_HANDLE key, unsigned char *out) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = p_CKFunctionList->C_SignInit(g_hSession, &mechanism, key);
    if (rv != CKR_OK) return rv;
    CK_ULONG length = 0;
    rv = p_CKFunctionList->C_Sign(g_hSession, kData, sizeof kData, nullptr, &length);
    if (rv != CKR_OK) return rv;
    return p_CKFunctionList->C_Sign(g_hSession, kData, sizeof kData, out, &length);
}

// The private-key search the library makes for a key identifier.
CK_RV BareFind(CK_OBJECT_HANDLE *key) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &yes, 1},                    {CKA_ID, g_lastKeyId, HSM_KEY_ID_LENGTH},
        {CKA_SENSITIVE, &yes, 1},                {CKA_DECRYPT, &no, 1},
        {CKA_SIGN, &yes, 1},                     {CKA_UNWRAP, &no, 1},
        {CKA_PRIVATE, &yes, 1},
    };
    CK_RV rv = p_CKFunctionList->C_FindObjectsInit(g_hSession, tmpl, 9);
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE handles[20];
    CK_ULONG found = 0;
    rv = p_CKFunctionList->C_FindObjects(g_hSession, handles, 20, &found);
    p_CKFunctionList->C_FindObjectsFinal(g_hSession);
    if (rv == CKR_OK && found == 0) rv = CKR_KEY_HANDLE_INVALID;
    if (rv == CKR_OK) *key = handles[0];
    return rv;
}

void LibrarySign(benchmark::State &state, const char *dn) {
    PX_BIN data = {sizeof kData, kData};
    for (auto _ : state) {
        PX_BIN sig = {0, nullptr};
        const int rc = PXAPI_HSM_ComputeSign(dn, &data, &sig);
        PXAPI_BIN_Reset(&sig);
        if (rc != 0) {
            state.SkipWithError("ComputeSign failed");
            break;
        }
    }
}

void BM_ComputeSignRemembered(benchmark::State &state) { LibrarySign(state, nullptr); }
void BM_ComputeSignByKeyId(benchmark::State &state) { LibrarySign(state, ""); }

void BM_BareSign(benchmark::State &state) {
    unsigned char out[1024];
    for (auto _ : state)
        if (BareSign(g_hGenPriKey, out) != CKR_OK) {
            state.SkipWithError("C_Sign failed");
            break;
        }
}

void BM_BareSearchAndSign(benchmark::State &state) {
    unsigned char out[1024];
    for (auto _ : state) {
        CK_OBJECT_HANDLE key = 0;
        if (BareFind(&key) != CKR_OK || BareSign(key, out) != CKR_OK) {
            state.SkipWithError("search or sign failed");
            break;
        }
    }
}

// Library and bare calls alternating, each timed on its own, so that the drift
// of a shared machine falls on both alike; the ratio is the median of the
// per-pair ratios.
std::map<std::string, double> g_ratios;

template <typename Library, typename Bare>
void Paired(benchmark::State &state, const char *name, Library library, Bare bare) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    bool libraryFirst = true;
    for (auto _ : state) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const bool runLibrary = (k == 0) == libraryFirst;
            const auto start = Clock::now();
            const bool ok = runLibrary ? library() : bare();
            t[runLibrary ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError("a call failed");
                return;
            }
        }
        libraryFirst = !libraryFirst;
        ratios.push_back(t[0] / t[1]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["ratio"] = median;
    g_ratios[name] = median;
}

bool LibraryOnce(const char *dn) {
    PX_BIN data = {sizeof kData, kData}, sig = {0, nullptr};
    const int rc = PXAPI_HSM_ComputeSign(dn, &data, &sig);
    PXAPI_BIN_Reset(&sig);
    return rc == 0;
}

void BM_PairedRemembered(benchmark::State &state) {
    unsigned char out[1024];
    Paired(state, "sign_remembered_vs_bare", [] { return LibraryOnce(nullptr); },
           [&] { return BareSign(g_hGenPriKey, out) == CKR_OK; });
}

void BM_PairedByKeyId(benchmark::State &state) {
    unsigned char out[1024];
    Paired(state, "sign_by_keyid_vs_bare_search_sign", [] { return LibraryOnce(""); },
           [&] {
               CK_OBJECT_HANDLE key = 0;
               return BareFind(&key) == CKR_OK && BareSign(key, out) == CKR_OK;
           });
}

}  // namespace

int main(int argc, char **argv) {
    ThrowawayToken token;
    if (!token.ready) {
        std::fprintf(stderr, "bench_sign: no SoftHSM2 token could be made\n");
        return 1;
    }
    if (PXAPI_HSM_LoadHSM(kModule) != 0 || PXAPI_HSM_Open() != 0 || PXAPI_HSM_Login("1234") != 0) {
        std::fprintf(stderr, "bench_sign: no session on the token\n");
        return 1;
    }
    PX_BIN keyId = {0, nullptr}, publicKey = {0, nullptr};
    if (PXAPI_HSM_GenKeyPair(2048, 1, &keyId, &publicKey) != 0) {
        std::fprintf(stderr, "bench_sign: key generation failed\n");
        return 1;
    }
    PXAPI_BIN_Reset(&keyId);
    PXAPI_BIN_Reset(&publicKey);

    // Colour codes would stick to the ratio lines.
    std::vector<char *> args(argv, argv + argc);
    std::string color = "--benchmark_color=false";
    args.insert(args.begin() + 1, color.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    benchmark::RegisterBenchmark("ComputeSignRemembered", BM_ComputeSignRemembered)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BareSign", BM_BareSign)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ComputeSignByKeyId", BM_ComputeSignByKeyId)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BareSearchAndSign", BM_BareSearchAndSign)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PairedRemembered", BM_PairedRemembered)->Unit(benchmark::kMicrosecond)->MinTime(2);
    benchmark::RegisterBenchmark("PairedByKeyId", BM_PairedByKeyId)->Unit(benchmark::kMicrosecond)->MinTime(2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    PXAPI_HSM_Close();
    PXAPI_HSM_UnloadHSM();

    std::fflush(stdout);
    for (const char *name : {"sign_remembered_vs_bare", "sign_by_keyid_vs_bare_search_sign"})
        if (g_ratios.count(name)) std::printf("ratio %s %.3f\n", name, g_ratios[name]);
    return 0;
}
