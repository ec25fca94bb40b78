// Where C++ ends and the C caller begins: an exception that reaches an entry
// point of the libraries becomes that entry point's failure result, with a
// trace line naming it, instead of ending the caller's process. Entry points
// never call one another, so each barrier is the outermost one.
#pragma once

#include <exception>

#include "platform/trace.h"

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
    try {
        return body();
    } catch (...) {
        PLT_TraceException(name);
        return failure;
    }
}
