// Signing and verifying through the library against the bare module calls it
// makes, on a throwaway SoftHSM2 token with a 2048-bit key. Ends with
// "ratio <name> <value>" lines: library time over bare time, from alternating
// pairs of calls.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstring>

#include "api/state.h"
#include "bench/bench_support.h"
#include "reviv.h"

namespace {

// DigestInfo of SHA-1 over "abc".
unsigned char kData[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                         0x00, 0x04, 0x14, 0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba,
                         0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

// Signature of kData with the generated key, made once before timing.
unsigned char g_signature[1024];
// Zero until main makes the signature; C_Sign then sets it to the modulus size, 256 bytes for the
// 2048-bit key, and both verify paths pass it on.
CK_ULONG g_signatureLength = 0;

// The module's own function list, past the library's noting copy.
CK_FUNCTION_LIST_PTR ModuleList() {
    // Null when no module is loaded or the call fails. The callers use the result without a check,
    // so they may run only after main has opened the session.
    CK_FUNCTION_LIST_PTR list = nullptr;
    return g_pfnGetFunctionList != nullptr && g_pfnGetFunctionList(&list) == CKR_OK ? list : nullptr;
}

// Signs kData in the session the library opened: one C_SignInit, a C_Sign that asks for the
// length, and a C_Sign that fills `out`. The buffer must hold a whole signature, since the second
// C_Sign is told the length the first reported and not the size of `out`.
CK_RV BareSign(CK_OBJECT_HANDLE key, unsigned char *out, CK_ULONG *length) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = ModuleList()->C_SignInit(g_hSession, &mechanism, key);
    if (rv != CKR_OK) return rv;
    *length = 0;
    // With a null output C_Sign reports only the length and leaves the operation active, so the
    // next call needs no second C_SignInit. Here the length goes from 0 to 256.
    rv = ModuleList()->C_Sign(g_hSession, kData, sizeof kData, nullptr, length);
    if (rv != CKR_OK) return rv;
    return ModuleList()->C_Sign(g_hSession, kData, sizeof kData, out, length);
}

// Checks g_signature over kData, so main must have filled it first; a wrong signature comes back
// as an error code, not as CKR_OK.
CK_RV BareVerify(CK_OBJECT_HANDLE key) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = ModuleList()->C_VerifyInit(g_hSession, &mechanism, key);
    if (rv != CKR_OK) return rv;
    return ModuleList()->C_Verify(g_hSession, kData, sizeof kData, g_signature, g_signatureLength);
}

// Gives the first object that matches all `count` attributes. `*key` is written only on CKR_OK.
CK_RV FindFirst(CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_HANDLE *key) {
    CK_RV rv = ModuleList()->C_FindObjectsInit(g_hSession, tmpl, count);
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE handles[20];
    CK_ULONG found = 0;
    rv = ModuleList()->C_FindObjects(g_hSession, handles, 20, &found);
    // Ends the search before looking at `rv`: a session holds one search at a time, and one left
    // active after an error would make the next C_FindObjectsInit fail.
    ModuleList()->C_FindObjectsFinal(g_hSession);
    // A search that matches nothing still returns CKR_OK with `found` at 0, so it is turned into
    // an error here and handles[0] is never read unset.
    if (rv == CKR_OK && found == 0) rv = CKR_KEY_HANDLE_INVALID;
    if (rv == CKR_OK) *key = handles[0];
    return rv;
}

// The private-key search the library makes for a key identifier.
CK_RV BareFindPrivate(CK_OBJECT_HANDLE *key) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &yes, 1},
        {CKA_ID, g_lastKeyId, HSM_KEY_ID_LENGTH},
        {CKA_SENSITIVE, &yes, 1},
        {CKA_DECRYPT, &no, 1},
        {CKA_SIGN, &yes, 1},
        {CKA_UNWRAP, &no, 1},
        {CKA_PRIVATE, &yes, 1},
    };
    // The count must equal the rows of `tmpl`, nine here; a smaller one would silently widen the
    // search.
    return FindFirst(tmpl, 9, key);
}

// The public-key search the library makes for a key identifier.
CK_RV BareFindPublic(CK_OBJECT_HANDLE *key) {
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_TOKEN, &yes, 1},
        {CKA_ID, g_lastKeyId, HSM_KEY_ID_LENGTH},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_VERIFY, &yes, 1},
        {CKA_ENCRYPT, &no, 1},
        {CKA_PRIVATE, &no, 1},
        {CKA_WRAP, &no, 1},
    };
    // Eight rows, one fewer than for the private key.
    return FindFirst(tmpl, 8, key);
}

// The benchmarks pass nullptr to sign with the remembered key and "" to have it searched for by
// key identifier. The signature is released on each call, so that cost is part of the library's
// time.
bool LibrarySign(const char *dn) {
    PX_BIN data = {sizeof kData, kData}, sig = {0, nullptr};
    const int rc = PXAPI_HSM_ComputeSign(dn, &data, &sig);
    PXAPI_BIN_Reset(&sig);
    return rc == 0;
}

bool LibraryVerify(const char *dn) {
    PX_BIN data = {sizeof kData, kData};
    PX_BIN sig = {static_cast<int>(g_signatureLength), g_signature};
    return PXAPI_HSM_VerifySign(dn, &data, &sig) == 0;
}

// A failed call ends the benchmark with an error, so it never counts as a fast run.
void BM_ComputeSignRemembered(benchmark::State &state) {
    for (auto _ : state)
        if (!LibrarySign(nullptr)) return state.SkipWithError("ComputeSign failed");
}

void BM_BareSign(benchmark::State &state) {
    unsigned char out[1024];
    CK_ULONG length = 0;
    for (auto _ : state)
        if (BareSign(g_hGenPriKey, out, &length) != CKR_OK) return state.SkipWithError("C_Sign failed");
}

void BM_VerifySignRemembered(benchmark::State &state) {
    for (auto _ : state)
        if (!LibraryVerify(nullptr)) return state.SkipWithError("VerifySign failed");
}

void BM_BareVerify(benchmark::State &state) {
    for (auto _ : state)
        if (BareVerify(g_hGenPubKey) != CKR_OK) return state.SkipWithError("C_Verify failed");
}

// No search on either side: the bare call takes the handle of the generated key directly.
void BM_PairedSignRemembered(benchmark::State &state) {
    unsigned char out[1024];
    CK_ULONG length = 0;
    bench::Paired(
        state, "sign_remembered_vs_bare", 1, [] { return LibrarySign(nullptr); },
        [&] { return BareSign(g_hGenPriKey, out, &length) == CKR_OK; });
}

void BM_PairedSignByKeyId(benchmark::State &state) {
    unsigned char out[1024];
    CK_ULONG length = 0;
    bench::Paired(
        state, "sign_by_keyid_vs_bare_search_sign", 1, [] { return LibrarySign(""); },
        [&] {
            // The handle is searched for anew in every run, so the bare side pays for a search and
            // a signature.
            CK_OBJECT_HANDLE key = 0;
            return BareFindPrivate(&key) == CKR_OK && BareSign(key, out, &length) == CKR_OK;
        });
}

void BM_PairedVerifyRemembered(benchmark::State &state) {
    bench::Paired(
        state, "verify_remembered_vs_bare", 4, [] { return LibraryVerify(nullptr); },
        [] { return BareVerify(g_hGenPubKey) == CKR_OK; });
}

void BM_PairedVerifyByKeyId(benchmark::State &state) {
    bench::Paired(
        state, "verify_by_keyid_vs_bare_search_verify", 1, [] { return LibraryVerify(""); },
        [] {
            // As for signing, the search is repeated in each run and the handle is not kept.
            CK_OBJECT_HANDLE key = 0;
            return BareFindPublic(&key) == CKR_OK && BareVerify(key) == CKR_OK;
        });
}

}  // namespace

int main(int argc, char **argv) {
    bench::ThrowawayToken token("bench_sign");
    if (!token.OpenSession("bench_sign")) return 1;
    PX_BIN keyId = {0, nullptr}, publicKey = {0, nullptr};
    if (PXAPI_HSM_GenKeyPair(2048, 1, &keyId, &publicKey) != 0) {
        std::fprintf(stderr, "bench_sign: key generation failed\n");
        return 1;
    }
    // The identifier and public key are not needed further: the bare calls use the g_hGen handles
    // and g_lastKeyId.
    PXAPI_BIN_Reset(&keyId);
    PXAPI_BIN_Reset(&publicKey);
    // Fills g_signature for the verify benchmarks and proves the pair works, so a token that
    // cannot sign stops here and is never timed.
    if (BareSign(g_hGenPriKey, g_signature, &g_signatureLength) != CKR_OK || BareVerify(g_hGenPubKey) != CKR_OK) {
        std::fprintf(stderr, "bench_sign: the token does not sign and verify\n");
        return 1;
    }

    bench::Initialize(argc, argv);
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("ComputeSignRemembered", BM_ComputeSignRemembered)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BareSign", BM_BareSign)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("VerifySignRemembered", BM_VerifySignRemembered)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BareVerify", BM_BareVerify)->Unit(benchmark::kMicrosecond);
    // The paired runs go on for at least two seconds each, which gives the ratios more pairs to
    // rest on.
    RegisterBenchmark("PairedSignRemembered", BM_PairedSignRemembered)->Unit(benchmark::kMicrosecond)->MinTime(2);
    RegisterBenchmark("PairedSignByKeyId", BM_PairedSignByKeyId)->Unit(benchmark::kMicrosecond)->MinTime(2);
    RegisterBenchmark("PairedVerifyRemembered", BM_PairedVerifyRemembered)->Unit(benchmark::kMicrosecond)->MinTime(2);
    RegisterBenchmark("PairedVerifyByKeyId", BM_PairedVerifyByKeyId)->Unit(benchmark::kMicrosecond)->MinTime(2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The session is closed before its module is unloaded, and the ratios are printed last so that
    // they end the output.
    PXAPI_HSM_Close();
    PXAPI_HSM_UnloadHSM();
    bench::PrintRatios();
    return 0;
}
