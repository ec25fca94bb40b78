// The diagnostic line the decoder leaves in the caller's message buffer.
#pragma once

// Appends "[ERROR]::module(source:line)::function::value::message::0x%08X\n";
// 0, or 28006 for a line longer than 1024 characters (not appended).
int ASN_AppendError(char *msg, const char *module, const char *source, unsigned line, const char *function,
                    const char *value, const char *message, int code);
