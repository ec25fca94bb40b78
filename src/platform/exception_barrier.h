// Where C++ ends and the C caller begins: an exception that reaches an entry
// point of the libraries becomes that entry point's failure result, with a
// trace line naming it, instead of ending the caller's process.
#pragma once

#include <exception>

#include "platform/trace.h"

// How many barriers the current thread is inside. An entry point called by
// another (the directory calls the certificate decoder) lets the exception on
// to the outermost one, whose failure it is.
inline thread_local int g_barrierDepth = 0;

// Traces "NAME: exception: WHAT" for the exception being handled.
inline void PLT_TraceException(const char *name) noexcept {
    try {
        throw;
    } catch (const std::exception &e) {
        HSM_Trace("%s: exception: %s\n", name, e.what());
    } catch (...) {
        HSM_Trace("%s: exception of unknown type\n", name);
    }
}

// Runs body and returns its result, or failure when an exception leaves it.
template <typename Body>
int PLT_ExceptionBarrier(const char *name, int failure, Body &&body) {
    struct Depth {
        Depth() { ++g_barrierDepth; }
        ~Depth() { --g_barrierDepth; }
        Depth(const Depth &) = delete;
        Depth &operator=(const Depth &) = delete;
    };
    const bool outermost = g_barrierDepth == 0;
    try {
        const Depth depth;
        return body();
    } catch (...) {
        if (!outermost) throw;
        PLT_TraceException(name);
        return failure;
    }
}
