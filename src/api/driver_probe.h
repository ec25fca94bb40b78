// Trying one driver file: the one probe of the known drivers and of the
// modules p11-kit registers.
#pragma once

#include "api/state.h"

// Loads the driver at path, opens a session and closes it again with the
// work of LoadHSM, Open and Close (their trace lines, the forgotten generated
// pair, the finalised module), then unloads the driver, whatever happened.
// True when the session opened: info then holds the path, the description
// (description, or when null what the module says of itself, asked while its
// session is open) and installed 1. A path that does not fit info is refused.
bool HSM_ProbeDriver(const char *path, const char *description, HSM_DRIVER_INFO &info);
