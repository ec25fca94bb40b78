// The diagnostic line the decoder leaves in the caller's message buffer.
#pragma once

// Appends "[ERROR]::module(source:line)::function::value::message::0x%08X\n"
// to msg, the 1024-byte work buffer. 0, -1 without a buffer, or 28006 when the
// line does not fit beside what the buffer holds (nothing appended).
int ASN_AppendError(char *msg, const char *module, const char *source, unsigned line, const char *function,
                    const char *value, const char *message, int code);
