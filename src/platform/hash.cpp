/*
 * Checks the arguments of a digest request, passes it to PLT_Digest and turns the result into a
 * status and a length. One static context serves every caller of REZorava_Init.
 */
#include "platform/hash.h"

namespace {
struct RezContext {
    int mode;
};
RezContext g_context;  // the service needs no per-context state
}  // namespace

REZ_HANDLE REZorava_Init(void) { return &g_context; }

int REZorava_SetNoValOpMode(REZ_HANDLE ctx) {
    if (ctx == nullptr) return -1;
    static_cast<RezContext *>(ctx)->mode = 1;
    return 0;
}

int REZorava_Hash(REZ_HANDLE ctx, int algorithm, const unsigned char *data, int length, unsigned char *out,
                  int *outLength) {
    // Null data is accepted only with length 0.
    if (ctx == nullptr || out == nullptr || outLength == nullptr || length < 0 || (data == nullptr && length > 0))
        return -1;
    const int n = PLT_Digest(algorithm, data, static_cast<std::size_t>(length), out);
    if (n < 0) return -1;
    *outLength = n;
    return 0;
}
