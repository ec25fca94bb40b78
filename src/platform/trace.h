// The diagnostic lines of the library. Where they go is REVIV_TRACE's value,
// read at the first line: "off" nowhere, "stderr" (or unset, or empty) the
// standard error stream, anything else a file the lines are appended to.
#pragma once

// One diagnostic line.
void HSM_Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sends the lines from now on to sink, a value as REVIV_TRACE's (null: the
// standard error stream); REVIV_TRACE is not read any more. false when the
// file does not open: the lines then go to the standard error stream.
bool PLT_SetTraceSink(const char *sink);
