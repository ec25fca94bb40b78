// Finding the token drivers that work on this machine and choosing one.
#pragma once

#include <cstdint>

#include "dialog/dialog.h"

enum { HSM_KNOWN_DRIVER_COUNT = 2 };

// A driver the library knows: its file in the system directory and what the list shows.
struct HSM_KNOWN_DRIVER {
    const char *file;
    const char *description;
};
extern const HSM_KNOWN_DRIVER g_knownDrivers[HSM_KNOWN_DRIVER_COUNT];

// Fills g_driverTable with the known drivers whose file loads and opens a session;
// returns their number.
int HSM_ProbeDrivers();

// Probes the drivers and lets the user choose one in the selection dialog; its
// path (at most 255 characters) goes into path. 0, or -1 when the dialog ends
// without a choice.
int HSM_CheckDriver(char *path);

intptr_t HSM_SelectDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam);
