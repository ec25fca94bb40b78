// The names of the module's answers, "CKR_...", for the trace and the tool's
// messages. The rows are made at build time from the pkcs11.h the library
// compiles against (gen/make_ckr_names.cmake), so a code the header adds is
// named without a hand-kept list; the table and its lookup are constexpr, so a
// client of the library takes them with the header and calls nothing.
#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <iterator>

struct HSM_RvName {
    CK_RV rv;
    const char *name;
};

// Every code of the header below CKR_VENDOR_DEFINED, ascending, one row per
// value: of names that share one, the first the header gives.
inline constexpr HSM_RvName kHsmRvNames[] = {
#include "ckr_names.inc"
};

// The script orders the rows by the values it read; the compiler's values must agree.
static_assert(std::adjacent_find(std::begin(kHsmRvNames), std::end(kHsmRvNames),
                                 [](const HSM_RvName &a, const HSM_RvName &b) { return a.rv >= b.rv; }) ==
                  std::end(kHsmRvNames),
              "the CK_RV names must be strictly ascending");

// "CKR_..." for rv, "CKR_VENDOR_DEFINED" for any vendor's code, null for a
// value the header does not name.
constexpr const char *HSM_CkrName(CK_RV rv) {
    if (rv >= CKR_VENDOR_DEFINED) return "CKR_VENDOR_DEFINED";
    const auto *it = std::lower_bound(std::begin(kHsmRvNames), std::end(kHsmRvNames), rv,
                                      [](const HSM_RvName &n, CK_RV value) { return n.rv < value; });
    return it != std::end(kHsmRvNames) && it->rv == rv ? it->name : nullptr;
}
