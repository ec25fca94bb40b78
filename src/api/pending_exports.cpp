// Exports whose work is still to come: they refuse without a session and
// report a failure otherwise.
#include "reviv.h"

#include "api/state.h"

extern "C" {

}  // extern "C"
