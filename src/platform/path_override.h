// Paths that stand in for the system's own when set. The library never sets
// them and no product header declares them: only the tests' seams
// (tests/support/seams.cpp) write them, so no setter ships.
#pragma once

#include <string>

struct PLT_PATH_OVERRIDE {
    bool set = false;
    std::string path;
};

extern PLT_PATH_OVERRIDE g_systemDirOverride;       // the driver directory PLT_GetSystemDirectory gives
extern PLT_PATH_OVERRIDE g_moduleRegistryOverride;  // a directory of *.module files read instead of p11-kit's
