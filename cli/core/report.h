// A failed export in words on standard error: its causes (causes.h), then
// its result by name (result_names.h).
#pragma once

#include <string>
#include <vector>

// A line of plain words for each cause known (causes.h), then "reviv: EXPORT:
// DEC (0xHEX) MEANING", on standard error; returns the exit status 1.
// keyIdHex: the key identifier the command looked for, named when the key is
// not there.
int ReportFailure(const char *exportName, int code, const std::string &keyIdHex = "");
// The same with the causes read before: the library's notes are of the last
// call, and the words of a failure may need calls of their own.
int ReportFailure(const char *exportName, int code, const std::vector<std::string> &causes);
// Whether ReportFailure has run: what fails after it only follows from it.
bool FailureReported();
