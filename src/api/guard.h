// The lock of every call of the library, and the precondition check of the
// exports: a condition that does not hold ends the export with its result,
// after the trace line the export has always written for it (none for a
// silent refusal).
#pragma once

#include "api/call_answer.h"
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

// The library's lock, held for the whole of every call of the library (an
// export or a private call of the tool; HSM_Export and HSM_Private make one).
// Each call starts its own notes and hands them to a REVIV_Call that asked
// (api/call_answer.h) before the lock is released. On leaving an export it
// also ends the session when one of its token calls said that the device or
// the session is gone, and replaces a session on which a failed operation may
// still be active (HSM_FinishExport).
class HSM_LibraryCall {
public:
    HSM_LibraryCall(HSM_TicketLock &lock, bool exportCall) : lock_(lock), export_(exportCall) {
        lock_.lock();
        HSM_StartAnswer();
        g_callNotes.hadSession = g_hSession != 0;
    }
    ~HSM_LibraryCall() {
        HSM_GiveAnswer();
        if (export_) HSM_FinishExport();
        lock_.unlock();
    }
    HSM_LibraryCall(const HSM_LibraryCall &) = delete;
    HSM_LibraryCall &operator=(const HSM_LibraryCall &) = delete;

private:
    HSM_TicketLock &lock_;
    bool export_;
};

// Runs body under the library's lock behind the exception barrier; see HSM_Export.
template <typename Body, typename Undo>
int HSM_LockedCall(const char *name, int failure, bool exportCall, Body &&body, Undo &&undo) {
    return PLT_ExceptionBarrier(name, failure, [&]() -> int {
        if (g_exportLock.HeldByThisThread()) {
            HSM_Trace("%s: called inside another call of the library\n", name);
            return failure;
        }
        const HSM_LibraryCall lock(g_exportLock, exportCall);
        try {
            return body();
        } catch (...) {
            undo();
            throw;
        }
    });
}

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
    return HSM_LockedCall(name, failure, true, static_cast<Body &&>(body), static_cast<Undo &&>(undo));
}

template <typename Body>
int HSM_Export(const char *name, int failure, Body &&body) {
    return HSM_Export(name, failure, static_cast<Body &&>(body), [] {});
}

// A private call of the tool: the lock, the refusal and the barrier of an
// export, without an export's end (a session the module says is gone stays
// for the next export to find).
template <typename Body>
int HSM_Private(const char *name, int failure, Body &&body) {
    return HSM_LockedCall(name, failure, false, static_cast<Body &&>(body), [] {});
}
