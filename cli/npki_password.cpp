#include "npki_password.h"

#include <algorithm>

#include "api/reviv_private.h"
#include "charset/charset.h"
#include "owned_bin.h"

namespace {

// The password in another code; false when a character has no form there.
bool Converted(std::span<const unsigned char> typed, int from, int to, OwnedBin &out) {
    PX_BIN in{static_cast<int>(typed.size()), const_cast<unsigned char *>(typed.data())};
    if (REVIV_Convert(&out.bin, &in, from, to) != 0) return false;
    out.wipe = static_cast<size_t>(out.bin.length);
    return out.bin.length > 0;
}

}  // namespace

NpkiStatus NPKI_OpenWithPassword(std::span<const unsigned char> typed,
                                 const std::function<NpkiStatus(std::span<const unsigned char>)> &open,
                                 NpkiPasswordForm &matched) {
    matched = NPKI_PASSWORD_AS_TYPED;
    const NpkiStatus status = open(typed);
    const bool ascii = std::all_of(typed.begin(), typed.end(), [](unsigned char c) { return c < 0x80; });
    if (status != NPKI_WRONG_PASSWORD || ascii) return status;
    // Typed UTF-8 has a CP949 form; bytes that are no UTF-8 were typed in CP949.
    OwnedBin cp949, utf8;
    NpkiPasswordForm form = NPKI_PASSWORD_CP949;
    const OwnedBin *other = &cp949;
    if (!Converted(typed, CS_UTF8, CS_CP949, cp949)) {
        if (!Converted(typed, CS_CP949, CS_UTF8, utf8)) return status;
        form = NPKI_PASSWORD_UTF8;
        other = &utf8;
    }
    const std::span<const unsigned char> bytes(other->bin.data, static_cast<size_t>(other->bin.length));
    const NpkiStatus again = open(bytes);
    // Past the password (a key that then does not read, say), the file's answer is of this form.
    if (again != NPKI_WRONG_PASSWORD) matched = form;
    return again;
}

const char *NpkiPasswordFormText(NpkiPasswordForm form) {
    switch (form) {
        case NPKI_PASSWORD_CP949:
            return "CP949 bytes (Korean Windows software encrypts with those), not the UTF-8 typed";
        case NPKI_PASSWORD_UTF8: return "UTF-8 bytes, not the CP949 typed";
        default: return "bytes as typed";
    }
}
