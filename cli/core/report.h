// A failed export in words on standard error: its causes (causes.h), then
// its result by name (result_names.h).
#pragma once

#include <string>
#include <vector>

#include "library_call.h"

// A line of plain words for each cause its answer shows (causes.h), then
// "reviv: EXPORT: DEC (0xHEX) MEANING", on standard error; returns the exit
// status 1. keyIdHex: the key identifier the command looked for, named when
// the key is not there.
int ReportFailure(const LibraryCall &call, const std::string &keyIdHex = "");
// The same for a call whose answer is not known: the code alone.
int ReportFailure(const char *name, int code);
// The same with the causes given.
int ReportFailure(const char *exportName, int code, const std::vector<std::string> &causes);
