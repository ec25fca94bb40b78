// The type table generated from pkix.asn at build time. The generated source is
// compiled as C++ with this header first, so the table has C++ linkage.
#pragma once

#include <libtasn1.h>

extern const asn1_static_node pkix_asn1_tab[];
