// The precondition check of the exports: a condition that does not hold ends
// the export with its result, after the trace line the export has always
// written for it (none for a silent refusal).
#pragma once

#include "api/session.h"
#include "api/state.h"
#include "platform/exception_barrier.h"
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

// The library's lock, held for the whole of every export call (HSM_Export
// makes one). On leaving the export it also ends the session when one of its
// token calls said that the device or the session is gone, and replaces a
// session on which a failed operation may still be active (HSM_FinishExport).
class HSM_ExportCall {
public:
    explicit HSM_ExportCall(HSM_TicketLock &lock) : lock_(lock) {
        lock_.lock();
        g_callNotes = {};
        g_callNotes.hadSession = g_hSession != 0;
    }
    ~HSM_ExportCall() {
        HSM_FinishExport();
        lock_.unlock();
    }
    HSM_ExportCall(const HSM_ExportCall &) = delete;
    HSM_ExportCall &operator=(const HSM_ExportCall &) = delete;

private:
    HSM_TicketLock &lock_;
};

// Every export is one call of this: it takes the library's lock for the call
// and runs body behind the exception barrier, so that an exception becomes
// failure with a trace line naming the export:
//   return HSM_Export("PXAPI_HSM_GetDnList", -1, [&] { ...; return HSM_GetDnList(list); });
// undo (optional, must not throw) runs under the lock after an exception and
// leaves what the export's failure leaves, e.g. no session.
// A call made on the thread that holds the lock (a host's window procedure run
// by the message loop of a dialog the library shows) would wait on itself
// for ever: it is refused.
template <typename Body, typename Undo>
int HSM_Export(const char *name, int failure, Body &&body, Undo &&undo) {
    return PLT_ExceptionBarrier(name, failure, [&]() -> int {
        if (g_exportLock.HeldByThisThread()) {
            HSM_Trace("%s: called inside another call of the library\n", name);
            return failure;
        }
        const HSM_ExportCall lock(g_exportLock);
        try {
            return body();
        } catch (...) {
            undo();
            throw;
        }
    });
}

template <typename Body>
int HSM_Export(const char *name, int failure, Body &&body) {
    return HSM_Export(name, failure, static_cast<Body &&>(body), [] {});
}
