// The password of a key file or PKCS#12 file in the bytes it was set with:
// Korean Windows software encrypts with the password's CP949 bytes, a Linux
// terminal types UTF-8.
#pragma once

#include <functional>
#include <span>

#include "npki_key.h"

enum NpkiPasswordForm {
    NPKI_PASSWORD_AS_TYPED = 0,
    NPKI_PASSWORD_CP949,  // the CP949 bytes of a password typed as UTF-8
    NPKI_PASSWORD_UTF8,   // the UTF-8 bytes of a password typed as CP949
};

// The typed password in the form to (NPKI_PASSWORD_CP949: its CP949 bytes,
// NPKI_PASSWORD_UTF8: its UTF-8 bytes) into out; false when a character has
// no form there. The caller converts: this library holds no code tables.
using NpkiConvertPassword =
    std::function<bool(std::span<const unsigned char> typed, NpkiPasswordForm to, NpkiSecret &out)>;

// Opens with the password as typed; when that is a wrong password and the
// password is not ASCII, once more with its other Korean encoding (CP949 for
// typed UTF-8, else UTF-8 for typed CP949). matched tells which form opened it.
NpkiStatus NPKI_OpenWithPassword(std::span<const unsigned char> typed,
                                 const std::function<NpkiStatus(std::span<const unsigned char>)> &open,
                                 const NpkiConvertPassword &convert, NpkiPasswordForm &matched);

// "CP949 bytes (...), not the UTF-8 typed" and the like, for the line that
// tells which form of the password opened a file.
const char *NpkiPasswordFormText(NpkiPasswordForm form);
