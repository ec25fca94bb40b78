// The terminal a text-mode pinentry is to use (OPTION ttyname) instead of the
// process's controlling terminal. The library never sets it: only the tests'
// seams (tests/support/seams.cpp) hand it a pty.
#pragma once

#include "platform/path_override.h"

extern PLT_PATH_OVERRIDE g_pinentryTtyOverride;
