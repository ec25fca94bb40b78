/*
 * Converted turns the typed bytes from UTF-8 into CP949 or back and is handed as the converter to
 * the four-argument NPKI_OpenWithPassword, so the three-argument overload here does not call
 * itself.
 */
#include "password_forms.h"

#include "api/reviv_private.h"
#include "charset/charset.h"
#include "cli/core/owned_bin.h"

namespace {

// The password in another code; false when a character has no form there.
bool Converted(std::span<const unsigned char> typed, NpkiPasswordForm to, NpkiSecret &out) {
    const bool toCp949 = to == NPKI_PASSWORD_CP949;
    PX_BIN in{static_cast<int>(typed.size()), const_cast<unsigned char *>(typed.data())};
    OwnedBin converted;
    if (REVIV_Convert(&converted.bin, &in, toCp949 ? CS_UTF8 : CS_CP949, toCp949 ? CS_CP949 : CS_UTF8) != 0)
        return false;
    // An empty result counts as no conversion, so out is assigned from one byte at least.
    if (converted.bin.length <= 0) return false;
    out.Assign(converted.bin.data, static_cast<size_t>(converted.bin.length));
    return true;
}

}  // namespace

NpkiStatus NPKI_OpenWithPassword(std::span<const unsigned char> typed,
                                 const std::function<NpkiStatus(std::span<const unsigned char>)> &open,
                                 NpkiPasswordForm &matched) {
    return NPKI_OpenWithPassword(typed, open, Converted, matched);
}
