// What tests read of the certificate code's process-wide state.
#pragma once

#include "cert/state.h"

namespace certstate {

// Blocks of a parsed Name not yet released.
inline int TrackedBlocks() { return g_dnAllocCount; }
// Codec sessions open.
inline int OpenSessions() { return g_asnRefCount; }

}  // namespace certstate
