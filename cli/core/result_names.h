// Names and meanings of the results the tool can meet.
#pragma once

#include <string>
#include <vector>

struct ResultName {
    long code;
    const char *name;
};

// "CKR_..." for a module's code (token/ckr_names.h, made from the PKCS#11
// header), "CKR_VENDOR_DEFINED" for a vendor's, null when it has none.
const char *CkrName(unsigned long rv);
// The name and meaning of a result: the library's own codes and the CKR_
// names. Never null.
const char *ResultMeaning(int code);
