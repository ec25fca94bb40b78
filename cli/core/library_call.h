// One call of the library with what it found: its result and the answer of
// that call alone (REVIV_Call), whatever the library is asked after it.
#pragma once

#include "api/reviv_private.h"

struct LibraryCall {
    const char *name;  // the export or private call, for the failure's line
    int result;
    REVIV_CALL_ANSWER answer;
};

// Makes call(), one call of the library, and keeps its answer:
//   const LibraryCall open = Answered("PXAPI_HSM_Open", [] { return PXAPI_HSM_Open(); });
template <typename Call>
LibraryCall Answered(const char *name, Call call) {
    LibraryCall made{name, -1, {}};
    made.result = REVIV_Call([](void *context) { return (*static_cast<Call *>(context))(); }, &call, &made.answer);
    return made;
}

// A call whose answer is not known (an offline service): its result alone.
inline LibraryCall Unanswered(const char *name, int result) { return {name, result, {}}; }
