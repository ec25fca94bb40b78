// The password of a key file in its other Korean encoding, converted by the
// library's code tables for the NPKI readers.
#pragma once

#include <functional>
#include <span>

#include "npki/npki_password.h"

// NPKI_OpenWithPassword with the library's conversion between UTF-8 and CP949.
NpkiStatus NPKI_OpenWithPassword(std::span<const unsigned char> typed,
                                 const std::function<NpkiStatus(std::span<const unsigned char>)> &open,
                                 NpkiPasswordForm &matched);
