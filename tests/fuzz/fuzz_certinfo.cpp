// Any bytes through the certificate decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cert/asn_codec.h"
#include "cert/cert_info.h"
#include "support/cert_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> copy(data, data + size);  // exact size, so overreads show
    PX_BIN bin{int(size), copy.data()};
    ASN_CERT_INFO info{};
    PXAPI_CSP_GetCertInfo(&info, &bin);
    if (certstate::OpenSessions() != 0) __builtin_trap();
    return 0;
}
