// The diagnostic lines of the library, on the standard error stream.
#pragma once

// One diagnostic line on the standard error stream.
void HSM_Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
