// Any bytes decoded as a Certificate, and failing that as a Name, through the
// name-to-text conversion: subject and issuer, or the Name itself. The text
// must be NUL-terminated within its limit, and nothing may be left held.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cert/asn_codec.h"
#include "cert/dn.h"
#include "rudoz.h"
#include "support/cert_state.h"

namespace {

void Check(asn1_node value, const char *path) {
    char *text = nullptr;
    int rc = ASN_Name_ToText(value, path, &text);
    if (rc == 0) {
        if (text == nullptr || std::strlen(text) > ASN_DN_TEXT_MAX) __builtin_trap();
        PX_free(text);
    } else if (rc != -1 || text != nullptr) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One codec context for the whole run, as a long-lived caller holds it.
    static const int init = ASN_Session_Init();
    if (init != 0) __builtin_trap();
    std::vector<unsigned char> copy(data, data + size);  // exact size, so overreads show
    asn1_node value = nullptr;
    if (ASN_Decode("Certificate", copy.data(), int(size), &value) == 0) {
        Check(value, "tbsCertificate.subject");
        Check(value, "tbsCertificate.issuer");
    } else if (value == nullptr && ASN_Decode("Name", copy.data(), int(size), &value) == 0) {
        Check(value, "");
    } else if (value != nullptr) {
        __builtin_trap();  // a failed decode leaves nothing behind
    }
    ASN_FreeValue(&value);
    if (certstate::OpenSessions() != 1) __builtin_trap();
    return 0;
}
