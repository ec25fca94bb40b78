// Any text through the name parser and encoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cert/dn.h"
#include "support/cert_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    PX_BIN out{0, nullptr};
    int rc = PXAPI_CSP_DnToDer(&out, text.c_str());
    // What comes out must be one DER element; a failure leaves nothing.
    if (rc == 0) {
        ASN_TLV tlv;
        if (out.length <= 0 || out.length > ASN_DN_DER_MAX || !ASN_ReadTlv({out.data, size_t(out.length)}, tlv) ||
            tlv.size != size_t(out.length))
            __builtin_trap();
    } else if (out.data != nullptr || out.length != 0) {
        __builtin_trap();
    }
    if (certstate::TrackedBlocks() != 0 || certstate::OpenSessions() != 0) __builtin_trap();
    PXAPI_BIN_Reset(&out);
    return 0;
}
