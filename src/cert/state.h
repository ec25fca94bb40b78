// The process-wide state of the certificate code: the codec context with the
// sessions that hold it, and the blocks of the Name the parser is building.
#pragma once

#include <libtasn1.h>

#include <cstdint>

#include "cert/dn.h"
#include "cert/pkix_table.h"

struct ASN_CONTEXT {
    asn1_node definitions;  // the type tree built from the control table
    int encodingRules;
    unsigned flags;        // for encoding and decoding alike
    unsigned decodeFlags;  // what the flags mean to libtasn1's decoder
    char lastError[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
};

extern ASN_CONTEXT g_asnContext;
extern const asn1_static_node *g_asnControlTable;
extern int32_t g_asnRefCount;
// The type definitions built from a control table. Building them is the costly
// part of initialising the context (tens of microseconds, more than decoding a
// certificate), so they are built once per table and kept for the process.
extern asn1_node g_asnTypeTree;
extern const asn1_static_node *g_asnTypeTreeTable;

// Every block of a Name under construction, released at once by ASN_FreeTracked.
extern void *g_dnAllocs[ASN_DN_TRACK_MAX];
extern int g_dnAllocCount;
