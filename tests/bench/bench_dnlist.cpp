// The certificate directory over 19 certificates on a throwaway SoftHSM2
// token: PXAPI_HSM_GetDnList against the bare search and value reads it makes
// plus libcrypto's d2i_X509 of each value. Ends with the ratio line.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/state.h"
#include "bench/bench_support.h"
#include "reviv.h"

// GCC 12 sees overflows in the vector inserts of the builder that are not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "cert/cert_builder.h"
#pragma GCC diagnostic pop

using namespace certtest;
using support::ToHex;

namespace {

constexpr int kCertificates = 19;

// Ten subjects with a signing and a key-management certificate each, less
// one key-management certificate: 19, the most one search lists.
bool StoreCertificates() {
    // Certificates i and i+1 share a subject for even i: 0 and 1 are User0, and 18 is User9 with a
    // signing certificate only. That makes ten signing and nine key-management certificates.
    for (int i = 0; i < kCertificates; ++i) {
        const bool signing = i % 2 == 0;
        const std::string cn = "User" + std::to_string(i / 2) + "()0011234567890123";
        Bytes id(20);
        // The first byte is i*31+1 modulo 256, which differs for each of the 19 values of i, so no
        // two certificates share a key identifier.
        for (int k = 0; k < 20; ++k) id[k] = static_cast<unsigned char>(i * 31 + k + 1);
        CertSpec spec;
        spec.serial = std::to_string(1000 + i);
        spec.subject = {{"C", "KR"},
                        {"O", "yessign", V_ASN1_UTF8STRING},
                        {"OU", "personal4IB", V_ASN1_UTF8STRING},
                        {"CN", cn, V_ASN1_UTF8STRING}};
        spec.issuer = {{"C", "KR"}, {"O", "yessign"}, {"CN", "yessignCA Class 2"}};
        // The key identifier and the policy are given as DER in hex. In "0414", 04 is the OCTET
        // STRING tag and 14 the length, 20 in decimal, so it has to change if the size of id does.
        spec.exts = {{"keyUsage", signing ? "digitalSignature,nonRepudiation" : "keyEncipherment", false, true},
                     {"2.5.29.14", "0414" + ToHex(id.data(), id.size()), true},
                     {"2.5.29.32", "300e300c060a2a831a8c9a4405020102", true},
                     {"crlDistributionPoints", "URI:http://crl.example.or.kr/dp5p1.crl"}};
        const Bytes der = MakeCert(spec);
        // The same name as the subject above, but written from CN to country with lower-case
        // labels.
        const std::string dn = "cn=" + cn + ",ou=personal4IB,o=yessign,c=kr";
        PX_BIN keyId = {20, id.data()};
        PX_BIN value = {static_cast<int>(der.size()), const_cast<unsigned char *>(der.data())};
        if (PXAPI_HSM_PutInfo(dn.c_str(), &keyId, &value, signing ? HSM_OBJ_SIGN_CERT : HSM_OBJ_KM_CERT) != 0)
            return false;
    }
    return true;
}

// The list is static, so it is cleared before each call; otherwise entries of the previous round
// would still be in it.
bool LibraryList(int *items) {
    static HSM_DN_LIST list;
    std::memset(&list, 0, sizeof list);
    if (PXAPI_HSM_GetDnList(&list) != 0) return false;
    *items = list.count;
    return true;
}

// The search, the two value reads per object and a d2i_X509 of each value.
bool BareList(int *decoded) {
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &certClass, sizeof certClass}};
    // Uses the module's function list and session that the library itself opened, so both sides
    // work on the same token and session.
    CK_FUNCTION_LIST_PTR f = p_CKFunctionList;
    if (f->C_FindObjectsInit(g_hSession, tmpl, 1) != CKR_OK) return false;
    // One more handle than there are certificates, so a single C_FindObjects call can return all
    // 19.
    CK_OBJECT_HANDLE handles[20];
    CK_ULONG found = 0;
    CK_RV rv = f->C_FindObjects(g_hSession, handles, 20, &found);
    // Ends the search before the result is checked. A search left active would make the next
    // C_FindObjectsInit on this session fail.
    f->C_FindObjectsFinal(g_hSession);
    if (rv != CKR_OK) return false;
    *decoded = 0;
    for (CK_ULONG i = 0; i < found; ++i) {
        // With a null pValue the first read only reports the length; the second, into a buffer of
        // that size, fetches the bytes.
        CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
        if (f->C_GetAttributeValue(g_hSession, handles[i], &value, 1) != CKR_OK) return false;
        auto *buffer = static_cast<unsigned char *>(std::malloc(value.ulValueLen));
        value.pValue = buffer;
        bool ok = buffer && f->C_GetAttributeValue(g_hSession, handles[i], &value, 1) == CKR_OK;
        const unsigned char *p = buffer;
        X509 *x = ok ? d2i_X509(nullptr, &p, long(value.ulValueLen)) : nullptr;
        // A value that does not decode is left out of the count rather than ending the loop; main
        // catches it by asking for exactly 19.
        if (x) ++*decoded;
        X509_free(x);
        std::free(buffer);
    }
    return true;
}

void BM_GetDnList(benchmark::State &state) {
    int items = 0;
    for (auto _ : state)
        if (!LibraryList(&items)) return state.SkipWithError("GetDnList failed");
}

void BM_BareSearchReadD2i(benchmark::State &state) {
    int decoded = 0;
    for (auto _ : state)
        if (!BareList(&decoded)) return state.SkipWithError("search or read failed");
}

// Both sides run against the token that main filled, so the ratio shows what the library adds to
// the search, the reads and the decoding.
void BM_PairedDnList(benchmark::State &state) {
    int items = 0, decoded = 0;
    bench::Paired(
        state, "getdnlist19_vs_bare_search_read_d2i", 1, [&] { return LibraryList(&items); },
        [&] { return BareList(&decoded); });
}

}  // namespace

int main(int argc, char **argv) {
    // Declared first in main, so it outlives everything that uses the token. The session must be
    // open before the certificates are stored.
    bench::ThrowawayToken token("bench_dnlist");
    if (!token.OpenSession("bench_dnlist")) return 1;
    int items = 0, decoded = 0;
    // The bare side must decode all 19, while the library's list has to hold at least 19/2 = 9
    // entries. The calls run from left to right, so the certificates are stored before either side
    // lists them.
    if (!StoreCertificates() || !LibraryList(&items) || !BareList(&decoded) || decoded != kCertificates ||
        items < kCertificates / 2) {
        std::fprintf(stderr, "bench_dnlist: the token does not list the %d certificates (%d listed, %d decoded)\n",
                     kCertificates, items, decoded);
        return 1;
    }

    bench::Initialize(argc, argv);
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("GetDnList19", BM_GetDnList)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BareSearchReadD2i19", BM_BareSearchReadD2i)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("PairedDnList19", BM_PairedDnList)->Unit(benchmark::kMicrosecond)->MinTime(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The session is closed before the module is unloaded, and both happen only after the last
    // benchmark has used them.
    PXAPI_HSM_Close();
    PXAPI_HSM_UnloadHSM();
    bench::PrintRatios();
    return 0;
}
