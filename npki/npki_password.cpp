#include "npki_password.h"

#include <algorithm>

namespace {

// The other form, from the caller's conversion; false when it gave no bytes.
bool Converted(const NpkiConvertPassword &convert, std::span<const unsigned char> typed, NpkiPasswordForm to,
               NpkiSecret &out) {
    return convert(typed, to, out) && !out.empty();
}

}  // namespace

NpkiStatus NPKI_OpenWithPassword(std::span<const unsigned char> typed,
                                 const std::function<NpkiStatus(std::span<const unsigned char>)> &open,
                                 const NpkiConvertPassword &convert, NpkiPasswordForm &matched) {
    matched = NPKI_PASSWORD_AS_TYPED;
    const NpkiStatus status = open(typed);
    const bool ascii = std::all_of(typed.begin(), typed.end(), [](unsigned char c) { return c < 0x80; });
    if (status != NPKI_WRONG_PASSWORD || ascii) return status;
    // Typed UTF-8 has a CP949 form; bytes that are no UTF-8 were typed in CP949.
    NpkiSecret other;
    NpkiPasswordForm form = NPKI_PASSWORD_CP949;
    if (!Converted(convert, typed, NPKI_PASSWORD_CP949, other)) {
        if (!Converted(convert, typed, NPKI_PASSWORD_UTF8, other)) return status;
        form = NPKI_PASSWORD_UTF8;
    }
    const NpkiStatus again = open(other.span());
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
