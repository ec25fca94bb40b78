// The certificate's extensions as the texts of the information record.
#pragma once

#include <span>

#include "cert/asn_codec.h"
#include "cert/cert_info.h"

// Walks the extensions of a decoded Certificate into info: 0, or -1 when a
// reader that must succeed fails or an unknown extension is critical.
int ASN_Cert_GetExtensions(asn1_node cert, ASN_CERT_INFO *info);

// One reader per extension, given the extnValue octets. 0, or -1.
using ASN_EXT_VALUE = std::span<const unsigned char>;
int ASN_Ext_KeyUsage(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_BasicConstraints(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_CertificatePolicies(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_ExtKeyUsage(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_SubjectAltName(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_AuthorityKeyId(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_SubjectKeyId(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_CRLDistPoints(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
int ASN_Ext_AuthInfoAccess(ASN_EXT_VALUE value, ASN_CERT_INFO *info);
