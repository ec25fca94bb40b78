// Distinguished names: a decoded Name to the library's text form, and a name
// text to a DER Name.
#pragma once

#include <cstddef>

#include "cert/asn_codec.h"
#include "rudoz.h"

enum {
    ASN_DN_TEXT_MAX = 299,    // DN and RDN texts
    ASN_ATTR_TEXT_MAX = 127,  // one "label=value"
    ASN_DN_INPUT_MAX = 254,   // longest text the parser takes
    ASN_DN_VALUE_MAX = 64,    // octets of a UTF-8 value
    ASN_DN_ATTR_MAX = 24,     // attributes of one parsed name
    ASN_DN_DER_MAX = 512,     // encoded Name
    ASN_DN_TRACK_MAX = 100,
};

// The Name the parser builds: single-attribute RDNs, values as complete DER.
struct ASN_ATTRIBUTE {
    int oidLength;
    unsigned char *oid;  // content octets of the type
    int valueLength;
    unsigned char *value;
};
struct ASN_RDN {
    ASN_RDN *next;
    ASN_ATTRIBUTE *attribute;
};
enum { ASN_NAME_RDN_SEQUENCE = 1 };
struct ASN_NAME {
    int choice;
    ASN_RDN *rdnSequence;
};

// The Name at path in a decoded value ("" for a decoded Name itself) as text in
// a new PX_calloc block (PX_free). 0, or -1.
int ASN_Name_ToText(asn1_node value, const char *path, char **text);
// The text of one attribute value given as DER, escaped, into text (size bytes,
// at most ASN_ATTR_TEXT_MAX characters kept). 0 (an empty text for a value
// that does not read), or -1 when a UTF8String has a character EUC-KR lacks.
int ASN_AttrValue_ToText(const unsigned char *der, int length, char *text, size_t size);
// Content of one DER element with an accepted tag (an INTEGER without its
// leading zero octet, a BIT STRING without its unused-bits octet); 0 with the
// content, or -1.
int ASN_Tlv_Content(const unsigned char *der, int length, const unsigned char **content, int *contentLength);

// The name text as a DER Name in out. 0, or non-zero with out reset.
int PXAPI_CSP_DnToDer(PX_BIN *out, const char *text);
// The same inside the library, where an exception goes on to the caller's entry point.
int ASN_DnToDer(PX_BIN *out, const char *text);
int ASN_Name_FromText(ASN_NAME *name, const char *text);
// The components of input (cut up on the way) in reverse order into reversed
// (size bytes, cut to fit).
int ASN_ReverseComponents(char *input, char *reversed, size_t size);
// DER of the name into area (ASN_DN_DER_MAX bytes); 0 or the codec's code.
int ASN_Name_Encode(const ASN_NAME *name, unsigned char *area, int *length);
// Releases every block of the Name the parser built (cert/state.h).
void ASN_FreeTracked(void);
int ASN_IsUTF8(const unsigned char *bytes, int count);
int ASN_IsPrintable(const char *text);
