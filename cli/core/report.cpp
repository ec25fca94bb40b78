#include "report.h"

#include <cstdio>

#include "causes.h"
#include "result_names.h"

int ReportFailure(const LibraryCall &call, const std::string &keyIdHex) {
    // What the library noted of the failed call says more than its code (Login and Open answer -1).
    return ReportFailure(call.name, call.result, CausesOf(call, keyIdHex));
}

int ReportFailure(const char *name, int code) { return ReportFailure(Unanswered(name, code)); }

int ReportFailure(const char *exportName, int code, const std::vector<std::string> &causes) {
    // The cause first, where the eye lands; the export's line after it for scripts and reports.
    for (const std::string &cause : causes) std::fprintf(stderr, "reviv: %s\n", cause.c_str());
    std::fprintf(stderr, "reviv: %s: %d (0x%x) %s\n", exportName, code, static_cast<unsigned int>(code),
                 ResultMeaning(code));
    return 1;
}
