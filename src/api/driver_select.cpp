// The driver probe and the choice of a driver with the user.
#include "api/driver_select.h"

#include <cstdio>
#include <cstring>

#include "api/driver_probe.h"
#include "api/driver_registry.h"
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/system_dir.h"
#include "reviv.h"

const HSM_KNOWN_DRIVER g_knownDrivers[HSM_KNOWN_DRIVER_COUNT] = {
    {PLT_DRIVER_FILES[0], "SafeNet iKey 2032:6.1.6.0011"},
    {PLT_DRIVER_FILES[1], "eToken PRO 32K:4.55.32.0"},
};

int HSM_ProbeDrivers() {
    std::memset(g_driverTable, 0, sizeof g_driverTable);
    g_driverCount = 0;
    // Each known file is tried by itself: a driver loaded before would stand in
    // for the first file, and a session on it would outlive the unload.
    HSM_UnloadDriver();

    char dir[256] = {};
    const unsigned dirLength = PLT_GetSystemDirectory(dir, sizeof dir);
    if (dirLength == 0 || dirLength >= sizeof dir) return 0;

    int count = 0;
    for (const HSM_KNOWN_DRIVER &known : g_knownDrivers) {
        char path[sizeof g_driverTable[0].path];
        const int length = std::snprintf(path, sizeof path, PLT_PATH_FORMAT, dir, known.file);
        if (length < 0 || static_cast<size_t>(length) >= sizeof path) continue;  // would not fit the record
        if (HSM_ProbeDriver(path, known.description, g_driverTable[count])) ++count;
    }
#ifdef __unix__
    count = HSM_ProbeRegisteredDrivers(count);
#endif
    g_driverCount = count;
    return count;
}

int HSM_CheckDriver(char *path) {
    HSM_ProbeDrivers();
    if (Dlg_DialogBox(DLG_SELECT_DRIVER, HSM_SelectDlgProc, 0) != DLG_IDOK) return -1;
    std::printf("SelectHSM : %s\n", g_selectedPath);
    std::fflush(stdout);
    // A taken path came from a 256-byte record, so it fits the caller's 256 bytes.
    const size_t length = strnlen(g_selectedPath, sizeof g_driverTable[0].path - 1);
    std::memcpy(path, g_selectedPath, length);
    path[length] = '\0';
    return 0;
}
