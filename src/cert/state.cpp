/*
 * Defines the certificate code's shared globals, all zero at start except the control table
 * pointer.
 */
#include "cert/state.h"

ASN_CONTEXT g_asnContext;
const asn1_static_node *g_asnControlTable = pkix_asn1_tab;
int32_t g_asnRefCount = 0;
asn1_node g_asnTypeTree = nullptr;
const asn1_static_node *g_asnTypeTreeTable = nullptr;

void *g_dnAllocs[ASN_DN_TRACK_MAX];
int g_dnAllocCount;
