// Writing the texts of the certificate record: fixed-width fields, hex and
// serial numbers.
#pragma once

#include <cstddef>

// 2 x count lowercase hex digits in a new PX_calloc block (PX_free), or null.
char *ASN_BytesToHex(const unsigned char *bytes, int count);
// Copies text into a field of the given width, cut to fit, NUL-terminated.
void ASN_SetField(char *field, size_t width, const char *text);
// Appends text to a field of the given width, cut to fit.
void ASN_AppendField(char *field, size_t width, const char *text);
// Hex of as many whole octets as the field holds.
void ASN_SetHexField(char *field, size_t width, const unsigned char *bytes, size_t count);
#define ASN_SET(field, text) ASN_SetField((field), sizeof(field), (text))
#define ASN_APPEND(field, text) ASN_AppendField((field), sizeof(field), (text))
// INTEGER content octets as the record's decimal serial text ("" over 4 octets).
void ASN_SerialToText(const unsigned char *content, size_t length, char *field, size_t width);
