// The precondition check of the exports: a condition that does not hold ends
// the export with its result, after the trace line the export has always
// written for it (none for a silent refusal).
#pragma once

#include <mutex>

#include "api/state.h"
#include "platform/trace.h"

inline void HSM_GuardFailed() {}
inline void HSM_GuardFailed(const char *line) { HSM_Trace("%s", line); }

#define HSM_GUARD(condition, result, ...) \
    do {                                  \
        if (!(condition)) {               \
            HSM_GuardFailed(__VA_ARGS__); \
            return (result);              \
        }                                 \
    } while (0)

// The first line of every export takes the library's lock until it returns:
// const HSM_ExportCall lock(g_exportLock);
using HSM_ExportCall = std::lock_guard<std::recursive_mutex>;
