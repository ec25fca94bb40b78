// A lying driver under a typical run of the exports: the fuzzer's bytes choose
// which answers of the module lie and how (a length or count above the room,
// one of its own choosing, nothing written, one handle per call), which calls
// fail, which entries the function list lacks, and the value of one more
// certificate object. The caller's view is checked as a caller would use it:
// signatures, keys and values are read to their reported length, and no object
// may go that a search did not hand out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cert/cert_builder.h"
#include "fake_token.h"
#include "reviv.h"

namespace {

using fakep11::Bytes;

// The fuzzer's bytes, read front to back; zeros once they run out.
class Script {
public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    unsigned Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    CK_ULONG Value() {
        static const CK_ULONG kValues[] = {
            0, 1, 2, 3, 5, 19, 20, 21, 100, 128, 513, 1024, 4000, (1ul << 32) + 5, ~0ul, 0x7fffffff};
        const unsigned b = Byte();
        if (b < 16 * 15) return kValues[b % 16];
        CK_ULONG v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    Bytes Rest() {
        Bytes out(data_ + pos_, data_ + size_);
        pos_ = size_;
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

const char *const kLying[] = {"C_GetSlotList", "C_FindObjects", "C_GetAttributeValue", "C_Sign"};
const char *const kCalled[] = {"C_Initialize",
                               "C_Finalize",
                               "C_GetSlotList",
                               "C_GetTokenInfo",
                               "C_OpenSession",
                               "C_CloseSession",
                               "C_Login",
                               "C_Logout",
                               "C_FindObjectsInit",
                               "C_FindObjects",
                               "C_FindObjectsFinal",
                               "C_GetAttributeValue",
                               "C_SetAttributeValue",
                               "C_CreateObject",
                               "C_DestroyObject",
                               "C_GenerateKeyPair",
                               "C_SignInit",
                               "C_Sign",
                               "C_VerifyInit",
                               "C_Verify"};
const CK_ATTRIBUTE_TYPE kAttributes[] = {FAKE_NONE, CKA_VALUE, CKA_MODULUS, CKA_PUBLIC_EXPONENT};
const CK_RV kFailures[] = {CKR_DEVICE_ERROR, CKR_BUFFER_TOO_SMALL, CKR_OPERATION_ACTIVE, CKR_SESSION_HANDLE_INVALID};

FakeToken *g_fake = nullptr;
Bytes g_signId, g_signCert, g_kmCert;
const Bytes kKmId(20, 0x60);

std::vector<fakep11::Attr> CertObject(const Bytes &value, const Bytes &id) {
    using namespace fakep11;
    return {ulong_attr(CKA_CLASS, CKO_CERTIFICATE),
            ulong_attr(CKA_CERTIFICATE_TYPE, CKC_X_509),
            bool_attr(CKA_TOKEN, true),
            bytes_attr(CKA_SUBJECT, Bytes{0x30, 0x00}),
            bytes_attr(CKA_ID, id),
            bool_attr(CKA_PRIVATE, false),
            bytes_attr(CKA_VALUE, value)};
}

Bytes Cert(const char *cn, const char *usage, const Bytes &id) {
    certtest::CertSpec spec;
    spec.subject = {{"CN", cn}};
    spec.exts = {{"keyUsage", usage}, {"subjectKeyIdentifier", support::ToHex(id.data(), id.size())}};
    return certtest::MakeCert(spec);
}

// What a caller does with a block it was handed: reads it to its length.
unsigned Touch(const PX_BIN &b) {
    unsigned sum = 0;
    for (int i = 0; b.data != nullptr && i < b.length; ++i) sum += b.data[i];
    return sum;
}

volatile unsigned g_sink;

// The run: session, a signing pair in use, listing, signing, reading, deleting.
void Run() {
    PXAPI_HSM_LoadHSM(FakeToken::path());
    if (PXAPI_HSM_Open() != 0 || PXAPI_HSM_Login("1234") != 0) return;
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    if (PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub) == 0) {
        g_sink = Touch(id) + Touch(pub);
        if (id.length == 20) PXAPI_HSM_SetKeyUse(id.data, 1);
    }
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);

    HSM_DN_LIST list = {};
    if (PXAPI_HSM_GetDnList(&list) != 0) return;
    if (list.count < 0 || list.count > HSM_DN_MAX_ITEMS) __builtin_trap();
    for (int i = 0; i < list.count; ++i) {
        const char *name = list.items[i].name;
        unsigned char digest[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                    0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
        PX_BIN in = {sizeof digest, digest}, sig = {0, nullptr};
        if (PXAPI_HSM_ComputeSign(name, &in, &sig) == 0) {
            g_sink = Touch(sig);
            PXAPI_HSM_VerifySign(name, &in, &sig);
        }
        PXAPI_BIN_Reset(&sig);
        for (const char *what : {"signCert", "kmCert", "random"}) {
            PX_BIN value = {0, nullptr};
            if (PXAPI_HSM_GetData(name, what, &value) == 0) g_sink = Touch(value);
            PXAPI_BIN_Reset(&value);
        }
    }
    unsigned long space[4];
    PXAPI_HSM_GetSpaceInfo(&space[0], &space[1], &space[2], &space[3]);
    if (list.count > 0) PXAPI_HSM_DeleteHSMInfo(list.items[0].name, HSM_OBJ_ALL);
    PXAPI_HSM_DeleteHSMInfoFromSKID(g_signId.data(), 20, HSM_OBJ_ALL);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The library's trace lines would bury the fuzzer's own; the sanitizers
    // write to the descriptor, not through this stream.
    if (FILE *quiet = std::fopen("/dev/null", "w")) stderr = quiet;
    g_fake = new FakeToken;
    // The module hands out its stored keys in turn from a reset on: the first
    // signing pair is always the same, and so is its identifier.
    PXAPI_HSM_LoadHSM(FakeToken::path());
    PXAPI_HSM_Open();
    PXAPI_HSM_Login("1234");
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    if (PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub) != 0 || id.length != 20) __builtin_trap();
    g_signId.assign(id.data, id.data + 20);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    PXAPI_HSM_UnloadHSM();
    g_signCert = Cert("Kim", "digitalSignature", g_signId);
    g_kmCert = Cert("Kim", "keyEncipherment", kKmId);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FakeToken &fake = *g_fake;
    fake.reset();
    Script script(data, size);
    // Sometimes an empty slot or a second token before the one the library takes.
    if (const unsigned slots = script.Byte() % 3; slots != 0) {
        fake.clear_slots();
        fake_slot_config other = fake.slot_config(5);
        other.token_present = slots == 2;
        fake.add_slot(other);
        fake.add_slot(fake.slot_config(1));
    }
    fake.add_object(CertObject(g_kmCert, kKmId));
    fake.add_object(CertObject(g_signCert, g_signId));

    for (unsigned n = script.Byte() % 8; n > 0; --n) {
        const unsigned what = script.Byte();
        const unsigned long nth = 1 + script.Byte() % 24;
        if (what < 200) {
            fake.arm_lie(kLying[what % 4], nth, FAKE_LIE_ABOVE_ROOM + (what / 4) % 4, script.Value(), what & 0x40,
                         kAttributes[(what / 16) % 4]);
        } else if (what < 250) {
            fake.arm_fault(kCalled[script.Byte() % 20], nth, kFailures[what % 4], what & 1);
        } else {
            fake.null_entry(kCalled[script.Byte() % 20]);
        }
    }
    const Bytes extra = script.Rest();
    if (!extra.empty()) fake.add_object(CertObject(extra, Bytes(20, 0x70)));

    Run();
    PXAPI_HSM_UnloadHSM();

    // No object went that a search did not hand out.
    std::set<CK_OBJECT_HANDLE> found;
    for (const auto &c : fake.calls_of("C_FindObjects")) found.insert(c.handles.begin(), c.handles.end());
    for (const auto &c : fake.calls_of("C_DestroyObject"))
        if (!found.count(c.object)) __builtin_trap();
    return 0;
}
