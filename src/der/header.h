// The identifier and length octets that begin a DER element, read by the key
// reader (der/) and by the certificate code (cert/) alike.
#pragma once

#include <cstddef>
#include <cstdint>

// The two callers differ in two octets they accept; the rest is one rule.
enum {
    DER_HEADER_STRICT = 0,
    DER_HEADER_EMPTY_ON_0X80 = 1,  // a first length octet of 0x80 reads as empty contents
    DER_HEADER_ANY_TAG = 2,        // an identifier with low bits 11111 is read as one octet too
};

struct DER_HEADER {
    unsigned tag;            // the identifier octet
    size_t headerLength;     // identifier and length octets
    uint64_t contentLength;  // of the contents after them
};

// Reads the header at data, of which available octets may be read: one
// identifier octet (multi-octet tags fail unless DER_HEADER_ANY_TAG), a length
// in the short form or in one to four long-form octets. True, and header
// filled, when the whole element lies within available; else header untouched.
bool DER_ReadHeader(const unsigned char *data, size_t available, int flags, DER_HEADER *header);
