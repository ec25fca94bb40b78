// Names and meanings of the results the tool can meet.
#pragma once

#include <string>
#include <vector>

#include "library_call.h"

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
// A line of plain words for each cause its answer shows (causes.h), then
// "reviv: EXPORT: DEC (0xHEX) MEANING", on standard error; returns the exit
// status 1. keyIdHex: the key identifier the command looked for, named when
// the key is not there.
int ReportFailure(const LibraryCall &call, const std::string &keyIdHex = "");
// The same for a call whose answer is not known: the code alone.
int ReportFailure(const char *name, int code);
// The same with the causes given.
int ReportFailure(const char *exportName, int code, const std::vector<std::string> &causes);
// Whether ReportFailure has run: what fails after it only follows from it.
bool FailureReported();
